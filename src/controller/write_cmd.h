#pragma once
// Small controller operations over the user and name payloads: the checked clear of an H-series position, the
// H-series batch read that remembers controllers unable to answer several positions at once, and one name as text.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "controller/user_read.h"

namespace vorn::controller {

// Clears one H-series position and reads it back, under one hold of the address's lock: true when it reads back
// empty; false when the write was not acknowledged (nothing read) or the position still holds data; the
// read-back's link error otherwise.
Result<bool> write_user_slot(std::string_view address, std::uint8_t node, std::uint16_t position);

// 1 to 4 H-series records in one request, under the lock. A controller once found unable to answer several
// positions is refused multi-position reads ("這台卡機不支援一次讀多筆", kind unsupported) until the process ends.
Result<std::vector<HSeriesUserRecord>> read_users_batch(std::string_view address, std::uint8_t node,
                                                        std::uint16_t start, std::uint8_t count);

// The name at a position as text: the field up to its first NUL character, decoded by byte-order mark else
// Big5, with trailing white space removed. Takes the lock through read_device_aliases.
Result<std::string> read_alias_text(std::string_view address, std::uint8_t node, std::uint16_t position);

// The text of a name field as read_alias_text gives it.
std::string name_field_text(const NameField& field);

}  // namespace vorn::controller
