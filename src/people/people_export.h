#pragma once
// The people list's options as a request gives them (department and position bounds, sort and direction) and the
// list export built from the same list: rows for the browser's CSV, or an xlsx workbook with one "人員名單" sheet.
// The columns an operator may choose and their headers depend on the usage scenario.
//   GET /api/people/export?type=directory[&format=csv]
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/db.h"
#include "people/people_list.h"
#include "web/form.h"
#include "web/router.h"

namespace vorn::people {

inline constexpr std::string_view kXlsxMime = "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet";

// dept (trimmed; 0 or not a number is none), depts (absent or empty: dept is used), from and to (unsigned, 0 when
// absent or invalid), q, employment and access ("all" when absent). Never fails.
PeopleListFilter parse_people_filter(const web::FormFields& f);
// sort as sent, desc only for exactly "1". Never fails.
PeopleListSort parse_people_sort(const web::FormFields& f, bool show_access);

using ExportRows = std::vector<std::vector<std::string>>;

// The header row of the chosen columns (cols, else the first seven) in the scenario, then one row per listed
// person; employment defaults to "active" here.
Result<ExportRows> people_export_columns(core::Db& db, const web::FormFields& f, bool show_access,
                                         std::string_view scenario);

struct PeopleWorkbook {
  std::string name;
  std::string bytes;
  std::size_t count = 0;
};
Result<PeopleWorkbook> export_people_xlsx(core::Db& db, const web::FormFields& f, bool show_access,
                                          std::string_view scenario);

// A file handed to the browser inside JSON (members sorted by name): b64 (the bytes in padded standard Base64),
// count and notes when given, mime, name and ok true. The bytes are dropped as soon as their text form exists,
// so a large export holds two copies at most.
web::HttpReply file_json_reply(std::string_view name, std::string_view mime, std::string bytes,
                               std::optional<std::size_t> count, const std::vector<std::string>* notes);

Result<std::optional<web::HttpReply>> handle_people_export(web::RouteCall& call);

}  // namespace vorn::people
