/*
 * Builds, searches, parses and prints JSON values held as a tree of JsonNode. A scalar lives in
 * text_ alone, while arrays and objects hold their children in items_ and members_. parseJson runs
 * a recursive descent: document calls value, which picks a routine by the first character, and
 * array and object call value again one level deeper. The routines share one offset, at_, which
 * only moves forward; a false return ends the whole parse and the partial tree is dropped.
 */
#include "poll/json_node.h"

#include <cctype>
#include <charconv>
#include <cstdio>

namespace mbus {

JsonNode JsonNode::boolean(bool b) {
  JsonNode v;
  v.type_ = Type::Bool;
  v.text_ = b ? "true" : "false";
  return v;
}

// The text is stored unchecked and dump prints it as it is, so the caller must pass a valid JSON
// number.
JsonNode JsonNode::number(std::string text) {
  JsonNode v;
  v.type_ = Type::Number;
  v.text_ = std::move(text);
  return v;
}

JsonNode JsonNode::number(long long n) { return number(std::to_string(n)); }

JsonNode JsonNode::string(std::string s) {
  JsonNode v;
  v.type_ = Type::String;
  v.text_ = std::move(s);
  return v;
}

JsonNode JsonNode::array() {
  JsonNode v;
  v.type_ = Type::Array;
  return v;
}

JsonNode JsonNode::object() {
  JsonNode v;
  v.type_ = Type::Object;
  return v;
}

std::optional<long long> JsonNode::integer() const {
  if (type_ != Type::Number)
    return std::nullopt;
  long long n = 0;
  const char *end = text_.data() + text_.size();
  auto r = std::from_chars(text_.data(), end, n);
  // from_chars stops at the first character that cannot belong to an integer, so 1.5 and 1e3 leave
  // r.ptr short of end and give nothing, as does a value too large for long long.
  if (r.ec != std::errc() || r.ptr != end)
    return std::nullopt;
  return n;
}

const JsonNode *JsonNode::find(std::string_view name) const {
  for (const auto &m : members_)
    if (m.first == name)
      return &m.second;
  return nullptr;
}

JsonNode *JsonNode::find(std::string_view name) {
  for (auto &m : members_)
    if (m.first == name)
      return &m.second;
  return nullptr;
}

// A replaced member keeps its old place in the order. The returned reference points into the
// members_ vector, so appending another member can invalidate it.
JsonNode &JsonNode::set(std::string name, JsonNode v) {
  if (JsonNode *old = find(name)) {
    *old = std::move(v);
    return *old;
  }
  members_.emplace_back(std::move(name), std::move(v));
  return members_.back().second;
}

std::string jsonQuote(std::string_view s) {
  std::string out = "\"";
  for (char ch : s) {
    // As a signed char, a UTF-8 byte from 80h up would be negative and count as below 0x20;
    // unsigned, it is copied unchanged.
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
    case '"':
      out += "\\\"";
      break;
    case '\\':
      out += "\\\\";
      break;
    case '\n':
      out += "\\n";
      break;
    case '\r':
      out += "\\r";
      break;
    case '\t':
      out += "\\t";
      break;
    default:
      if (c < 0x20 || c == 0x7F) {
        char buf[8];
        std::snprintf(buf, sizeof buf, "\\u%04X", c);
        out += buf;
      } else {
        out += ch;
      }
    }
  }
  return out + "\"";
}

void JsonNode::dumpTo(std::string &out) const {
  switch (type_) {
  case Type::Null:
    out += "null";
    break;
  case Type::Bool:
  case Type::Number:
    out += text_;
    break;
  case Type::String:
    out += jsonQuote(text_);
    break;
  case Type::Array:
    out += '[';
    for (size_t i = 0; i < items_.size(); ++i) {
      if (i)
        out += ',';
      items_[i].dumpTo(out);
    }
    out += ']';
    break;
  case Type::Object:
    out += '{';
    for (size_t i = 0; i < members_.size(); ++i) {
      if (i)
        out += ',';
      out += jsonQuote(members_[i].first);
      out += ':';
      members_[i].second.dumpTo(out);
    }
    out += '}';
    break;
  }
}

std::string JsonNode::dump() const {
  std::string out;
  dumpTo(out);
  return out;
}

namespace {

// Nesting deeper than this is refused, so that a hostile line cannot
// exhaust the stack.
constexpr int kMaxDepth = 64;

class Parser {
public:
  explicit Parser(std::string_view s) : s_(s) {}

  std::optional<JsonNode> document(std::string *why) {
    JsonNode v;
    skipSpace();
    // The comma expression skips trailing white space before the end test, so a second value after
    // the first fails. In that case value has succeeded and error_ is empty, hence the general
    // message below.
    if (!value(v, 0) || (skipSpace(), at_ != s_.size())) {
      if (error_.empty())
        error_ = "unexpected character";
      if (why)
        *why = error_ + " at offset " + std::to_string(at_);
      return std::nullopt;
    }
    return v;
  }

private:
  void skipSpace() {
    while (at_ < s_.size() &&
           (s_[at_] == ' ' || s_[at_] == '\t' || s_[at_] == '\n' || s_[at_] == '\r'))
      ++at_;
  }
  // Returns false so that a routine can fail and return in one statement; a reason already set is
  // kept.
  bool fail(const char *what) {
    if (error_.empty())
      error_ = what;
    return false;
  }
  bool literal(std::string_view word) {
    if (s_.substr(at_, word.size()) != word)
      return fail("unknown literal");
    at_ += word.size();
    return true;
  }
  bool value(JsonNode &v, int depth) {
    // The outermost value has depth 0, so 65 nested arrays or objects pass and a value inside the
    // 65th is refused.
    if (depth > kMaxDepth)
      return fail("nested too deeply");
    if (at_ >= s_.size())
      return fail("unexpected end");
    const char c = s_[at_];
    if (c == '{')
      return object(v, depth);
    if (c == '[')
      return array(v, depth);
    if (c == '"') {
      std::string text;
      if (!string(text))
        return false;
      v = JsonNode::string(std::move(text));
      return true;
    }
    if (c == 't') {
      v = JsonNode::boolean(true);
      return literal("true");
    }
    if (c == 'f') {
      v = JsonNode::boolean(false);
      return literal("false");
    }
    if (c == 'n') {
      v = JsonNode();
      return literal("null");
    }
    // A character that starts no other value ends up here, so a stray letter is reported by number
    // as unexpected.
    return number(v);
  }
  bool digits() {
    const size_t from = at_;
    while (at_ < s_.size() && std::isdigit(static_cast<unsigned char>(s_[at_])))
      ++at_;
    return at_ > from;
  }
  bool number(JsonNode &v) {
    const size_t from = at_;
    if (at_ < s_.size() && s_[at_] == '-')
      ++at_;
    // A leading zero stands alone: of 012 only the 0 is taken, and the caller then fails on the 1.
    if (at_ < s_.size() && s_[at_] == '0')
      ++at_;
    else if (!digits())
      return fail("unexpected character");
    if (at_ < s_.size() && s_[at_] == '.') {
      ++at_;
      if (!digits())
        return fail("digits expected");
    }
    if (at_ < s_.size() && (s_[at_] == 'e' || s_[at_] == 'E')) {
      ++at_;
      if (at_ < s_.size() && (s_[at_] == '+' || s_[at_] == '-'))
        ++at_;
      if (!digits())
        return fail("digits expected");
    }
    v = JsonNode::number(std::string(s_.substr(from, at_ - from)));
    return true;
  }
  // Writes one code point in one to four bytes; the lead byte gives the length and each further
  // byte carries six bits, so 20ACh becomes E2 82 AC.
  static void putUtf8(std::string &out, uint32_t cp) {
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      out += static_cast<char>(0xC0 | (cp >> 6));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      out += static_cast<char>(0xE0 | (cp >> 12));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (cp >> 18));
      out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }
  bool hex4(uint32_t &cp) {
    // Checked once for all four digits, so the loop needs no bound of its own.
    if (at_ + 4 > s_.size())
      return fail("bad escape");
    cp = 0;
    for (int i = 0; i < 4; ++i) {
      const char h = s_[at_++];
      cp <<= 4;
      if (h >= '0' && h <= '9')
        cp |= static_cast<uint32_t>(h - '0');
      else if (h >= 'a' && h <= 'f')
        cp |= static_cast<uint32_t>(h - 'a' + 10);
      else if (h >= 'A' && h <= 'F')
        cp |= static_cast<uint32_t>(h - 'A' + 10);
      else
        return fail("bad escape");
    }
    return true;
  }
  // Called with at_ on the opening quote; on success at_ is just past the closing one.
  bool string(std::string &out) {
    ++at_; // the opening quote
    while (at_ < s_.size()) {
      const char c = s_[at_++];
      if (c == '"')
        return true;
      if (static_cast<unsigned char>(c) < 0x20)
        return fail("control character in string");
      if (c != '\\') {
        out += c;
        continue;
      }
      if (at_ >= s_.size())
        break;
      const char e = s_[at_++];
      switch (e) {
      case '"':
      case '\\':
      case '/':
        out += e;
        break;
      case 'b':
        out += '\b';
        break;
      case 'f':
        out += '\f';
        break;
      case 'n':
        out += '\n';
        break;
      case 'r':
        out += '\r';
        break;
      case 't':
        out += '\t';
        break;
      case 'u': {
        uint32_t cp = 0;
        if (!hex4(cp))
          return false;
        if (cp >= 0xD800 && cp < 0xDC00 && s_.substr(at_, 2) == "\\u") {
          at_ += 2;
          uint32_t low = 0;
          if (!hex4(low))
            return false;
          if (low >= 0xDC00 && low < 0xE000)
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
        }
        putUtf8(out, cp);
        break;
      }
      default:
        return fail("bad escape");
      }
    }
    return fail("unterminated string");
  }
  bool array(JsonNode &v, int depth) {
    ++at_;
    v = JsonNode::array();
    skipSpace();
    if (at_ < s_.size() && s_[at_] == ']') {
      ++at_;
      return true;
    }
    // After a comma another value must follow, so in [1,] the closing bracket is read as a value
    // and fails.
    for (;;) {
      JsonNode item;
      skipSpace();
      if (!value(item, depth + 1))
        return false;
      v.push(std::move(item));
      skipSpace();
      if (at_ < s_.size() && s_[at_] == ',') {
        ++at_;
        continue;
      }
      if (at_ < s_.size() && s_[at_] == ']') {
        ++at_;
        return true;
      }
      return fail("',' or ']' expected");
    }
  }
  bool object(JsonNode &v, int depth) {
    ++at_;
    v = JsonNode::object();
    skipSpace();
    if (at_ < s_.size() && s_[at_] == '}') {
      ++at_;
      return true;
    }
    for (;;) {
      skipSpace();
      if (at_ >= s_.size() || s_[at_] != '"')
        return fail("member name expected");
      std::string name;
      if (!string(name))
        return false;
      skipSpace();
      if (at_ >= s_.size() || s_[at_] != ':')
        return fail("':' expected");
      ++at_;
      skipSpace();
      JsonNode member;
      if (!value(member, depth + 1))
        return false;
      // With duplicate names the last value wins, in the place of the first.
      v.set(std::move(name), std::move(member));
      skipSpace();
      if (at_ < s_.size() && s_[at_] == ',') {
        ++at_;
        continue;
      }
      if (at_ < s_.size() && s_[at_] == '}') {
        ++at_;
        return true;
      }
      return fail("',' or '}' expected");
    }
  }

  // A view, not a copy: the text has to outlive the parser, while the nodes it builds own their
  // strings.
  std::string_view s_;
  size_t at_ = 0;
  std::string error_;
};

} // namespace

std::optional<JsonNode> parseJson(std::string_view text, std::string *why) {
  return Parser(text).document(why);
}

} // namespace mbus
