#pragma once
// The people import preview: what an import would do with every row of a table (create, update, skip or delete a
// person), which employee numbers and cards it takes over from other people, which departments it creates, and
// the counts. Everything here only reads the database; the apply runs the same pieces again inside its
// transaction.
//
// Import options: update_existing ("mode=update") lets the table change people who exist; the fill mode (none
// keeps stored values where a cell is blank) is web::FillMode clear ("以表格為主": blank cells of present columns
// clear, slot-only rows delete, both with update_existing) or empty ("只補空白": only fields the stored person
// lacks are filled).
//   POST /api/people/import/preview?mode=update&fill=clear   body: the table as CSV text
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/db.h"
#include "people_io/people_table.h"
#include "web/handler_helpers.h"

namespace vorn::people_io {

using ImportFill = std::optional<web::FillMode>;  // none: keep

struct PreviewRow {
  const PeopleImportRow* row = nullptr;  // into the rows classified, which must outlive it
  std::string state;  // "新增", "更新", "略過", "刪除"
  std::string message;
};

struct ImportClassification {
  std::vector<PreviewRow> rows;
  std::size_t create = 0, update = 0, skip = 0;  // "刪除" rows count in none
};

// An employee number or card of the table that another person holds now.
struct ImportTakeover {
  std::string value;  // the employee number, or the row's card text
  std::uint32_t holder_user_no = 0;
  std::string holder_name;
  std::optional<std::uint32_t> new_owner;  // none for a row whose position the apply allocates
  std::size_t row = 0;
  bool is_card = false;
};

// The parsed rows; with the fill mode empty, the values an existing person already has are removed from them.
Result<std::vector<PeopleImportRow>> read_import_rows(core::Db& db, std::string_view text, ImportFill fill);

// The state of every row, in table order; refuses positions or employee numbers repeated in the table, cards
// repeated in the table and new positions above the capacity.
Result<ImportClassification> classify_import_rows(core::Db& db, const std::vector<PeopleImportRow>& rows,
                                                  bool update_existing, ImportFill fill);

Result<std::vector<ImportTakeover>> find_import_takeovers(core::Db& db, const std::vector<PeopleImportRow>& rows,
                                                          bool update_existing, ImportFill fill);

// The department names of the rows without an active department, each once, in order of first appearance.
Result<std::vector<std::string>> find_new_departments(core::Db& db, const std::vector<PeopleImportRow>& rows);

// The preview's JSON text, {"ok":true,...} or {"ok":false,"msg":"..."}; never fails.
std::string preview_people_import(core::Db& db, std::string_view text, bool update_existing, ImportFill fill);

// The options of a preview or apply query string: update mode when some "&"-part is exactly "mode=update".
bool query_update_existing(std::string_view query);

}  // namespace vorn::people_io
