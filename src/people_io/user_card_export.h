#pragma once
// The user-card export: the people of a range of user positions written in the configured layout as a CSV file
// (byte-order mark, formula guard, quoting), an xlsx workbook or the legacy program's fixed-width text file in
// UTF-8 or Big5. The file goes to the browser inside JSON; nothing is written to disk.
//   GET /api/people/export?type=csv|xlsx|txt&from=&to=   (type=directory is the people list's export)
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/db.h"
#include "web/router.h"

namespace vorn::people_io {

struct ExportFile {
  std::string name;
  std::string bytes;
  std::vector<std::string> notes;
  std::string mime;
  std::size_t count = 0;
};

// type is compared exactly: "csv", "xlsx" or "txt", else "匯出檔案類型無效".
Result<ExportFile> export_user_cards(core::Db& db, std::string_view type, std::uint32_t from, std::uint32_t to);

// The CSV export's formula guard. A spreadsheet runs a cell starting with = + - or @ as a formula, so the export
// puts an apostrophe in front of such a cell. A cell the user typed with a leading apostrophe before one of
// those (such as '-A7) is guarded too, with one more apostrophe: the conversion then takes exactly one apostrophe
// off every guarded cell and the CSV reads back as written. Both look past leading white space and apostrophes.
bool csv_cell_needs_guard(std::string_view cell);
// The trimmed cell of a user-card CSV with the export's guard taken off: a cell that begins with an apostrophe
// and needs the guard loses that apostrophe (and the white space after it); any other cell is only trimmed.
std::string_view unguard_csv_cell(std::string_view cell);

// "YYYY-MM-DD" of the first eight characters when they are eight digits naming a real date other than
// 2000-01-01 (what the export writes for no date); none otherwise.
std::optional<std::string> compact_date_to_iso(std::string_view text);

Result<std::optional<web::HttpReply>> handle_people_export(web::RouteCall& call);

}  // namespace vorn::people_io
