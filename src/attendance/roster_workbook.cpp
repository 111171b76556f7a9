/*
 * Moves a month's roster between the database and a spreadsheet in both directions.
 * build_roster_template turns the month into bounds, filters the people by employment and writes
 * two text sheets, while read_roster_workbook takes an upload back to rows and stops at the first
 * check that fails. Both sides share kRosterHeaders and kMaxRosterPeople, so a template as
 * generated passes the header check and the row limit of the import. Nothing here writes to the
 * database.
 */
#include "attendance/roster_workbook.h"

#include <nlohmann/json.hpp>

#include "attendance/dates.h"
#include "attendance/workbench_grid.h"
#include "attendance/workbench_records.h"
#include "core/base64.h"
#include "core/json_reader.h"
#include "core/text.h"
#include "core/xlsx_reader.h"
#include "core/xlsx_writer.h"
#include "core/xlsx_xml.h"
#include "platform/cmdline.h"

namespace vorn::attendance {

using nlohmann::json;

// Codes sort as text, so "S10" comes before "S2". If the configuration repeats an id, the later
// entry replaces the earlier one.
Result<std::map<std::string, Shift>> load_shift_codes(core::Db& db) {
  const json config = TRY(workbench_config(db));
  const auto shifts = config.find("shifts");
  if (shifts == config.end() || !shifts->is_array()) return fail("無法讀取班別");
  std::map<std::string, Shift> out;
  for (const json& entry : *shifts) {
    const auto id = entry.find("id");
    // The JSON library counts unsigned numbers as integers too, so an id above INT64_MAX has to be
    // refused here before it is read as a signed 64-bit value below.
    if (id == entry.end() || !id->is_number_integer() ||
        (id->is_number_unsigned() && id->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)))
      return fail("班別代碼無效");
    const auto data = entry.find("data");
    // The entry is written out and parsed again because shift_from_value takes the value type of
    // core::parse_json. A missing "data" goes in as null, which leaves the verdict to
    // shift_from_value.
    auto value = core::parse_json(data == entry.end() ? std::string("null") : data->dump());
    if (!value) return fail("無法讀取班別");
    out.insert_or_assign("S" + std::to_string(id->get<std::int64_t>()), TRY(shift_from_value(*value)));
  }
  return out;
}

Result<std::vector<ImportPerson>> load_import_people(core::Db& db) {
  // NULL employment dates become empty strings, which employed_in_month reads as an open bound.
  auto stmt = TRY(db.prepare(
      "SELECT p.id,u.user_no,COALESCE(u.emp_id,''),COALESCE(u.name,''),COALESCE(u.employment_start,''),"
      "COALESCE(u.employment_end,''),u.employment_status FROM person_identity p JOIN users u ON u.user_no=p.user_no "
      "WHERE p.retired_at IS NULL ORDER BY u.user_no"));
  std::vector<ImportPerson> out;
  while (TRY(stmt.step()))
    out.push_back({stmt.int64(0), static_cast<std::uint32_t>(stmt.int64(1)), stmt.text(2), stmt.text(3),
                   stmt.text(4), stmt.text(5), stmt.text(6)});
  return out;
}

Result<ImportMonth> parse_import_month(std::string_view month) {
  const web::CivilDate first = TRY(parse_wb_date(std::string(month) + "-01"));
  web::CivilDate next = first;
  if (++next.month > 12) next.month = 1, ++next.year;
  // The following month must be a valid date too, since callers use it as the exclusive end. For
  // "2024-12" the month counter reaches 13 and wraps to 2025-01-01.
  if (!parse_wb_date(format_ymd(next))) return fail("月份無效");
  return ImportMonth{first, next};
}

// Dates compare as text, which matches calendar order for "YYYY-MM-DD". Both ends are inclusive:
// for May 2024, an employment ending on 2024-05-01 or starting on 2024-05-31 still counts. An
// inactive person without an end date is left out, but one whose end date falls in or after the
// month stays in.
bool employed_in_month(const ImportPerson& p, std::string_view first, std::string_view last) {
  if (!p.employment_start.empty() && p.employment_start > last) return false;
  if (!p.employment_end.empty() && p.employment_end < first) return false;
  if (p.employment_end.empty() && p.employment_status == "inactive") return false;
  return true;
}

Result<RosterWorkbook> read_roster_workbook(std::string_view base64, std::size_t review_entries) {
  if (base64.size() > kMaxRosterBase64 || review_entries > kMaxReviewEntries)
    return fail("檔案超過 4 MB 或調整列數過多，請拆分後再匯入");
  const auto decoded = TRY(core::base64_decode(base64));
  // The encoded length alone is not enough: 5,592,408 characters hold 4,194,304 bytes with two
  // padding signs, but up to 4,194,306 with none.
  if (decoded.size() > kMaxRosterFileBytes) return fail("檔案超過 4 MB，請拆分後再匯入");
  RosterWorkbook out;
  out.bytes.assign(decoded.begin(), decoded.end());
  const auto parts = TRY(core::read_xlsx(out.bytes, core::is_workbook_part));
  const auto workbook = core::xlsx_entry(parts, "xl/workbook.xml");
  if (!workbook) return fail("找不到 Excel 工作簿");
  const auto sheet = core::xlsx_entry(parts, "xl/worksheets/sheet1.xml");
  if (!sheet) return fail("找不到排班工作表，請使用下載的範本");
  if (!platform::is_valid_utf8(*workbook)) return fail("Excel 工作簿編碼無效");
  // The date system: <workbookPr date1904="1"> (or "true").
  const std::string book = core::strip_xml_prefixes(*workbook);
  for (std::size_t at = book.find("<workbookPr"); at != std::string::npos; at = book.find("<workbookPr", at + 1)) {
    const char next = at + 11 < book.size() ? book[at + 11] : '>';
    // The search text is also the beginning of "<workbookProtection", so the character after its
    // 11 letters must end the name. The first real match decides and the loop stops.
    if (next != ' ' && next != '>' && next != '/' && next != '\t' && next != '\n' && next != '\r') continue;
    const std::string_view tag(book.data() + at, book.find('>', at) == std::string::npos
                                                     ? book.size() - at
                                                     : book.find('>', at) - at + 1);
    const auto flag = core::xml_attribute(tag, "date1904");
    out.date1904 = flag && (*flag == "1" || *flag == "true");
    break;
  }
  // Shared strings are optional; without that part the list stays empty and the cells must carry
  // their own text.
  std::vector<std::string> shared;
  if (const auto strings = core::xlsx_entry(parts, "xl/sharedStrings.xml")) {
    shared = TRY(core::read_shared_strings(core::strip_xml_prefixes(core::utf8_decode_lossy(*strings))));
    for (const std::string& text : shared)
      if (text.size() > core::kSheetTextLimit) return fail("工作表含超過 4096 位元組的文字欄位，請精簡後再匯入");
  }
  if (!platform::is_valid_utf8(*sheet)) return fail("Excel 工作表編碼無效");
  // The extra row is the header, so a full 15500 people still fit.
  out.rows = TRY(core::read_sheet_rows(core::strip_xml_prefixes(*sheet), shared, kMaxRosterPeople + 1, 128, true));
  if (out.rows.empty()) return fail("找不到排班資料");
  const core::SheetRow& header = out.rows.front();
  // Rows carry their own sheet number, so a header placed lower down is refused even when it is
  // the first row found.
  if (header.number != 1) return fail(std::string(kRosterHeaderText));
  for (std::size_t i = 0; i < std::size(kRosterHeaders); ++i) {
    // The length test comes first because a row may hold fewer cells than there are headers. A
    // formula is refused even if its result matches, and columns beyond the ninth are not looked
    // at.
    if (i >= header.cells.size() || header.cells[i].formula ||
        core::trim_unicode_space(header.cells[i].value) != kRosterHeaders[i])
      return fail(std::string(kRosterHeaderText));
  }
  return out;
}

Result<json> build_roster_template(core::Db& db, std::string_view month) {
  const ImportMonth bounds = TRY(parse_import_month(month));
  const std::string first = format_ymd(bounds.first);
  const std::string last = format_ymd(TRY(add_days(bounds.next, -1)));

  core::XlsxSheet roster{.name = std::string(kRosterSheetName),
                         .widths = {16, 18, 15, 16, 12, 12, 12, 12, 28},
                         .header_row = 0};
  roster.rows.emplace_back(std::begin(kRosterHeaders), std::end(kRosterHeaders));
  for (const ImportPerson& p : TRY(load_import_people(db))) {
    // The header is already in rows, so the loop stops once 15500 people have been added.
    if (roster.rows.size() > kMaxRosterPeople) break;
    if (employed_in_month(p, first, last)) roster.rows.push_back({p.emp_id, p.name});
  }

  core::XlsxSheet reference{.name = std::string(kReferenceSheetName), .widths = {16, 24, 18, 14}, .header_row = 0};
  reference.rows.push_back({"班別代碼", "名稱", "安排選項", "月份"});
  const auto codes = TRY(load_shift_codes(db));
  // Shift codes and arrangement words stand side by side as independent columns, so the longer
  // list sets the row count: 3 shifts give 8 rows, 20 shifts give 20 with the word column blank
  // after the eighth.
  const std::size_t count = std::max<std::size_t>(std::size(kArrangementWords), codes.size());
  auto code = codes.begin();
  for (std::size_t k = 0; k < count; ++k) {
    std::vector<std::string> row(4);
    if (code != codes.end()) row[0] = code->first, row[1] = code->second.name, ++code;
    if (k < std::size(kArrangementWords)) row[2] = kArrangementWords[k].word;
    if (k == 0) row[3] = month;
    reference.rows.push_back(std::move(row));
  }

  const std::string bytes = core::write_xlsx({roster, reference});
  return json{{"ok", true},
              {"filename", "排班範本-" + std::string(month) + ".xlsx"},
              {"base64", core::base64_encode(std::string_view(bytes))}};
}

}  // namespace vorn::attendance
