/*
 * Freezes a finished month into one JSON snapshot with a SHA-256 digest, and lists, serves and
 * reopens such closes. Closing runs from refusals through collecting the board rows to one insert,
 * after which the month's outstanding change records are tied to the new close. Reopening only
 * changes the row's status and notes, so the snapshot stays and the next close gets its own
 * version. Closing and reopening rely on the caller's transaction, which the handlers open and
 * commit together with an audit row. Reading a snapshot back proves the digest before the first
 * byte is handed on.
 */
#include "attendance/month_close.h"

#include <sqlite3.h>

#include <algorithm>
#include <memory>

#include "attendance/dates.h"
#include "attendance/day_board.h"
#include "attendance/period_close.h"
#include "attendance/requests.h"
#include "attendance/roster_model.h"
#include "core/audit.h"
#include "core/json_text.h"
#include "core/parse.h"
#include "core/sha256.h"
#include "core/text.h"
#include "platform/clock.h"
#include "web/form.h"
#include "web/reply.h"

namespace vorn::attendance {

namespace {

using Reply = Result<std::optional<web::HttpReply>>;

// The optional is there for handlers that write their reply themselves: they return it empty, as
// handle_period_close_snapshot does.
Reply msg(std::string_view status, bool ok, std::string_view text) {
  return std::optional<web::HttpReply>(web::json_msg_reply(status, ok, text));
}

Reply json_200(std::string body) {
  return std::optional<web::HttpReply>(web::HttpReply{"200 OK", "application/json", std::move(body)});
}

// False without a session, so a handler that got past this check may dereference call.session.
bool has_system(const web::RouteCall& call) {
  return call.session && web::has_permission(call.session->permissions, "system");
}

// A missing or unreadable id becomes 0, which the insert here does not hand out, since SQLite
// numbers new rows from 1.
std::int64_t id_field(const web::FormFields& f) {
  auto id = core::parse_int<std::int64_t>(web::form_text(f, "id"));
  return id ? *id : 0;
}

// The statuses of a workbench row that still wait for someone and so keep the month open.
bool blocks_close(std::string_view status) {
  return status == "班別待確認" || status == "未打卡" || status == "缺上班卡" || status == "缺下班卡";
}

// Corrections and overtime belong to one work date, but leave is a range and counts when it
// overlaps the month: a request from 30 April to 2 May holds up both April and May.
Result<std::int64_t> pending_requests_in(core::Db& db, std::string_view from, std::string_view to) {
  return TRY(db.query_int(
                 "SELECT (SELECT COUNT(*) FROM attendance_corrections WHERE status='pending' AND work_date BETWEEN "
                 "?1 AND ?2)+(SELECT COUNT(*) FROM attendance_overtime_requests WHERE status='pending' AND "
                 "work_date BETWEEN ?1 AND ?2)+(SELECT COUNT(*) FROM attendance_leave_requests WHERE "
                 "status='pending' AND start_date<=?2 AND end_date>=?1)",
                 from, to))
      .value_or(0);
}

Result<std::vector<std::string>> legacy_shift_texts(core::Db& db) {
  // The ids are collected first and the inner block ends that statement, so no cursor is open
  // while load_shift_row does its own reading.
  std::vector<std::int64_t> ids;
  {
    auto stmt = TRY(db.prepare("SELECT id FROM attendance_shifts ORDER BY id"));
    while (TRY(stmt.step())) ids.push_back(stmt.int64(0));
  }
  std::vector<std::string> out;
  out.reserve(ids.size());
  for (std::int64_t id : ids) out.push_back(TRY(load_shift_row(db, id)));
  return out;
}

// The rows of a month as the board passes them (person by person, each person's dates in turn), copied once into
// blocks in the order they come, with where each date's rows lie, so that the snapshot can be written date by date
// from them. The blocks grow from a mebibyte to 64 MiB: a small site reserves little, and a large one keeps its
// rows in blocks the allocator takes from the system and gives back when they are dropped, before the insert
// needs the memory for SQLite's record of the text.
class MonthRows {
 public:
  explicit MonthRows(std::size_t dates) : dates_(dates) {}

  // The stored views point into the blocks. They stay good as blocks_ grows, because moving a
  // unique_ptr does not move its characters. The date index must be below the number given to the
  // constructor.
  void add(std::size_t date, std::string_view row) {
    // The empty test is needed because block_size_ starts above zero before any block exists;
    // without it a small first row would reach back() on an empty vector.
    if (blocks_.empty() || block_size_ - used_ < row.size()) {
      // Sizes double from 1 MiB to the cap, and a row larger than that gets a block of exactly its
      // own size. After a 100 MiB row the next ordinary block is back at 64 MiB. The free tail of
      // the block before is left unused.
      block_size_ = std::max(std::min(block_size_ * 2, kLargestBlock), row.size());
      // Leaves the characters uninitialised, which saves clearing up to 64 MiB that the rows
      // overwrite anyway.
      blocks_.push_back(std::make_unique_for_overwrite<char[]>(block_size_));
      used_ = 0;
    }
    char* at = blocks_.back().get() + used_;
    std::copy(row.begin(), row.end(), at);
    used_ += row.size();
    dates_[date].emplace_back(at, row.size());
  }

  // Every row, date by date, each date's in the order they came: the parts of write_period_snapshot.
  std::vector<std::string_view> in_date_order() const {
    // Counted first so that the list is allocated once, at its full size.
    std::size_t count = 0;
    for (const auto& date : dates_) count += date.size();
    std::vector<std::string_view> out;
    out.reserve(count);
    for (const auto& date : dates_) out.insert(out.end(), date.begin(), date.end());
    return out;
  }

 private:
  static constexpr std::size_t kLargestBlock = std::size_t{64} << 20;
  std::vector<std::unique_ptr<char[]>> blocks_;
  // Half the size of the first block, since add doubles it before allocating.
  std::size_t block_size_ = std::size_t{1} << 19;
  std::size_t used_ = 0;
  std::vector<std::vector<std::string_view>> dates_;
};

}  // namespace

// Finds the number by scanning the text instead of parsing the whole board: in
// {"total":42,"rows":[ the part after the key is cut at the comma, leaving 42. A missing key or an
// unreadable number gives 0.
std::uint64_t board_total_of(std::string_view board) {
  constexpr std::string_view key = "\"total\":";
  const auto at = board.find(key);
  if (at == std::string_view::npos) return 0;
  std::string_view rest = board.substr(at + key.size());
  if (const auto next = rest.find(key); next != std::string_view::npos) rest = rest.substr(0, next);
  if (const auto comma = rest.find(','); comma != std::string_view::npos) rest = rest.substr(0, comma);
  auto n = core::parse_int<std::uint64_t>(rest);
  return n ? *n : 0;
}

// Returns a view into board, brackets included, so the board's text must outlive the result.
Result<std::string_view> board_rows_array(std::string_view board) {
  const auto at = board.find("\"rows\":[");
  if (at == std::string_view::npos) return fail("月結快照資料格式無效");
  // The key with its quotes and colon is 7 characters long, which puts open on the bracket itself;
  // the loop's first step therefore raises depth to 1.
  const std::size_t open = at + 7;
  std::size_t depth = 0;
  bool in_string = false;
  for (std::size_t i = open; i < board.size(); ++i) {
    const char c = board[i];
    if (in_string) {
      // Skips the escaped character, so that \" does not end the string. Brackets inside strings
      // are not counted at all; otherwise a name containing ] would end the array early.
      if (c == '\\') ++i;
      else if (c == '"') in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[') {
      ++depth;
    } else if (c == ']' && --depth == 0) {
      // Reached when the outermost bracket closes: for [[1],[2]] the depth goes 1, 2, 1, 2, 1, 0.
      // It cannot fall below zero, because the scan starts on an opening bracket and stops here.
      return board.substr(open, i - open + 1);
    }
  }
  return fail("月結快照陣列未結束");
}

// Returns the new close's id. The cheap refusals come before the month's boards are worked out,
// and nothing is written until the text is complete. The insert and the update after it belong
// together, so the caller must hold a transaction.
Result<std::int64_t> close_attendance_month(core::Db& db, std::string_view month, std::int64_t account_id) {
  const MonthBounds bounds = TRY(parse_month_bounds(month));
  // Both sides are YYYY-MM, so text order is time order: during 2024-05 the month 2024-04 passes
  // and 2024-05 is refused. The temporary date string lives until the condition has been
  // evaluated.
  if (month >= std::string_view(today_ymd()).substr(0, 7)) return fail("只能結算已結束的月份；當月資料仍會持續變動");
  const std::string from = format_ymd(bounds.first);
  const std::string to = format_ymd(bounds.last);
  if (const std::int64_t pending = TRY(pending_requests_in(db, from, to)); pending > 0)
    return fail("本月還有 " + std::to_string(pending) + " 件待覆核申請；請先完成覆核再月結");
  // Keeps at most one valid close per month; reopened versions do not match and so do not stand in
  // the way.
  if (TRY(db.query_int("SELECT 1 FROM attendance_period_closes WHERE month=?1 AND status='closed' LIMIT 1", month)))
    return fail("此月份已有有效月結；如需調整請先重開並填寫原因");
  PeriodSnapshot snapshot;
  snapshot.month = std::string(month);
  snapshot.from = from;
  snapshot.to = to;
  // The cut-off and the length of a leave day are stored with the rows, so the snapshot still
  // shows the rules it was made under after the settings change.
  snapshot.day_cutoff = TRY(load_day_cutoff(db));
  snapshot.leave_day_minutes = TRY(load_leave_day_minutes(db));
  // Every date's board, its rows joined per date. A workbench row still waiting for someone stops the close
  // after its date, as a close going date by date would.
  auto rows = std::make_unique<MonthRows>(static_cast<std::size_t>(days_between(bounds.first, bounds.last)) + 1);
  // The callback's true asks for a stop. stopped then holds the index of the date, which is turned
  // back into a date for the message: index 4 in April is 5 April.
  const auto stopped = TRY(for_each_month_board_row(db, bounds.first, bounds.last, "all", true,
                                                    [&](std::size_t date, const DayBoardRowView& row) {
                                                      rows->add(date, row.text);
                                                      return row.workbench && blocks_close(row.status);
                                                    }));
  if (stopped)
    return fail(format_ymd(TRY(add_days(bounds.first, static_cast<int>(*stopped)))) +
                " 仍有班別或缺卡待確認，請處理後再月結");
  snapshot.shifts = TRY(legacy_shift_texts(db));
  // The clock gives microseconds; times 1000 makes them nanoseconds.
  snapshot.closed_at = snapshot_time_text(platform::unix_us() * 1000);
  // in_date_order hands out views into the blocks, so rows may be dropped only once this text has
  // been built.
  const std::string text = write_period_snapshot(snapshot, rows->in_date_order());
  rows.reset();
  // SQLite refuses a value past its length limit with a text of its own (in English), and holds the whole row to
  // the same limit: a month whose row would not fit is refused here, in the system's words, before anything is
  // written.
  if (text.size() > db.longest_value_beside(kCloseRowBesidesSnapshot))
    return fail("本月快照 " + std::to_string(text.size() / 1'000'000 + 1) + " MB，超過資料庫單筆上限 " +
                std::to_string(db.length_limit() / 1'000'000) + " MB，無法保存月結");
  // Taken over exactly the bytes that are bound below. send_period_snapshot hashes the stored
  // value again and refuses it on any difference, so text must not change after this.
  const std::string digest = snapshot_digest(text);
  const std::int64_t version = TRY(next_close_version(db, month));
  {
    // The text is bound as it stands: SQLite's record of the row is then the only other copy of it.
    auto insert = TRY(db.prepare(
        "INSERT INTO attendance_period_closes(month,version,status,snapshot_json,snapshot_sha256,closed_by) "
        "VALUES(?1,?2,'closed',?3,?4,?5)"));
    // Fills the first two parameters; the other three are bound one by one because the text needs
    // bind_unowned. That call makes no copy, so text has to stay alive and unchanged until the
    // statement has run.
    TRY(insert.bind_all(month, version));
    TRY(insert.bind_unowned(3, text));
    TRY(insert.bind(4, digest));
    TRY(insert.bind(5, account_id));
    TRY(insert.run());
  }
  // Has to be read before anything else is inserted on this connection; the handler's audit row,
  // for one, would replace the value.
  const std::int64_t id = db.last_insert_rowid();
  // Claims only records that no close has taken yet, so those tied to an earlier version keep
  // their link.
  TRY(db.run("UPDATE attendance_period_changes SET incorporated_close_id=?1 WHERE month=?2 AND "
             "incorporated_close_id IS NULL",
             id, month));
  return id;
}

// The month goes into the reply unescaped, which is why it is parsed first and a malformed one
// refused.
Result<std::string> list_period_closes(core::Db& db, std::string_view month) {
  TRY(parse_month_bounds(month));
  auto stmt = TRY(db.prepare(
      "SELECT id,version,status,snapshot_sha256,closed_by,closed_at,COALESCE(reopened_by,0),"
      "COALESCE(reopened_at,''),reopen_reason FROM attendance_period_closes WHERE month=?1 ORDER BY version DESC"));
  TRY(stmt.bind_all(month));
  std::string history;
  bool closed = false;
  while (TRY(stmt.step())) {
    const std::string status = stmt.text(2);
    // One closed version is enough for the month to count as closed, whatever the status of the
    // others.
    closed = closed || status == kCloseClosed;
    if (!history.empty()) history += ',';
    // Of the text columns only the reopening reason is typed in by a person, so it alone goes
    // through json_escape.
    history += "{\"id\":" + std::to_string(stmt.int64(0)) + ",\"version\":" + std::to_string(stmt.int64(1)) +
               ",\"status\":\"" + status + "\",\"sha256\":\"" + stmt.text(3) + "\",\"closed_by\":" +
               std::to_string(stmt.int64(4)) + ",\"closed_at\":\"" + stmt.text(5) + "\",\"reopened_by\":" +
               std::to_string(stmt.int64(6)) + ",\"reopened_at\":\"" + stmt.text(7) + "\",\"reopen_reason\":\"" +
               core::json_escape(stmt.text(8)) + "\"}";
  }
  // Change records not yet tied to a close; the next close of the month brings this back to 0.
  const std::int64_t late =
      TRY(db.query_int("SELECT COUNT(*) FROM attendance_period_changes WHERE month=?1 AND incorporated_close_id IS "
                       "NULL",
                       month))
          .value_or(0);
  return "{\"ok\":true,\"month\":\"" + std::string(month) + "\",\"closed\":" + (closed ? "true" : "false") +
         ",\"late_punches\":" + std::to_string(late) + ",\"history\":[" + history + "]}";
}

// Goes through the stored text twice, first to hash it and then to send it, so the sink sees
// nothing of a damaged snapshot. Just one part is held in memory, whatever the size of the month.
Result<void> send_period_snapshot(core::Db& db, std::int64_t close_id, const SnapshotSink& sink) {
  // Both readings see one state of the file: a close committed or reopened meanwhile by another connection shows in
  // neither.
  std::optional<core::Transaction> read;
  // SQLite does not nest BEGIN, so a transaction the caller already has open is used as it is. A
  // deferred one takes no write lock for this reading.
  if (!db.in_transaction()) read.emplace(TRY(core::Transaction::begin(db, core::Transaction::Kind::deferred)));
  const auto digest = TRY(db.query_text("SELECT snapshot_sha256 FROM attendance_period_closes WHERE id=?1", close_id));
  if (!digest) return fail("找不到月結快照");
  const auto value = TRY(core::BlobReader::open(db, "attendance_period_closes", "snapshot_json", close_id));
  const std::size_t size = value.size();
  // The buffer is no larger than the value. An empty value gives an empty buffer, but the loop
  // below then does not start, so its step of 0 cannot run forever.
  std::string part(std::min(size, kSnapshotPartBytes), '\0');
  auto each_part = [&](const std::function<Result<void>(std::string_view)>& use) -> Result<void> {
    for (std::size_t at = 0; at < size; at += part.size()) {
      // The last part may be shorter: with parts of 4 bytes and a size of 10 the reads are 4, 4
      // and 2.
      const std::size_t n = std::min(part.size(), size - at);
      TRY(value.read(at, std::span(part.data(), n)));
      TRY(use(std::string_view(part.data(), n)));
    }
    return {};
  };
  core::Sha256Stream hash;
  TRY(each_part([&](std::string_view bytes) -> Result<void> {
    hash.update(bytes);
    return {};
  }));
  if (hash.hex() != *digest) return fail("月結快照完整性驗證失敗，請保留資料並聯絡管理者");
  // Called only after the digest matched. From here a failure can come from the second reading or
  // from the sink itself, when part of the text may already be out.
  TRY(sink.begin(size));
  return each_part(sink.part);
}

// Collects the checked parts into one string, reserved at full size up front. On a failure the
// error is returned and the partial text is dropped.
Result<std::string> read_period_snapshot(core::Db& db, std::int64_t close_id) {
  std::string text;
  TRY(send_period_snapshot(db, close_id,
                           SnapshotSink{[&](std::size_t size) -> Result<void> {
                                          text.reserve(size);
                                          return {};
                                        },
                                        [&](std::string_view part) -> Result<void> {
                                          text += part;
                                          return {};
                                        }}));
  return text;
}

Result<void> reopen_period_close(core::Db& db, std::int64_t close_id, std::int64_t account_id,
                                 std::string_view reason) {
  const std::string_view trimmed = core::trim_unicode_space(reason);
  // Counts characters, not bytes: 改班表 is nine bytes in UTF-8 but three characters, and so just
  // long enough. Surrounding space is removed first and does not help to reach the minimum.
  const std::size_t length = core::utf8_char_count(trimmed);
  if (length < 3 || length > 300) return fail("重開原因需填 3 至 300 個字");
  // The status condition makes test and change one statement, so a second reopening of the same
  // close alters no row and cannot overwrite who reopened it or why.
  const int changed = TRY(db.run(
      "UPDATE attendance_period_closes SET status='reopened',reopened_by=?2,reopened_at=datetime('now','localtime'),"
      "reopen_reason=?3 WHERE id=?1 AND status='closed'",
      close_id, account_id, trimmed));
  if (changed == 0) return fail("找不到有效月結，或此版本已重開");
  return {};
}

// The commit comes last, so a failed audit row also means that no close is kept. Without a session
// the close is recorded under account 0.
Reply handle_period_close(web::RouteCall& call) {
  const std::string month = web::form_text(web::parse_form_fields(call.request.body_text), "month");
  const std::int64_t account = call.session ? call.session->id : 0;
  auto tx = core::Transaction::begin(call.db);
  if (!tx) return msg("400 Bad Request", false, tx.error().message);
  auto id = close_attendance_month(call.db, month, account);
  if (!id) return msg("400 Bad Request", false, id.error().message);
  if (auto audit = core::write_audit(call.db, account, "attendance_period_close",
                                     "month=" + month + ";close_id=" + std::to_string(*id), "closed");
      !audit)
    return msg("400 Bad Request", false, audit.error().message);
  if (auto done = tx->commit(); !done) return msg("400 Bad Request", false, done.error().message);
  return json_200("{\"ok\":true,\"id\":" + std::to_string(*id) + ",\"msg\":\"" + month +
                  " 月結完成；快照已鎖定並保存規則與出勤明細。\"}");
}

Reply handle_period_close_list(web::RouteCall& call) {
  const web::FormFields f = web::parse_form_fields(call.request.query);
  auto list = list_period_closes(call.db, web::form_text(f, "month"));
  if (!list) return msg("400 Bad Request", false, list.error().message);
  return json_200(std::move(*list));
}

Reply handle_period_close_snapshot(web::RouteCall& call) {
  // The reply is written here, its head once the text proved whole and its body part by part; a refusal before
  // that is an ordinary reply, a failure after it can only end the connection.
  bool started = false;
  auto sent = send_period_snapshot(
      call.db, id_field(web::parse_form_fields(call.request.query)),
      SnapshotSink{[&](std::size_t size) -> Result<void> {
                     // Set before the write, because a head that failed halfway may already have
                     // sent bytes, and a second reply must not follow them. The length can be
                     // announced here since begin receives the full size.
                     started = true;
                     return call.writer("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                                        std::to_string(size) + "\r\n" + std::string(web::fixed_reply_headers()) +
                                        "\r\n");
                   },
                   [&](std::string_view part) { return call.writer(part); }});
  if (!sent && !started) return msg("400 Bad Request", false, sent.error().message);
  // The announced length can no longer be met, so the error goes up to the caller instead of
  // becoming a reply.
  if (!sent) return std::unexpected(sent.error());
  return std::optional<web::HttpReply>();
}

Reply handle_period_close_reopen(web::RouteCall& call) {
  // Asked before anything is read from the form or the database; it also guarantees the session
  // used for the account id below.
  if (!has_system(call)) return msg("403 Forbidden", false, "只有系統管理者可以重開已結算月份");
  const web::FormFields f = web::parse_form_fields(call.request.body_text);
  const std::int64_t id = id_field(f);
  const std::string reason = web::form_text(f, "reason");
  auto tx = core::Transaction::begin(call.db);
  if (!tx) return msg("400 Bad Request", false, tx.error().message);
  auto done = reopen_period_close(call.db, id, call.session->id, reason);
  // done carries the first error through the steps: the audit row is written only after a
  // successful reopening, and the commit runs only when both went through.
  if (done)
    if (auto audit = core::write_audit(call.db, call.session->id, "attendance_period_reopen",
                                       "close_id=" + std::to_string(id) + ";reason=" + reason, "reopened");
        !audit)
      done = std::unexpected(audit.error());
  if (done) done = tx->commit();
  if (!done) return msg("400 Bad Request", false, done.error().message);
  return msg("200 OK", true, "月份已重開；所有變更仍會留在既有申請與操作稽核中。重新結算會建立新版本並保留舊快照。");
}

}  // namespace vorn::attendance
