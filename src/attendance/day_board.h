#pragma once
// The day board: the attendance of one work date for many people at once. Every selected person gets one row,
// their evaluated day (evaluate_person_day) or, where the workbench has nothing for them, a row of the weekly
// roster model (roster_day_rows.h); the reply counts rows by status and request kind, filters, searches and
// shows pages of 100. Every call evaluates every selected person whatever the page, since the counters cover
// all of them. It writes nothing but the connection's temporary approval_team table.
//
// The reply text begins {"ok":true,"date":…,"period_closed":…,"total":…,"matched_total":…,"page":…,
// "page_size":100,"summary":{…},"rows":[…]}: "total" and "rows" come before any free text, and the month close
// reads them by scanning the text.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "attendance/person_day.h"
#include "core/db.h"

namespace vorn::attendance {

inline constexpr std::size_t kDayBoardPageSize = 100;

// The board of `date` ("YYYY-MM-DD"): people matching the search ("#12" for user 12 alone, else text contained in
// "<user_no> <lower-cased name>") and the department (empty: all; "未分部門" for people without one), the rows of
// the filter word on the page (0 is 1, beyond the last is the last). With an approval account only the people it
// may approve; with include_traces also people no longer active who left a trace on the date (always so for
// past dates).
Result<std::string> build_day_board(core::Db& db, std::string_view date, std::string_view search,
                                    std::string_view filter, std::uint64_t page,
                                    std::optional<std::int64_t> approval_account, bool include_traces,
                                    std::string_view department);
// One row of a board: its text as the page shows it, whether it is an evaluated workbench row, and its status.
struct DayBoardRow {
  std::string text;
  bool workbench = false;
  std::string status;
};
// Every row of the filter on the date, in board order, without search, approval account or department: the rows
// of build_day_board's pages one after another, each person evaluated once, with the rows of `reads` (the month
// close, which keeps one for the whole month).
Result<std::vector<DayBoardRow>> day_board_rows(core::Db& db, std::string_view date, std::string_view filter,
                                                bool include_traces, PersonDayReads& reads);

// Without an approval account, traces or department.
Result<std::string> day_board(core::Db& db, std::string_view date, std::string_view search, std::string_view filter,
                              std::uint64_t page);
// Without a department.
Result<std::string> day_board_with_options(core::Db& db, std::string_view date, std::string_view search,
                                           std::string_view filter, std::uint64_t page,
                                           std::optional<std::int64_t> approval_account, bool include_traces);

// Today's attendance work date "YYYY-MM-DD": yesterday while the local time "HH:MM" is at or before the day
// cut-off; "考勤換日時間設定無效" for an unreadable cut-off.
Result<std::string> current_work_date(core::Db& db);

}  // namespace vorn::attendance
