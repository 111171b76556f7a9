#include "core/big5.h"

#include <algorithm>
#include <cstdint>

namespace vorn::core {

namespace {

#include "core/big5_index.inc"

constexpr char32_t kReplacement = 0xFFFD;

// Calls emit(code point) for every character of UTF-8 bytes, as the standard's UTF-8 decoder reads them:
// each maximal malformed subpart becomes one U+FFFD.
template <typename Emit>
void for_each_utf8(std::string_view bytes, Emit emit) {
  char32_t cp = 0;
  int needed = 0, seen = 0;
  unsigned lower = 0x80, upper = 0xBF;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    unsigned b = static_cast<unsigned char>(bytes[i]);
    if (needed == 0) {
      if (b <= 0x7F) {
        emit(static_cast<char32_t>(b));
      } else if (b >= 0xC2 && b <= 0xDF) {
        needed = 1;
        cp = b & 0x1F;
      } else if (b >= 0xE0 && b <= 0xEF) {
        if (b == 0xE0) lower = 0xA0;
        if (b == 0xED) upper = 0x9F;
        needed = 2;
        cp = b & 0xF;
      } else if (b >= 0xF0 && b <= 0xF4) {
        if (b == 0xF0) lower = 0x90;
        if (b == 0xF4) upper = 0x8F;
        needed = 3;
        cp = b & 0x7;
      } else {
        emit(kReplacement);
      }
      continue;
    }
    if (b < lower || b > upper) {
      // The byte that broke the sequence starts over on its own.
      cp = 0;
      needed = seen = 0;
      lower = 0x80;
      upper = 0xBF;
      emit(kReplacement);
      --i;
      continue;
    }
    lower = 0x80;
    upper = 0xBF;
    cp = (cp << 6) | (b & 0x3F);
    if (++seen == needed) {
      emit(cp);
      cp = 0;
      needed = seen = 0;
    }
  }
  if (needed != 0) emit(kReplacement);
}

// Appends the Big5 bytes of one code point: ASCII as itself, then the index; false when Big5 lacks it.
bool encode_mapped(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
    return true;
  }
  const Big5EncodeEntry* end = kBig5EncodeTable + kBig5EncodeCount;
  const Big5EncodeEntry* it = std::lower_bound(kBig5EncodeTable, end, cp,
                                               [](const Big5EncodeEntry& e, char32_t c) { return e.code_point < c; });
  if (it != end && it->code_point == cp) {
    unsigned pointer = it->pointer;
    unsigned lead = pointer / 157 + 0x81;
    unsigned trail = pointer % 157;
    unsigned offset = trail < 0x3F ? 0x40 : 0x62;
    out += static_cast<char>(lead);
    out += static_cast<char>(trail + offset);
    return true;
  }
  return false;
}

// Encodes one code point onto out: its Big5 bytes, else a decimal character reference.
void encode_one(std::string& out, char32_t cp) {
  if (encode_mapped(out, cp)) return;
  out += "&#";
  out += std::to_string(static_cast<std::uint32_t>(cp));
  out += ';';
}

}  // namespace

std::string big5_encode(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size());
  for_each_utf8(utf8, [&](char32_t cp) { encode_one(out, cp); });
  return out;
}

std::string big5_encode_replacing(std::string_view utf8, std::size_t& replaced) {
  std::string out;
  out.reserve(utf8.size());
  for_each_utf8(utf8, [&](char32_t cp) {
    if (encode_mapped(out, cp)) return;
    out += '?';
    ++replaced;
  });
  return out;
}

std::string big5_encode_prefix(std::string_view utf8, std::size_t max_bytes) {
  std::string out;
  bool full = false;
  std::string piece;
  for_each_utf8(utf8, [&](char32_t cp) {
    if (full) return;
    piece.clear();
    encode_one(piece, cp);
    if (out.size() + piece.size() > max_bytes) {
      full = true;
      return;
    }
    out += piece;
  });
  return out;
}

std::string big5_decode(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() * 3 / 2);
  unsigned lead = 0;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    unsigned b = static_cast<unsigned char>(bytes[i]);
    if (lead != 0) {
      unsigned l = lead;
      lead = 0;
      unsigned offset = b < 0x7F ? 0x40 : 0x62;
      long pointer = -1;
      if ((b >= 0x40 && b <= 0x7E) || (b >= 0xA1 && b <= 0xFE)) pointer = (l - 0x81) * 157 + (b - offset);
      switch (pointer) {
        case 1133: append_utf8(out, 0xCA); append_utf8(out, 0x304); continue;
        case 1135: append_utf8(out, 0xCA); append_utf8(out, 0x30C); continue;
        case 1164: append_utf8(out, 0xEA); append_utf8(out, 0x304); continue;
        case 1166: append_utf8(out, 0xEA); append_utf8(out, 0x30C); continue;
        default: break;
      }
      char32_t cp = 0;
      if (pointer >= 0 && static_cast<std::size_t>(pointer) < kBig5PointerCount) cp = kBig5DecodeTable[pointer];
      if (cp != 0) {
        append_utf8(out, cp);
        continue;
      }
      append_utf8(out, kReplacement);
      if (b < 0x80) --i;  // an ASCII trail byte is read again on its own
      continue;
    }
    if (b < 0x80) {
      out += static_cast<char>(b);
    } else if (b >= 0x81 && b <= 0xFE) {
      lead = b;
    } else {
      append_utf8(out, kReplacement);
    }
  }
  if (lead != 0) append_utf8(out, kReplacement);
  return out;
}

std::string utf8_decode_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for_each_utf8(bytes, [&](char32_t cp) { append_utf8(out, cp); });
  return out;
}

std::string utf16_decode_lossy(std::string_view bytes, bool big_endian) {
  std::string out;
  char32_t high = 0;  // a pending lead surrogate
  std::size_t i = 0;
  for (; i + 2 <= bytes.size(); i += 2) {
    unsigned a = static_cast<unsigned char>(bytes[i]), b = static_cast<unsigned char>(bytes[i + 1]);
    char32_t unit = big_endian ? (a << 8 | b) : (b << 8 | a);
    if (high != 0) {
      if (unit >= 0xDC00 && unit <= 0xDFFF) {
        append_utf8(out, 0x10000 + ((high - 0xD800) << 10) + (unit - 0xDC00));
        high = 0;
        continue;
      }
      append_utf8(out, kReplacement);
      high = 0;
    }
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      high = unit;
    } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
      append_utf8(out, kReplacement);
    } else {
      append_utf8(out, unit);
    }
  }
  if (high != 0 || i < bytes.size()) append_utf8(out, kReplacement);
  return out;
}

std::string decode_bom_or_big5(std::string_view bytes) {
  if (bytes.starts_with("\xEF\xBB\xBF")) return utf8_decode_lossy(bytes.substr(3));
  if (bytes.starts_with("\xFF\xFE")) return utf16_decode_lossy(bytes.substr(2), false);
  if (bytes.starts_with("\xFE\xFF")) return utf16_decode_lossy(bytes.substr(2), true);
  return big5_decode(bytes);
}

std::string decode_text(std::string_view bytes) {
  std::string_view body = bytes.starts_with("\xEF\xBB\xBF") ? bytes.substr(3) : bytes;
  bool valid = true;
  for (std::size_t pos = 0; valid && pos < body.size();) platform::next_code_point(body, pos, valid);
  if (valid) return std::string(body);
  return decode_bom_or_big5(bytes);
}

}  // namespace vorn::core
