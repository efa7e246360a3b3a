// A small JSON document model for the poller: it reads the readout objects
// (to pick records, write CSV rows and announce sensors) and the finds of a
// search, and writes them back. Numbers keep the text they were read with,
// so a readout's exact decimals pass through unchanged.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace mbus {

class JsonNode {
public:
  enum class Type { Null, Bool, Number, String, Array, Object };

  JsonNode() = default;
  static JsonNode boolean(bool b);
  static JsonNode number(std::string text); // a valid JSON number
  static JsonNode number(long long n);
  static JsonNode string(std::string s); // UTF-8
  static JsonNode array();
  static JsonNode object();

  Type type() const { return type_; }
  bool isNull() const { return type_ == Type::Null; }
  bool isNumber() const { return type_ == Type::Number; }
  bool isString() const { return type_ == Type::String; }
  bool isArray() const { return type_ == Type::Array; }
  bool isObject() const { return type_ == Type::Object; }

  // The text of a string, the digits of a number, "true"/"false"; "" for
  // the rest.
  const std::string &text() const { return text_; }
  bool truthy() const { return type_ == Type::Bool && text_ == "true"; }
  // A number as an integer, when it is one that fits.
  std::optional<long long> integer() const;

  // Arrays.
  const std::vector<JsonNode> &items() const { return items_; }
  std::vector<JsonNode> &items() { return items_; }
  void push(JsonNode v) { items_.push_back(std::move(v)); }

  // Objects keep their members in order; set replaces a member of the same
  // name or appends one.
  const std::vector<std::pair<std::string, JsonNode>> &members() const { return members_; }
  const JsonNode *find(std::string_view name) const;
  JsonNode *find(std::string_view name);
  JsonNode &set(std::string name, JsonNode v);

  // Compact JSON on one line.
  std::string dump() const;

private:
  void dumpTo(std::string &out) const;
  Type type_ = Type::Null;
  std::string text_;
  std::vector<JsonNode> items_;
  std::vector<std::pair<std::string, JsonNode>> members_;
};

// Parses one JSON text (surrounding white space allowed). On failure returns
// nothing and puts the reason and its byte offset into *why.
std::optional<JsonNode> parseJson(std::string_view text, std::string *why = nullptr);

// s as a JSON string literal, quotes included (s is UTF-8).
std::string jsonQuote(std::string_view s);

} // namespace mbus
