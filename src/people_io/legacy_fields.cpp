/*
 * Reads little-endian integers and UTF-16LE text from fixed-width fields of a byte record. Both
 * text readers take their bytes from field_bytes, which clips the field to the record and cuts it
 * at the first zero unit; the trimming reader then narrows that view before decoding it.
 */
#include "people_io/legacy_fields.h"

#include <algorithm>

#include "core/big5.h"

namespace vorn::people_io {

namespace {

// Unicode White_Space: every such character lies in the basic plane, so the test works on code units.
bool is_white_space(char16_t u) {
  return (u >= 0x09 && u <= 0x0D) || u == 0x20 || u == 0x85 || u == 0xA0 || u == 0x1680 ||
         (u >= 0x2000 && u <= 0x200A) || u == 0x2028 || u == 0x2029 || u == 0x202F || u == 0x205F || u == 0x3000;
}

char16_t unit_at(std::string_view bytes, std::size_t i) {
  // The casts to unsigned char matter: where char is signed, a byte of 0x80 or more would
  // sign-extend and overwrite the high half.
  return static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) | (static_cast<unsigned char>(bytes[i + 1]) << 8));
}

// The field's whole UTF-16LE units before its first unit 0.
std::string_view field_bytes(std::string_view record, std::size_t offset, std::size_t max_bytes) {
  if (offset >= record.size()) return {};
  // Taking the minimum before adding avoids overflow with a huge max_bytes. In a 10-byte record,
  // offset 6 with a width of 20 ends at 10.
  std::size_t end = offset + std::min(max_bytes, record.size() - offset);
  std::size_t i = offset;
  while (i + 2 <= end && unit_at(record, i) != 0) i += 2;
  return record.substr(offset, i - offset);
}

}  // namespace

std::uint16_t read_u16_le(std::string_view record, std::size_t offset) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(record[offset]) |
                                    (static_cast<unsigned char>(record[offset + 1]) << 8));
}

std::string read_utf16_field(std::string_view record, std::size_t offset, std::size_t max_bytes) {
  return core::utf16_decode_lossy(field_bytes(record, offset, max_bytes), false);
}

std::string read_utf16_field_trimmed(std::string_view record, std::size_t offset, std::size_t max_bytes) {
  // The view holds whole units, so its length is even and steps of two from either end stay on
  // unit boundaries.
  std::string_view bytes = field_bytes(record, offset, max_bytes);
  std::size_t begin = 0;
  std::size_t end = bytes.size();
  while (begin < end && is_white_space(unit_at(bytes, begin))) begin += 2;
  while (end > begin && is_white_space(unit_at(bytes, end - 2))) end -= 2;
  return core::utf16_decode_lossy(bytes.substr(begin, end - begin), false);
}

}  // namespace vorn::people_io
