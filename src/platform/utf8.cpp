/*
 * Converts between UTF-8, UTF-16 and single code points, with U+FFFD in place of what cannot be
 * decoded. The three-argument next_code_point does all the decoding and moves pos on by at least
 * one byte, so the loops in lossy_utf8 and to_wide end for any input. append_utf8 builds the
 * output of lossy_utf8 and from_wide_lossy.
 */
#include "platform/utf8.h"

namespace vorn::platform {

// The caller keeps pos below text.size(): the first byte is read without a check.
char32_t next_code_point(std::string_view text, std::size_t& pos, bool& valid) {
  auto b = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char c = b(pos);
  valid = true;
  if (c < 0x80) {
    ++pos;
    return c;
  }
  std::size_t len = 0;
  // min is the smallest value that needs this length, so C0 80, which decodes to 0, is refused as
  // overlong.
  char32_t cp = 0, min = 0;
  if ((c & 0xE0) == 0xC0) {
    len = 2, cp = c & 0x1F, min = 0x80;
  } else if ((c & 0xF0) == 0xE0) {
    len = 3, cp = c & 0x0F, min = 0x800;
  } else if ((c & 0xF8) == 0xF0) {
    len = 4, cp = c & 0x07, min = 0x10000;
  }
  // Checked before the loop, so a sequence cut off by the end of the text is never read past it.
  bool ok = len != 0 && pos + len <= text.size();
  for (std::size_t k = 1; ok && k < len; ++k) {
    ok = (b(pos + k) & 0xC0) == 0x80;
    // Each continuation byte adds six bits: E2 82 AC goes 0x2, 0x82, 0x20AC.
    cp = (cp << 6) | (b(pos + k) & 0x3F);
  }
  if (!ok || cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    valid = false;
    ++pos;
    return 0xFFFD;
  }
  pos += len;
  return cp;
}

char32_t next_code_point(std::string_view text, std::size_t& pos) {
  bool valid;
  return next_code_point(text, pos, valid);
}

// Does not check cp: a surrogate would be encoded as three bytes like any other value in that
// range.
void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

std::string lossy_utf8(std::string_view bytes) {
  std::string out;
  // Only a first guess: one invalid byte grows into the three bytes of U+FFFD.
  out.reserve(bytes.size());
  for (std::size_t pos = 0; pos < bytes.size();) append_utf8(out, next_code_point(bytes, pos));
  return out;
}

std::u16string to_wide(std::string_view text) {
  std::u16string out;
  out.reserve(text.size() + 1);
  for (std::size_t pos = 0; pos < text.size();) {
    const char32_t cp = next_code_point(text, pos);
    if (cp < 0x10000) {
      out += static_cast<char16_t>(cp);
    } else {
      // U+1F600 less 0x10000 is 0xF600: the upper ten bits give D83D, the lower ten DE00.
      out += static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10));
      out += static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
    }
  }
  out += u'\0';
  return out;
}

std::string from_wide_lossy(std::u16string_view units) {
  std::string out;
  out.reserve(units.size());
  for (std::size_t i = 0; i < units.size(); ++i) {
    const char16_t u = units[i];
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
      append_utf8(out, 0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) + (units[i + 1] - 0xDC00));
      // The low half was used up with the high one; without this step it would be read again as a
      // lone surrogate.
      ++i;
    } else if (u >= 0xD800 && u <= 0xDFFF) {
      append_utf8(out, 0xFFFD);
    } else {
      append_utf8(out, u);
    }
  }
  return out;
}

}  // namespace vorn::platform
