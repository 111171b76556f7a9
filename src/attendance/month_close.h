#pragma once
// Closing a finished attendance month into a hashed snapshot, and the reads and reopen around its closes. The
// close evaluates every date of the month once through the day board (all its rows, with traces) and stores
// the month's rules and every board row, byte for byte as the board's pages write it, as the next version of the
// month's close (period_close.h lays the text out). It runs inside the caller's immediate transaction and holds the
// write lock for the whole evaluation, so two closes of one month cannot both pass the checks.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/db.h"
#include "web/router.h"

namespace vorn::attendance {

// What a close's row may hold besides its snapshot, at the most it can come to: the record's header, the month,
// version, status, digest, the two accounts and times, and a reopen reason of 300 characters of four bytes each.
// SQLite holds the whole row to its length limit, when the close writes it and again when a reopen rewrites it, so
// a close keeps this much of the limit free.
inline constexpr std::size_t kCloseRowBesidesSnapshot = 4096;

// Closes a month strictly before the current local month: no pending request touching it, no valid close, no
// workbench row of the month still waiting ("班別待確認", "未打卡", "缺上班卡", "缺下班卡"). Gives the new close id;
// the month's unincorporated period changes get it. A snapshot that leaves less than kCloseRowBesidesSnapshot of
// SQLite's length limit is refused ("本月快照 N MB，超過資料庫單筆上限 M MB，無法保存月結") with nothing written.
// Does not commit.
Result<std::int64_t> close_attendance_month(core::Db& db, std::string_view month, std::int64_t account_id);

// {"ok":true,"month":…,"closed":…,"late_punches":N,"history":[…]}: every version of the month, newest first.
Result<std::string> list_period_closes(core::Db& db, std::string_view month);
// Where send_period_snapshot hands a snapshot: its size in bytes first, then its bytes in parts, in order.
struct SnapshotSink {
  std::function<Result<void>(std::size_t size)> begin;
  std::function<Result<void>(std::string_view part)> part;
};
// The parts send_period_snapshot reads and hands on (the last one shorter).
inline constexpr std::size_t kSnapshotPartBytes = std::size_t{1} << 20;
// The stored snapshot text of a close, read from the database in parts twice: once to re-check its digest, then,
// when it matches, to hand it to the sink. A month of any size costs one part of memory, and a missing close
// ("找不到月結快照") or a text whose digest does not match ("月結快照完整性驗證失敗，請保留資料並聯絡管理者") is refused
// before the sink gets anything. The sink's errors are passed on.
Result<void> send_period_snapshot(core::Db& db, std::int64_t close_id, const SnapshotSink& sink);
// The same into one text.
Result<std::string> read_period_snapshot(core::Db& db, std::int64_t close_id);
// Turns the valid close `close_id` into 'reopened' with the trimmed reason (3 to 300 characters). Does not commit.
Result<void> reopen_period_close(core::Db& db, std::int64_t close_id, std::int64_t account_id, std::string_view reason);

// The board text's "total" member read as a page-by-page reader of the board reads it (0 when missing or
// unreadable).
std::uint64_t board_total_of(std::string_view board);
// The board text's "rows" array, from its opening to its matching closing bracket.
Result<std::string_view> board_rows_array(std::string_view board);

// POST /api/attendance/period-close (month), GET /api/attendance/period-close (month),
// GET /api/attendance/period-close/snapshot (id), POST /api/attendance/period-close/reopen (id, reason).
Result<std::optional<web::HttpReply>> handle_period_close(web::RouteCall& call);
Result<std::optional<web::HttpReply>> handle_period_close_list(web::RouteCall& call);
Result<std::optional<web::HttpReply>> handle_period_close_snapshot(web::RouteCall& call);
Result<std::optional<web::HttpReply>> handle_period_close_reopen(web::RouteCall& call);

}  // namespace vorn::attendance
