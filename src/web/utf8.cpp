/*
 * Turns arbitrary bytes into valid UTF-8 in one pass. A helper measures the sequence at the
 * current position, and the loop either copies it or writes one replacement character and skips
 * the bad bytes; both advance by at least one byte, so the loop ends.
 */
#include "web/utf8.h"

namespace vorn::web {

namespace {
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// The length of the valid sequence starting at s[i], or 0 with `invalid_len` set to the length of the maximal
// invalid subpart (at least 1) to replace.
std::size_t valid_sequence(std::string_view s, std::size_t i, std::size_t& invalid_len) {
  auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = byte(i);
  invalid_len = 1;
  if (c < 0x80) return 1;
  std::size_t need;
  unsigned char lo = 0x80, hi = 0xBF;
  // The second byte's range is narrowed to keep out overlong forms (E0, F0), surrogates (ED) and
  // values above U+10FFFF (F4). C0, C1, F5 and above, and stray continuation bytes fall to the
  // last branch.
  if (c >= 0xC2 && c <= 0xDF) {
    need = 1;
  } else if (c >= 0xE0 && c <= 0xEF) {
    need = 2;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    need = 3;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  for (std::size_t k = 1; k <= need; ++k) {
    if (i + k >= s.size()) {
      // Input ending in E2 82 stops at k = 2, so both bytes become one replacement.
      invalid_len = k;
      return 0;
    }
    unsigned char b = byte(i + k);
    unsigned char l = k == 1 ? lo : 0x80, h = k == 1 ? hi : 0xBF;
    if (b < l || b > h) {
      // The offending byte is not counted: for E2 41, k is 1, and the 41 is read again as "A".
      invalid_len = k;
      return 0;
    }
  }
  return need + 1;
}
}  // namespace

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    std::size_t bad = 0;
    std::size_t n = valid_sequence(bytes, i, bad);
    if (n) {
      out.append(bytes.substr(i, n));
      i += n;
    } else {
      out.append(kReplacement);
      i += bad;
    }
  }
  return out;
}

}  // namespace vorn::web
