#pragma once
// The field readers of the legacy program's fixed-size records (the user file Default.usr, its name lists and
// the daily punch files): little-endian integers and UTF-16LE text fields that end at their first NUL unit or
// at the end of their width.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace vorn::people_io {

// The 16-bit little-endian value at offset; the record must hold both bytes.
std::uint16_t read_u16_le(std::string_view record, std::size_t offset);

// The text field at offset: UTF-16LE units over at most max_bytes (an odd last byte is not a unit), up to the
// first unit 0, each unpaired surrogate read as U+FFFD. Untrimmed.
std::string read_utf16_field(std::string_view record, std::size_t offset, std::size_t max_bytes);

// The same field with Unicode white space removed at both ends.
std::string read_utf16_field_trimmed(std::string_view record, std::size_t offset, std::size_t max_bytes);

}  // namespace vorn::people_io
