#pragma once
// The command-line imports of the legacy programs' files: the user file Default.usr (576-byte records, record
// i describing user position i) and a daily punch file YYYYMMDD.dut (48-byte records, record i holding up to
// eight punches of user position i as minutes of the day in 16-bit little-endian slots at offsets 28 to 42;
// 1 to 1439 is a punch, 0 and 1440 or more an empty slot). A shorter remainder at the end of either file is
// ignored.
//
// Each import writes inside one transaction that is committed also when a writer's error stops it, so the
// records stored before the error stay without one disk sync per row.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "core/db.h"

namespace vorn::app {

// Stores every present record (a card half not 0, or a name) with insert_person, in file order; gives their
// number. Stops at the first writer error, which comes back unchanged.
Result<std::size_t> import_user_records(core::Db& db, std::string_view file_bytes);

// Stores every punch of the file on date ("YYYY-MM-DD") with insert_punch, source "dut", record by record and
// slot by slot; gives the number of new punches (those already stored are not counted).
Result<std::size_t> import_punch_records(core::Db& db, std::string_view date, std::string_view file_bytes);

// The date "YYYY-MM-DD" of a punch file's name: the name without its extension must be eight ASCII digits
// naming a real calendar date. None otherwise.
std::optional<std::string> punch_file_date(std::string_view path);

}  // namespace vorn::app
