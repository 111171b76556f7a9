#pragma once
// Writing JSON trees (core/json_reader's JsonValue) back out, and building small objects in a fixed member order.
// Members keep their order and numbers their text as read, so a value read and written again is the same value;
// strings are escaped as append_json_string does.
//
// The indented form puts every member and element on a line of its own, two blanks per level, with ": " between
// a name and its value; an empty object or array stays "{}" or "[]", and no line break follows the last brace.
#include <cstdint>
#include <string>
#include <string_view>

#include "core/json_reader.h"

namespace vorn::core {

// The value as compact JSON text (no white space between tokens).
void append_json_value(std::string& out, const JsonValue& value);
std::string json_compact(const JsonValue& value);
// The value in the indented form; `level` is the depth of the line the value starts on.
void append_json_value_indented(std::string& out, const JsonValue& value, int level = 0);

// Small values built in memory.
JsonValue json_text_value(std::string_view text);
JsonValue json_bool_value(bool b);
JsonValue json_uint_value(std::uint64_t n);
JsonValue json_object_value();
// Appends a member to an object value and gives the value for chaining.
JsonValue& json_add_member(JsonValue& object, std::string_view name, JsonValue value);

// A compact JSON object text built member by member, in the order the calls are made.
class JsonObjectText {
 public:
  JsonObjectText& text(std::string_view name, std::string_view value);
  JsonObjectText& boolean(std::string_view name, bool value);
  JsonObjectText& number(std::string_view name, std::uint64_t value);
  JsonObjectText& signed_number(std::string_view name, std::int64_t value);
  JsonObjectText& null(std::string_view name);
  JsonObjectText& value(std::string_view name, const JsonValue& value);
  // A member whose value is already JSON text.
  JsonObjectText& raw(std::string_view name, std::string_view json);
  // The finished text: "{" members "}".
  std::string done() const { return out_ + "}"; }

 private:
  void name(std::string_view name);
  std::string out_ = "{";
};

}  // namespace vorn::core
