#pragma once
// The roster workbook: a month of day arrangements prepared in a spreadsheet. The template has the sheet "排班"
// (employee number, name, date, arrangement word, four shift codes, note; one row per person whose employment
// touches the month) and the reference sheet "班別與安排" (the shift codes "S<id>" of the workbench
// configuration's shift list with their names, the eight arrangement words and the month). Every cell is text,
// so typed employee numbers keep their leading zeros. The import reads the same three lookups.
#include <cstdint>
#include <map>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "attendance/shift.h"
#include "core/db.h"
#include "core/xlsx_sheet.h"
#include "web/form.h"

namespace vorn::attendance {

inline constexpr std::size_t kMaxRosterPeople = 15500;
inline constexpr std::string_view kRosterSheetName = "排班";
inline constexpr std::string_view kReferenceSheetName = "班別與安排";

// The arrangement words in the order of the reference sheet, with the day type each stands for ("inherit" for
// "恢復方案": the day returns to the assigned plan).
struct ArrangementWord {
  std::string_view word;
  std::string_view day_type;
};
inline constexpr ArrangementWord kArrangementWords[] = {
    {"指定班別", "work"},      {"自動判班", "auto"},    {"排休", "rest"},        {"例假", "regular_off"},
    {"休息日", "rest_day"},    {"國定假日", "holiday"}, {"未排班", "unassigned"}, {"恢復方案", "inherit"},
};
inline constexpr std::string_view kRosterHeaders[] = {"員工編號", "姓名", "出勤日期", "安排", "班別1",
                                                      "班別2",   "班別3", "班別4",   "備註"};

// The shift code list: "S" + the configuration's shift id → the shift, in ascending code text order.
Result<std::map<std::string, Shift>> load_shift_codes(core::Db& db);

struct ImportPerson {
  std::int64_t person_id = 0;
  std::uint32_t user_no = 0;
  std::string emp_id;
  std::string name;
  std::string employment_start;
  std::string employment_end;
  std::string employment_status;
};
// Every identity not retired with its users row, in user_no order (inactive people included).
Result<std::vector<ImportPerson>> load_import_people(core::Db& db);

// "YYYY-MM": the month's first day and the next month's first day.
struct ImportMonth {
  web::CivilDate first;
  web::CivilDate next;
};
Result<ImportMonth> parse_import_month(std::string_view month);

// Whether the person's employment touches the month (first and last day as "YYYY-MM-DD").
bool employed_in_month(const ImportPerson& person, std::string_view first, std::string_view last);

inline constexpr std::size_t kMaxRosterBase64 = 5'592'408;  // the Base64 length of exactly 4 MiB
inline constexpr std::size_t kMaxRosterFileBytes = 4u << 20;
inline constexpr std::size_t kMaxReviewEntries = 15500;
inline constexpr std::string_view kRosterHeaderText = "第一個工作表的欄位不符，請使用「下載範本」取得正確欄位";

// An uploaded roster: the file's bytes, its date system and the rows of its first worksheet part (the header
// row included), cells as copies of their texts.
struct RosterWorkbook {
  std::string bytes;
  bool date1904 = false;
  std::vector<core::SheetRow> rows;
};
// Decodes and reads the upload within the roster's limits, checks the header row, and refuses with the user's
// message; nothing is written.
Result<RosterWorkbook> read_roster_workbook(std::string_view base64, std::size_t review_entries);

// The template route's reply: {"base64":…,"filename":"排班範本-<month>.xlsx","ok":true}.
Result<nlohmann::json> build_roster_template(core::Db& db, std::string_view month);

}  // namespace vorn::attendance
