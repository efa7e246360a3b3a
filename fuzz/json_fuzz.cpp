// The JSON readout of arbitrary answers and sources: every output is one
// JSON object (RFC 8259) in valid UTF-8, with no control character left raw
// in it, so that a script can always parse what mbus-read and mbus-decode
// print. The first bytes choose the kind, the frame errors, the source name
// and the currency unit; the rest is the answer, taken as it is and wrapped
// into a correct long frame so that the records are written too.
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/config.h"
#include "common/telegram.h"
#include "decode/json_readout.h"
#include "link/frames.h"

namespace {

// A strict RFC 8259 parser that only says whether the text is one value.
class JsonCheck {
public:
  explicit JsonCheck(std::string_view s) : s_(s) {}
  bool object() {
    space();
    if (peek() != '{' || !value(0))
      return false;
    space();
    return i_ == s_.size();
  }

private:
  char peek() const { return i_ < s_.size() ? s_[i_] : '\0'; }
  void space() {
    while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\n' || s_[i_] == '\r'))
      ++i_;
  }
  bool literal(std::string_view word) {
    if (s_.substr(i_, word.size()) != word)
      return false;
    i_ += word.size();
    return true;
  }
  bool digits() {
    const size_t start = i_;
    while (peek() >= '0' && peek() <= '9')
      ++i_;
    return i_ > start;
  }
  bool number() {
    if (peek() == '-')
      ++i_;
    if (peek() == '0')
      ++i_;
    else if (!digits())
      return false;
    if (peek() == '.') {
      ++i_;
      if (!digits())
        return false;
    }
    if (peek() == 'e' || peek() == 'E') {
      ++i_;
      if (peek() == '+' || peek() == '-')
        ++i_;
      if (!digits())
        return false;
    }
    return true;
  }
  bool string() {
    ++i_; // the opening quote
    for (;;) {
      if (i_ >= s_.size())
        return false;
      const auto c = static_cast<unsigned char>(s_[i_]);
      if (c < 0x20)
        return false;
      if (c == '"') {
        ++i_;
        return true;
      }
      if (c == '\\') {
        ++i_;
        const char e = peek();
        if (e == 'u') {
          for (int k = 1; k <= 4; ++k) {
            const char h = i_ + k < s_.size() ? s_[i_ + k] : '\0';
            if (!std::isxdigit(static_cast<unsigned char>(h)))
              return false;
          }
          i_ += 5;
        } else if (std::string_view("\"\\/bfnrt").find(e) != std::string_view::npos && e) {
          ++i_;
        } else {
          return false;
        }
        continue;
      }
      if (!utf8Char())
        return false;
    }
  }
  // One UTF-8 character, shortest form, no surrogates, no DEL or C1 control.
  bool utf8Char() {
    const auto c = static_cast<unsigned char>(s_[i_]);
    int more = 0;
    uint32_t cp = 0;
    if (c < 0x80) {
      cp = c;
    } else if ((c & 0xE0) == 0xC0) {
      more = 1;
      cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      more = 2;
      cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      more = 3;
      cp = c & 0x07;
    } else {
      return false;
    }
    for (int k = 1; k <= more; ++k) {
      if (i_ + k >= s_.size())
        return false;
      const auto t = static_cast<unsigned char>(s_[i_ + k]);
      if ((t & 0xC0) != 0x80)
        return false;
      cp = (cp << 6) | (t & 0x3F);
    }
    static constexpr uint32_t kLeast[] = {0, 0x80, 0x800, 0x10000};
    if (cp < kLeast[more] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
      return false;
    if (cp == 0x7F || (cp >= 0x80 && cp <= 0x9F))
      return false;
    i_ += static_cast<size_t>(more) + 1;
    return true;
  }
  bool value(int depth) {
    if (depth > 32)
      return false;
    space();
    const char c = peek();
    if (c == '"')
      return string();
    if (c == '{' || c == '[') {
      const char close = c == '{' ? '}' : ']';
      ++i_;
      space();
      if (peek() == close) {
        ++i_;
        return true;
      }
      for (;;) {
        if (c == '{') {
          space();
          if (peek() != '"' || !string())
            return false;
          space();
          if (peek() != ':')
            return false;
          ++i_;
        }
        if (!value(depth + 1))
          return false;
        space();
        if (peek() == ',') {
          ++i_;
          continue;
        }
        if (peek() != close)
          return false;
        ++i_;
        return true;
      }
    }
    if (c == 't')
      return literal("true");
    if (c == 'f')
      return literal("false");
    if (c == 'n')
      return literal("null");
    return number();
  }

  std::string_view s_;
  size_t i_ = 0;
};

void expectJson(const mbus::Telegram &rx, const mbus::JsonAnswer &answer,
                const mbus::Config &config) {
  const std::string json = mbus::readoutJson(rx, answer, config);
  if (!JsonCheck(json).object())
    __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 4)
    return 0;
  mbus::JsonAnswer answer;
  answer.sourceKey = (data[0] & 0x80) ? "address" : "file";
  answer.kind = static_cast<mbus::AnswerKind>(data[0] % 10);
  for (int bit = 0; bit < 7; ++bit)
    if (data[1] & (1u << bit))
      answer.frameErrors.push_back(mbus::frameErrorText(bit));
  if (data[1] & 0x80)
    answer.frameErrors.push_back(mbus::kAnswerTooLong);
  size_t at = 3;
  const size_t nameLength = data[2] & 0x1F;
  const size_t unitLength = (data[2] >> 5) & 0x07;
  for (size_t k = 0; k < nameLength && at < size; ++k)
    answer.source.push_back(static_cast<char>(data[at++]));
  mbus::Config config;
  if (unitLength > 0) {
    config.CurrencyUnit.clear();
    for (size_t k = 0; k < unitLength && at < size; ++k)
      config.CurrencyUnit.push_back(static_cast<char>(data[at++]));
  }
  if (at >= size)
    return 0;
  const uint8_t *body = data + at;
  const size_t n = size - at;

  mbus::Telegram raw;
  for (size_t i = 0; i < n; ++i)
    raw.append(body[i]);
  answer.trustworthy = false;
  expectJson(raw, answer, config);

  // Wrapped into a correct RSP_UD: the first byte picks the CI-field, the
  // rest are the user data, and the records are written.
  static constexpr uint8_t kCi[4] = {0x72, 0x72, 0x76, 0x73};
  mbus::Telegram wrapped;
  const size_t dataLength = n - 1 > 252 ? 252 : n - 1;
  for (size_t i = 0; i < dataLength; ++i)
    wrapped.put(static_cast<int>(8 + i), body[1 + i]);
  mbus::buildLongFrame(wrapped, 0x08, 0x05, kCi[body[0] & 3], static_cast<uint8_t>(dataLength));
  answer.kind = mbus::AnswerKind::RSP_UD;
  answer.frameErrors.clear();
  answer.trustworthy = true;
  expectJson(wrapped, answer, config);
  return 0;
}
