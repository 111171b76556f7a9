#pragma once
// The one Big5 codec of the system (names kept on controllers, people files), following the WHATWG Encoding
// Standard's big5 index, encoder and decoder. Text is UTF-8 in std::string; Big5 bytes are held in std::string too.
#include <cstddef>
#include <string>
#include <string_view>

#include "platform/utf8.h"

namespace vorn::core {

// Big5 bytes of a UTF-8 text. A character Big5 cannot hold becomes its HTML decimal numeric character reference
// ("&#128512;"); malformed UTF-8 is read as U+FFFD first (and so becomes "&#65533;").
std::string big5_encode(std::string_view utf8);

// Big5 bytes for the people text files, which the legacy program reads: a character Big5 cannot hold becomes
// "?" and is counted in replaced.
std::string big5_encode_replacing(std::string_view utf8, std::size_t& replaced);

// The Big5 bytes of the longest run of whole characters from the start of the text that fits in max_bytes: a
// character (or its character reference) is never cut in two.
std::string big5_encode_prefix(std::string_view utf8, std::size_t max_bytes);

// UTF-8 text of Big5 bytes; every malformed sequence becomes U+FFFD (an ASCII trail byte is kept, as the standard
// says).
std::string big5_decode(std::string_view bytes);

// The standard's "decode" with Big5 as the fallback: EF BB BF starts UTF-8, FF FE UTF-16LE, FE FF UTF-16BE (the
// mark itself dropped); anything else is Big5. Malformed sequences become U+FFFD.
std::string decode_bom_or_big5(std::string_view bytes);

// Uploaded text of unknown encoding; never fails. Valid UTF-8 after at most one UTF-8 byte-order mark is taken
// as it is; anything else is decode_bom_or_big5 (UTF-8 or UTF-16 by its mark, else Big5).
std::string decode_text(std::string_view bytes);

// UTF-8 text of UTF-8 bytes, with the standard's U+FFFD replacement of malformed sequences.
std::string utf8_decode_lossy(std::string_view bytes);
// UTF-8 text of UTF-16 bytes (an odd last byte and unpaired surrogates become U+FFFD).
std::string utf16_decode_lossy(std::string_view bytes, bool big_endian);

// Appends the UTF-8 form of one code point.
using platform::append_utf8;

}  // namespace vorn::core
