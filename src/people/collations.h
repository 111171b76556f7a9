#pragma once
// The two collations of the people list. people_strokes orders names the way a Traditional Chinese reader expects
// of a roster: by each character's total stroke count, then by code point, characters without a count (Latin,
// digits, kana, punctuation) after every counted one. people_natural is natural order (E2 < E10, E010 = E10).
#include <cstdint>
#include <string_view>

#include "core/db.h"

namespace vorn::people {

// The stroke count of a code point in U+3400..U+33479, 0 where the Han database gives none or outside the range.
std::uint8_t stroke_count(char32_t cp);
// The sort key of a character: its stroke count, 255 when it has none.
std::uint8_t stroke_key(char32_t cp);

// Negative, zero or positive; texts are read as UTF-8 with invalid bytes replaced.
int people_strokes_compare(std::string_view a, std::string_view b);

// Makes people_strokes and people_natural available on the connection (they are installed when a statement
// first needs them); calling it again is harmless.
Result<void> register_people_collations(core::Db& db);

}  // namespace vorn::people
