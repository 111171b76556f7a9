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
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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
// One row of a board as it is made: its text as the page shows it (valid only during the call that passes it),
// whether it is an evaluated workbench row, and its status.
struct DayBoardRowView {
  std::string_view text;
  bool workbench = false;
  std::string_view status;
};
using DayBoardRowSink = std::function<void(const DayBoardRowView&)>;
// Every row of the filter on each date from `first` to `last`, without search, approval account or department,
// as the dates' boards give them (each date's rows in board order), to `sink` with the date's place in the range
// (0 for `first`); the sink says whether the row stops the range. The people are evaluated one at a time for all
// their dates, each person's rows read once for the range and dropped before the next person's are read, so the
// rows read are never kept for everyone at once (a month close of thousands). The outcome is what evaluating the
// dates one after another and stopping after the first date with a stopping row would give: the first error met
// in that order (rows before it may have been passed on; the caller drops them), else the place of the date that
// stopped, else none. Rows of dates after the outcome's may also have been passed on.
using MonthBoardRowSink = std::function<bool(std::size_t date, const DayBoardRowView&)>;
Result<std::optional<std::size_t>> for_each_month_board_row(core::Db& db, const web::CivilDate& first,
                                                            const web::CivilDate& last, std::string_view filter,
                                                            bool include_traces, const MonthBoardRowSink& sink);

// What the board of one date shows with the filter "all" on one page: its "total" and its page's rows.
struct DayBoardPage {
  std::uint64_t total = 0;
  std::vector<std::string> rows;
};
// The pages the boards of the dates from `first` to `last` show with the search, the filter "all" and `page`
// (no approval account, traces or department), one per date: the same totals and rows as build_day_board gives
// them, but only the people of the page are evaluated, since the filter "all" keeps every person's row and the
// page is a slice of the board's people. The first error in date order ends the call.
Result<std::vector<DayBoardPage>> day_board_pages(core::Db& db, const web::CivilDate& first,
                                                  const web::CivilDate& last, std::string_view search,
                                                  std::uint64_t page);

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
