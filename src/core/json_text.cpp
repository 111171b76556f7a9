/*
 * Turns raw text and unsigned numbers into JSON text. The three escapers walk the input byte by
 * byte and share append_u00 for control characters without a short form; they differ in which
 * short forms they use and in whether they add the quotes.
 */
#include "core/json_text.h"

#include <charconv>

namespace vorn::core {

namespace {
constexpr char kHex[] = "0123456789abcdef";
void append_u00(std::string& out, unsigned char c) {
  out += "\\u00";
  out += kHex[c >> 4];
  out += kHex[c & 15];
}
}  // namespace

std::string json_escape(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 8);
  // The bytes must be unsigned: as a signed char, a UTF-8 byte from 0x80 up would be negative and
  // pass the c < 0x20 test.
  for (unsigned char c : text) {
    if (c == '"') out += "\\\"";
    else if (c == '\\') out += "\\\\";
    else if (c < 0x20) append_u00(out, c);
    else out += static_cast<char>(c);
  }
  return out;
}

std::string escape_json_text(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 8);
  for (unsigned char c : text) {
    switch (c) {
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\r': break;
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      default:
        if (c < 0x20) append_u00(out, c);
        else out += static_cast<char>(c);
    }
  }
  return out;
}

void append_json_string(std::string& out, std::string_view text) {
  out += '"';
  for (unsigned char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default:
        if (c < 0x20) append_u00(out, c);
        else out += static_cast<char>(c);
    }
  }
  out += '"';
}

void append_json_uint(std::string& out, std::uint64_t n) {
  // The largest 64-bit value has 20 digits, so to_chars cannot run out of room and its error code
  // needs no test.
  char digits[24];
  auto end = std::to_chars(digits, digits + sizeof digits, n).ptr;
  out.append(digits, end);
}

}  // namespace vorn::core
