#pragma once
// The text of a JSON value built member by member (nlohmann::json keeps an object's members ordered by name):
// compact, keys in ascending byte order at every level, non-ASCII kept raw, invalid UTF-8 replaced by U+FFFD
// rather than aborting, doubles with a fraction ("1.0"). Records stored in this form are hashed byte for byte.
#include <nlohmann/json.hpp>

#include <string>
#include <string_view>

namespace vorn::core {

inline std::string write_value_json(const nlohmann::json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Writers of single values in the same form, for records written directly without building a value: the same
// bytes as write_value_json of a value holding the text or number.
void append_value_string(std::string& out, std::string_view text);
void append_value_double(std::string& out, double value);

}  // namespace vorn::core
