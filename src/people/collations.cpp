#include "people/collations.h"

#include <cstddef>

#include "core/natural_compare.h"

namespace vorn::people {

namespace {
#include "people/stroke_table.inc"

int strokes_collation(void*, int na, const void* a, int nb, const void* b) {
  return people_strokes_compare(std::string_view(static_cast<const char*>(a), static_cast<std::size_t>(na)),
                                std::string_view(static_cast<const char*>(b), static_cast<std::size_t>(nb)));
}

int natural_collation(void*, int na, const void* a, int nb, const void* b) {
  return core::natural_compare(std::string_view(static_cast<const char*>(a), static_cast<std::size_t>(na)),
                               std::string_view(static_cast<const char*>(b), static_cast<std::size_t>(nb)));
}
void install_needed_collation(void*, sqlite3* db, int, const char* name) {
  const std::string_view wanted(name);
  if (wanted == "people_strokes")
    sqlite3_create_collation_v2(db, "people_strokes", SQLITE_UTF8, nullptr, strokes_collation, nullptr);
  else if (wanted == "people_natural")
    sqlite3_create_collation_v2(db, "people_natural", SQLITE_UTF8, nullptr, natural_collation, nullptr);
}
}  // namespace

std::uint8_t stroke_count(char32_t cp) {
  if (cp < kStrokeTableFirst || cp - kStrokeTableFirst >= kStrokeTableSize) return 0;
  return kStrokeTable[cp - kStrokeTableFirst];
}

std::uint8_t stroke_key(char32_t cp) {
  const std::uint8_t count = stroke_count(cp);
  return count == 0 ? 255 : count;
}

int people_strokes_compare(std::string_view a, std::string_view b) {
  std::size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    const char32_t ca = core::next_code_point(a, i);
    const char32_t cb = core::next_code_point(b, j);
    const std::uint8_t ka = stroke_key(ca), kb = stroke_key(cb);
    if (ka != kb) return ka < kb ? -1 : 1;
    if (ca != cb) return ca < cb ? -1 : 1;
  }
  if (i >= a.size() && j >= b.size()) return 0;
  return i >= a.size() ? -1 : 1;
}

Result<void> register_people_collations(core::Db& db) {
  // Installed when a statement first needs them: replacing a collation that exists would expire every cached
  // statement of the connection, and the list registers before each sort.
  if (sqlite3_collation_needed(db.raw(), nullptr, install_needed_collation) != SQLITE_OK)
    return std::unexpected(core::db_error(db.raw()));
  return {};
}

}  // namespace vorn::people
