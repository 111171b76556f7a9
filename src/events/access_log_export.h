#pragma once
// The access log as a workbook: one sheet "進出紀錄" with a title row, a heading row of the chosen columns and one
// row per log row in the filter's order, at most 100000 rows. Every cell is text.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/db.h"
#include "events/access_log.h"

namespace vorn::events {

inline constexpr std::uint64_t kAccessLogExportLimit = 100000;
inline constexpr std::string_view kAccessLogExportMime =
    "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet";

// The column keys of cols (comma-separated, each trimmed) that the export knows, each once, in the order given;
// the default nine (seq, date, time, door, direction, user_no, name, dept, result) when none remains.
std::vector<std::string> access_log_columns(std::string_view cols);

// The heading of a column key in the usage scenario ("company", "community" or "lodging").
std::string_view access_log_heading(std::string_view key, std::string_view scenario);

// "進出紀錄_YYYYMMDD.xlsx" for one day, "進出紀錄_YYYYMMDD-YYYYMMDD.xlsx" for a range of different days,
// "進出紀錄.xlsx" when either bound is empty (both taken trimmed).
std::string access_log_file_name(std::string_view from, std::string_view to);

// The first 500 characters of the query's description.
std::string access_log_export_desc(std::string_view desc);

// The title row: "進出紀錄　查詢條件：" + desc (or "全部"), "　匯出：", the local time of now as
// "YYYY-MM-DD HH:MM", a blank and the login name.
std::string access_log_export_title(std::string_view desc, std::int64_t now_unix, std::string_view login);

struct AccessLogWorkbook {
  std::string bytes;
  std::uint64_t count = 0;
};

// The workbook of every row the filter matches. More than 100000 matching rows are refused with
// "符合條件的紀錄有 {total} 筆，超過單次匯出上限 100000 筆，請縮小日期範圍或加上篩選。".
Result<AccessLogWorkbook> access_log_xlsx(core::Db& db, const AccessLogFilter& filter,
                                          const std::vector<std::string>& columns, std::string_view scenario,
                                          std::string_view title);

}  // namespace vorn::events
