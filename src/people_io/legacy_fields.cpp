#include "people_io/legacy_fields.h"

#include <algorithm>

namespace vorn::people_io {

namespace {

void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// Unicode White_Space: every such character lies in the basic plane, so the test works on code units.
bool is_white_space(char16_t u) {
  return (u >= 0x09 && u <= 0x0D) || u == 0x20 || u == 0x85 || u == 0xA0 || u == 0x1680 ||
         (u >= 0x2000 && u <= 0x200A) || u == 0x2028 || u == 0x2029 || u == 0x202F || u == 0x205F || u == 0x3000;
}

std::u16string field_units(std::string_view record, std::size_t offset, std::size_t max_bytes) {
  std::u16string units;
  if (offset >= record.size()) return units;
  std::size_t end = offset + std::min(max_bytes, record.size() - offset);
  for (std::size_t i = offset; i + 2 <= end; i += 2) {
    char16_t u = static_cast<char16_t>(static_cast<unsigned char>(record[i]) |
                                       (static_cast<unsigned char>(record[i + 1]) << 8));
    if (u == 0) break;
    units += u;
  }
  return units;
}

}  // namespace

std::string utf16_text_lossy(std::u16string_view units) {
  std::string out;
  out.reserve(units.size() * 3);
  for (std::size_t i = 0; i < units.size(); ++i) {
    char16_t u = units[i];
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
      char32_t c = 0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) + (units[i + 1] - 0xDC00);
      append_utf8(out, c);
      ++i;
    } else if (u >= 0xD800 && u <= 0xDFFF) {
      append_utf8(out, 0xFFFD);
    } else {
      append_utf8(out, u);
    }
  }
  return out;
}

std::uint16_t read_u16_le(std::string_view record, std::size_t offset) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(record[offset]) |
                                    (static_cast<unsigned char>(record[offset + 1]) << 8));
}

std::string read_utf16_field(std::string_view record, std::size_t offset, std::size_t max_bytes) {
  return utf16_text_lossy(field_units(record, offset, max_bytes));
}

std::string read_utf16_field_trimmed(std::string_view record, std::size_t offset, std::size_t max_bytes) {
  std::u16string units = field_units(record, offset, max_bytes);
  std::size_t begin = 0;
  std::size_t end = units.size();
  while (begin < end && is_white_space(units[begin])) ++begin;
  while (end > begin && is_white_space(units[end - 1])) --end;
  return utf16_text_lossy(std::u16string_view(units).substr(begin, end - begin));
}

}  // namespace vorn::people_io
