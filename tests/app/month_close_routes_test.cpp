// The month close over real HTTP with the program's route table: the close refused and granted in sequence, the
// stored snapshot checked outside the program, reopen and close again as version 2, the frozen day board, and
// the month report and leave list beside it. Punches go in through insert_punch, as collection stores them.
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <sqlite3.h>

#include <fstream>

#include "../auth/auth_server.h"
#include "local_time.h"
#include "attendance/day_board.h"
#include "attendance/month_close.h"
#include "attendance/month_report.h"
#include "attendance/period_close.h"
#include "attendance/roster_model.h"
#include "attendance/workbench_records.h"
#include "events/punches.h"
#include "platform/clock.h"
#include "support/db_fixture.h"
#include "support/file_bytes.h"
#include "support/temp_dir.h"
#include "outside_sha256.h"
#include "sqlite3_program.h"

namespace vorn::app {
namespace {

using auth::test::AuthServer;
using auth::test::Caller;
using auth::test::json_of;
using auth::test::make_caller;
using nlohmann::json;

using test::taipei_ms;

// The standard output of a shell command.
class MonthClose : public ::testing::Test {
 protected:
  // Gtest builds the members before it calls SetUp, so server, db and both callers exist before
  // the clock is pinned. On 15 June 2024 May is the latest month that has ended and June is the
  // current one, which the close refuses.
  void SetUp() override {
    platform::set_clock(&clock_);
    clock_.set_unix_ms(taipei_ms(2024, 6, 15, 10, 0));
  }
  // The platform holds a plain pointer to clock_. As the last member, clock_ is destroyed first,
  // so the pointer has to be taken back here, before the server goes down.
  void TearDown() override { platform::set_clock(nullptr); }
  void exec(const std::string& sql) { ASSERT_TRUE(db.exec(sql)) << sql; }
  // The name is placed into the SQL as it is, so it must not hold a single quote; a double quote
  // is fine. The identity row is added only if the number has none yet, so the helper works
  // whether or not one exists after the first insert.
  void add_person(int no, const std::string& name) {
    exec(fmt::format("INSERT INTO users(user_no,name) VALUES({},'{}')", no, name));
    exec(fmt::format("INSERT INTO person_identity(user_no) SELECT {0} WHERE NOT EXISTS(SELECT 1 FROM "
                     "person_identity WHERE user_no={0})",
                     no));
  }
  // The person must have been added first: the insert selects from person_identity and stores
  // nothing for an unknown number, without an error.
  void publish_day(int no, const std::string& date) {
    // Times are minutes after midnight: 480 is 08:00 and 1020 is 17:00. The payload below is
    // written by the program's own writer, so the tests do not keep a second copy of its format.
    attendance::Shift day{"日班", {{480, 1020}}, {}, 0, 0, 0, 120, 2, {}, "blue"};
    exec(fmt::format("INSERT INTO attendance_wb_published(person_id,work_date,payload,reason,created_by) SELECT id,"
                     "'{}','{}','',1 FROM person_identity WHERE user_no={}",
                     date, attendance::write_arrangement_json(attendance::Arrangement{"work", {day}, ""}), no));
  }
  // Both a successful call and a true result are required, so a punch that was not taken in fails
  // here and not in a later count.
  void punch(int no, const char* date, const char* time) {
    ASSERT_TRUE(events::insert_punch(db, no, date, time, "live").value());
  }
  vorn::test::HttpResponse post(const std::string& target, const std::string& form, const Caller& as) {
    return server.post(target, form, as.headers(true));
  }
  vorn::test::HttpResponse get(const std::string& target, const Caller& as) {
    return server.get(target, as.headers(false));
  }
  // An answer without "msg" gives an empty string, so a comparison with an expected refusal fails
  // plainly instead of throwing.
  static std::string msg_of(const vorn::test::HttpResponse& r) { return json_of(r).value("msg", ""); }

  // The order of these members matters: db comes from server, and both callers are created through
  // db.
  AuthServer server;
  core::Db db = server.db();
  // The two callers differ by the system permission: staff may close a month, but only admin can
  // reopen one.
  Caller staff = make_caller(db, "staff", "attendance");
  Caller admin = make_caller(db, "admin", "system,attendance");
  platform::ManualClock clock_;
};

TEST_F(MonthClose, CloseListReopenAndCloseAgain) {
  add_person(12, "Wang");
  publish_day(12, "2024-05-06");
  punch(12, "2024-05-06", "08:00");
  punch(12, "2024-05-06", "17:00");
  // Shift 1 runs from 09:00 (540) to 18:00 (1080). Nobody is assigned to it; it is here to be
  // found among the stored rules.
  exec("INSERT INTO attendance_shifts(id,name,start_minute,end_minute,late_grace,early_grace) VALUES"
       "(1,'早班',540,1080,0,0)");
  // A change left by an earlier close keeps that close's id.
  exec("INSERT INTO attendance_period_changes(month,user_no,punch_date,punch_time,incorporated_close_id) VALUES"
       "('2024-05',12,'2024-05-07','09:00',77)");

  auto r = post("/api/attendance/period-close", "month=2024-06", staff);
  EXPECT_EQ(r.status, "400 Bad Request");
  EXPECT_EQ(msg_of(r), "只能結算已結束的月份；當月資料仍會持續變動");
  EXPECT_EQ(msg_of(post("/api/attendance/period-close", "", staff)), "月份格式無效，請使用 YYYY-MM");
  // The request starts in April and reaches only 1 May, so it shows that an overlap of one day is
  // enough to hold up the close. Once it is rejected below, it no longer counts.
  exec("INSERT INTO attendance_leave_requests(id,user_no,start_date,end_date,leave_type,reason,status,requested_by) "
       "VALUES(1,12,'2024-04-30','2024-05-01','sick','r','pending',1)");
  EXPECT_EQ(msg_of(post("/api/attendance/period-close", "month=2024-05", staff)),
            "本月還有 1 件待覆核申請；請先完成覆核再月結");
  exec("UPDATE attendance_leave_requests SET status='rejected'");

  // The board is taken while the month is still open, so the later comparison sets the snapshot
  // against the live reading and not against a board served from the snapshot itself.
  const std::string open_board =
      attendance::day_board_with_options(db, "2024-05-06", "", "all", 1, std::nullopt, true).value();
  r = post("/api/attendance/period-close", "month=2024-05", staff);
  ASSERT_EQ(r.status, "200 OK") << r.body;
  const std::int64_t v1 = json_of(r).at("id").get<std::int64_t>();
  EXPECT_EQ(r.body, fmt::format(R"({{"ok":true,"id":{},"msg":"2024-05 月結完成；快照已鎖定並保存規則與出勤明細。"}})", v1));
  EXPECT_EQ(db.query_text("SELECT target FROM auth_audit WHERE action='attendance_period_close'").value().value_or(""),
            fmt::format("month=2024-05;close_id={}", v1));

  // The snapshot: schema, range, rules and one board row per person and date.
  r = get(fmt::format("/api/attendance/period-close/snapshot?id={}", v1), staff);
  ASSERT_EQ(r.status, "200 OK") << r.body;
  // The download is the stored text itself. Parsing it and writing it again could change the
  // bytes, and the digest would no longer match.
  EXPECT_EQ(r.body, db.query_text("SELECT snapshot_json FROM attendance_period_closes WHERE id=?1", v1).value());
  const std::string snapshot_text = r.body;
  const json snap = json_of(r);
  EXPECT_EQ(snap.at("schema"), 2);
  EXPECT_EQ(snap.at("month"), "2024-05");
  EXPECT_EQ(snap.at("range"), json({{"from", "2024-05-01"}, {"to", "2024-05-31"}}));
  EXPECT_EQ(snap.at("rules").at("day_cutoff"), "03:59");
  EXPECT_EQ(snap.at("rules").at("leave_day_minutes"), 480);
  EXPECT_EQ(snap.at("rules").at("record_mode"), "direction_or_first_last");
  EXPECT_EQ(snap.at("rules").at("shifts"), json::array({json::parse(attendance::load_shift_row(db, 1).value())}));
  EXPECT_NE(r.body.find(R"("closed_at":"2024-06-15T10:00:00+08:00")"), std::string::npos);
  // One person times the 31 days of May. Index 5 is therefore 6 May, the published day with two
  // punches.
  ASSERT_EQ(snap.at("daily_rows").size(), 31u);
  EXPECT_EQ(snap.at("daily_rows").at(0).at("date"), "2024-05-01");
  EXPECT_EQ(snap.at("daily_rows").at(5).at("status"), "已打卡");
  EXPECT_EQ(snap.at("daily_rows").at(5).at("engine"), "workbench_v1");
  // Each row is the open board's text byte for byte.
  const std::string_view row6 = attendance::board_rows_array(open_board).value();
  // Taking off the first and last character removes the array's brackets, so the row can be found
  // inside the longer array. row6 is a view into open_board, which has to stay alive and unchanged
  // until here.
  EXPECT_NE(r.body.find(row6.substr(1, row6.size() - 2)), std::string::npos);

  EXPECT_EQ(msg_of(post("/api/attendance/period-close", "month=2024-05", staff)),
            "此月份已有有效月結；如需調整請先重開並填寫原因");
  // The day board shows the month frozen.
  EXPECT_TRUE(json_of(get("/api/attendance/day?date=2024-05-06", staff)).at("period_closed").get<bool>());

  // A punch stored after the close is a late punch until the next close takes it in.
  punch(12, "2024-05-08", "09:00");
  // The punch of 8 May did not alter the closed snapshot; it is only counted as late, and the
  // month stays closed.
  json list = json_of(get("/api/attendance/period-close?month=2024-05", staff));
  EXPECT_TRUE(list.at("closed").get<bool>());
  EXPECT_EQ(list.at("late_punches"), 1);
  ASSERT_EQ(list.at("history").size(), 1u);
  EXPECT_EQ(list.at("history").at(0).at("sha256"), attendance::snapshot_digest(snapshot_text));
  // Zero marks a version that has not been reopened.
  EXPECT_EQ(list.at("history").at(0).at("reopened_by"), 0);

  // Reopen: system only, a reason of 3 to 300 characters, once per version.
  const std::string id1 = std::to_string(v1);
  // The reason "abc" would be long enough, so the refusal can come only from the missing
  // permission.
  r = post("/api/attendance/period-close/reopen", "id=" + id1 + "&reason=abc", staff);
  EXPECT_EQ(r.status, "403 Forbidden");
  EXPECT_EQ(msg_of(r), "只有系統管理者可以重開已結算月份");
  // Spaces at both ends do not count: the second reason is six characters as sent, but two after
  // trimming.
  for (const char* reason : {"ab", "%20%20ab%20%20", ""})
    EXPECT_EQ(msg_of(post("/api/attendance/period-close/reopen", "id=" + id1 + "&reason=" + reason, admin)),
              "重開原因需填 3 至 300 個字")
        << reason;
  // The limit counts characters, not bytes. Each character here is three bytes in UTF-8 and nine
  // characters once percent-encoded, so 301 of them are one too many, and substr(9) below drops
  // exactly one to reach the accepted 300.
  std::string long_reason;
  for (int i = 0; i < 301; ++i) long_reason += "%E5%AD%97";  // 字
  EXPECT_EQ(msg_of(post("/api/attendance/period-close/reopen", "id=" + id1 + "&reason=" + long_reason, admin)),
            "重開原因需填 3 至 300 個字");
  EXPECT_EQ(msg_of(post("/api/attendance/period-close/reopen", "id=999&reason=abc", admin)),
            "找不到有效月結，或此版本已重開");
  r = post("/api/attendance/period-close/reopen", "id=" + id1 + "&reason=" + long_reason.substr(9), admin);
  ASSERT_EQ(r.status, "200 OK") << r.body;
  EXPECT_EQ(msg_of(r), "月份已重開；所有變更仍會留在既有申請與操作稽核中。重新結算會建立新版本並保留舊快照。");
  EXPECT_EQ(msg_of(post("/api/attendance/period-close/reopen", "id=" + id1 + "&reason=abc", admin)),
            "找不到有效月結，或此版本已重開");
  EXPECT_FALSE(json_of(get("/api/attendance/day?date=2024-05-06", staff)).at("period_closed").get<bool>());

  // Closing again adds a row with a new id and version 2; the first version stays beside it.
  r = post("/api/attendance/period-close", "month=2024-05", staff);
  ASSERT_EQ(r.status, "200 OK") << r.body;
  const std::int64_t v2 = json_of(r).at("id").get<std::int64_t>();
  EXPECT_EQ(db.query_int("SELECT version FROM attendance_period_closes WHERE id=?1", v2).value(), 2);
  // The three counts show who took in which change: the row marked 77 keeps its mark, the first
  // close took none because the punch came after it, and the second close took the punch of 8 May.
  EXPECT_EQ(db.query_int("SELECT COUNT(*) FROM attendance_period_changes WHERE incorporated_close_id=77").value(), 1);
  EXPECT_EQ(db.query_int("SELECT COUNT(*) FROM attendance_period_changes WHERE incorporated_close_id=?1", v1).value(), 0);
  EXPECT_EQ(db.query_int("SELECT COUNT(*) FROM attendance_period_changes WHERE incorporated_close_id=?1", v2).value(), 1);

  // A reason with a quote and a newline comes back escaped in the history; the audit keeps it as sent.
  r = post("/api/attendance/period-close/reopen", fmt::format("id={}&reason=%E6%94%B9%22x%0Ay", v2), admin);
  ASSERT_EQ(r.status, "200 OK") << r.body;
  r = get("/api/attendance/period-close?month=2024-05", staff);
  EXPECT_NE(r.body.find(R"("reopen_reason":"改\"x\u000ay")"), std::string::npos) << r.body;
  list = json_of(r);
  EXPECT_FALSE(list.at("closed").get<bool>());
  // The late punch belongs to version 2 now, so reopening that version does not bring it back as
  // late.
  EXPECT_EQ(list.at("late_punches"), 0);
  ASSERT_EQ(list.at("history").size(), 2u);
  // The history runs from the newest version to the oldest.
  EXPECT_EQ(list.at("history").at(0).at("version"), 2);
  EXPECT_EQ(list.at("history").at(0).at("reopened_by"), admin.id);
  // Here size counts bytes: the 300 characters accepted earlier take three bytes each, 900 in all,
  // so the long reason was not cut.
  EXPECT_EQ(list.at("history").at(1).at("reopen_reason").get<std::string>().size(), 300u * 3);
  // With the newest entry first, the one value read is the second reopening. Its target holds the
  // quote and a real newline, unlike the escaped form in the answer.
  EXPECT_EQ(db.query_text("SELECT target FROM auth_audit WHERE action='attendance_period_reopen' ORDER BY id DESC")
                .value()
                .value_or(""),
            fmt::format("close_id={};reason=改\"x\ny", v2));
  EXPECT_EQ(msg_of(get("/api/attendance/period-close?month=2024-13", staff)), "月份格式無效，請使用 YYYY-MM");
}

TEST_F(MonthClose, TheStoredDigestHoldsOutsideTheProgramAndAChangedCharacterIsRefused) {
  add_person(12, "Wang");
  punch(12, "2024-05-06", "08:00");
  auto r = post("/api/attendance/period-close", "month=2024-05", staff);
  ASSERT_EQ(r.status, "200 OK") << r.body;
  const std::int64_t id = json_of(r).at("id").get<std::int64_t>();
  // The stored bytes as the sqlite3 program writes them out, hashed apart from the program's own code.
  vorn::test::TempDir dir;
  const std::string out = dir.file("snapshot.json");
  // writefile is a function of the sqlite3 shell, not of the library. The cast to a blob makes it
  // write the stored bytes without treating them as text.
  sqlite3_answer(platform::utf8_path(server.db_path()),
                 fmt::format("SELECT writefile('{}',CAST(snapshot_json AS BLOB)) FROM attendance_period_closes "
                             "WHERE id={}",
                             out, id));
  EXPECT_EQ(sha256_hex(vorn::test::read_bytes(platform::utf8_path(out))),
            db.query_text("SELECT snapshot_sha256 FROM attendance_period_closes WHERE id=?1", id).value());

  // One digit changes and the text stays valid JSON of the same length, so the digest is what
  // reveals it.
  exec("UPDATE attendance_period_closes SET snapshot_json=replace(snapshot_json,'\"schema\":2','\"schema\":3')");
  r = get(fmt::format("/api/attendance/period-close/snapshot?id={}", id), staff);
  EXPECT_EQ(r.status, "400 Bad Request");
  EXPECT_EQ(msg_of(r), "月結快照完整性驗證失敗，請保留資料並聯絡管理者");
  // The day board of a closed month depends on the same snapshot. It has to fail too, and must not
  // fall back to live rows without a word.
  const json board = json_of(get("/api/attendance/day?date=2024-05-06", staff));
  EXPECT_FALSE(board.at("ok").get<bool>()) << board.dump();
  // An id that is not a number gets the same answer as one that does not exist.
  EXPECT_EQ(msg_of(get("/api/attendance/period-close/snapshot?id=x", staff)), "找不到月結快照");
}

// The download reads the stored value in parts: a text of several parts (and one of exactly two) arrives byte for
// byte with its length in the head, and a character changed past the first part, where the digest check only
// gets after reading a whole part, is still refused before any byte of the text is sent.
TEST_F(MonthClose, ASnapshotOfSeveralPartsDownloadsWholeAndAChangeInALaterPartIsRefusedBeforeSending) {
  add_person(12, "Wang");
  punch(12, "2024-05-06", "08:00");
  auto r = post("/api/attendance/period-close", "month=2024-05", staff);
  ASSERT_EQ(r.status, "200 OK") << r.body;
  const std::int64_t id = json_of(r).at("id").get<std::int64_t>();
  const std::string stored =
      db.query_text("SELECT snapshot_json FROM attendance_period_closes WHERE id=?1", id).value().value_or("");
  // The first size ends exactly on a part boundary, where one read too many or too few would show.
  // The second leaves a third part of only 17 bytes.
  for (const std::size_t size : {2 * attendance::kSnapshotPartBytes, 2 * attendance::kSnapshotPartBytes + 17}) {
    SCOPED_TRACE(size);
    // The closed text padded with rows of its own up to the size, stored with its digest.
    std::string text = stored.substr(0, stored.size() - 2);
    // The row starts with a comma because it follows the rows already there. Its note holds a
    // character of three bytes, so bytes and characters differ throughout the padding.
    const std::string row = ",{\"engine\":\"workbench_v1\",\"note\":\"長\"}";
    while (text.size() + row.size() + 2 <= size) text += row;
    // Spaces between JSON values are allowed, so they can fill what is too short for another row.
    // For a size of 100 with 90 bytes so far, 8 spaces and the two closing characters give exactly
    // 100.
    text += std::string(size - 2 - text.size(), ' ');
    text += "]}";
    ASSERT_EQ(text.size(), size);
    // The digest is renewed with the text, so the larger size is the only thing being tried. On
    // the second pass this also replaces the altered text left by the first.
    ASSERT_TRUE(db.run("UPDATE attendance_period_closes SET snapshot_json=?2,snapshot_sha256=?3 WHERE id=?1", id,
                       text, attendance::snapshot_digest(text)));
    r = get(fmt::format("/api/attendance/period-close/snapshot?id={}", id), staff);
    EXPECT_EQ(r.status, "200 OK");
    EXPECT_EQ(r.header("content-length").value_or(""), std::to_string(size));
    // EXPECT_TRUE on the comparison keeps a failure readable; EXPECT_EQ would print both long
    // texts.
    EXPECT_TRUE(r.body == text) << "the downloaded text differs from the stored one";
    EXPECT_TRUE(attendance::read_period_snapshot(db, id).value() == text);

    // One character of the second part changed, the digest left as it was.
    exec(fmt::format("UPDATE attendance_period_closes SET snapshot_json=substr(snapshot_json,1,{0})||'X'||"
                     "substr(snapshot_json,{1}) WHERE id={2}",
                     attendance::kSnapshotPartBytes + 5, attendance::kSnapshotPartBytes + 7, id));
    // SQLite's substr counts characters, so the statement above replaced character
    // kSnapshotPartBytes + 6 and kept the length. Characters of several bytes only push that place
    // further on, so it stays past the first part.
    r = get(fmt::format("/api/attendance/period-close/snapshot?id={}", id), staff);
    EXPECT_EQ(r.status, "400 Bad Request");
    // The whole body is compared, so even a fragment of the snapshot in front of the error would
    // fail the test.
    EXPECT_EQ(r.body, R"({"ok":false,"msg":"月結快照完整性驗證失敗，請保留資料並聯絡管理者"})");
    EXPECT_EQ(attendance::read_period_snapshot(db, id).error().message,
              "月結快照完整性驗證失敗，請保留資料並聯絡管理者");
  }
  EXPECT_EQ(attendance::read_period_snapshot(db, id + 1).error().message, "找不到月結快照");
}

TEST_F(MonthClose, ASnapshotPastTheDatabasesValueLimitIsRefusedInChineseAndNothingIsStored) {
  add_person(1, "Amy");
  publish_day(1, "2024-03-05");
  punch(1, "2024-03-05", "08:00:00");
  punch(1, "2024-03-05", "17:00:00");
  // The connection's limit lowered below this month's text stands in for a month of a very large site.
  sqlite3_limit(db.raw(), SQLITE_LIMIT_LENGTH, 2'000);
  // A limit set through sqlite3_limit belongs to one connection, so the close is called on db
  // directly and not over HTTP.
  auto closed = attendance::close_attendance_month(db, "2024-03", staff.id);
  ASSERT_FALSE(closed);
  // The message rounds the text up and the limit down: a text of a few thousand bytes reads as 1
  // MB and the 2,000 bytes allowed read as 0 MB, so the two figures cannot look equal.
  EXPECT_TRUE(closed.error().message.starts_with("本月快照 1 MB，超過資料庫單筆上限 0 MB")) << closed.error().message;
  // The fallback of -1 keeps a failed query from passing as an empty table.
  EXPECT_EQ(db.query_int("SELECT count(*) FROM attendance_period_closes").value().value_or(-1), 0);
}

TEST_F(MonthClose, PagesBlockingRowsAndAnEmptyMonth) {
  // A month without people and shifts stores empty arrays.
  ASSERT_EQ(post("/api/attendance/period-close", "month=2023-02", staff).status, "200 OK");
  // The snapshots of this test are read by fixed ids, which works because successful closes are
  // numbered 1, 2 and 3 in a new database. The refused close of March stores no row and uses up no
  // number.
  auto snap = json::parse(attendance::read_period_snapshot(db, 1).value());
  EXPECT_EQ(snap.at("daily_rows"), json::array());
  EXPECT_EQ(snap.at("rules").at("shifts"), json::array());

  // A workbench day without punches waits for someone; a roster day without punches does not.
  add_person(1, "Amy");
  add_person(2, "Bob");
  publish_day(1, "2024-03-05");
  // Bob's roster puts shift 1 on each of the seven weekdays from 1 January, so he is expected to
  // work daily and never punches in March or April.
  exec("INSERT INTO attendance_shifts(id,name,start_minute,end_minute,late_grace,early_grace) VALUES"
       "(1,'早班',540,1080,0,0);"
       "INSERT INTO attendance_rosters(id,name) VALUES(1,'週班');"
       "INSERT INTO attendance_roster_days(roster_id,weekday,workday_shift_id,holiday_mode,holiday_shift_id) VALUES"
       "(1,0,1,'same',NULL),(1,1,1,'same',NULL),(1,2,1,'same',NULL),(1,3,1,'same',NULL),(1,4,1,'same',NULL),"
       "(1,5,1,'same',NULL),(1,6,1,'same',NULL);"
       "INSERT INTO attendance_assignments(person_id,roster_id,starts_on) SELECT id,1,'2024-01-01' FROM "
       "person_identity WHERE user_no=2");
  // Bob's days of 1 to 4 March have no punches either, yet the refusal names 5 March, Amy's
  // workbench day. Roster days without punches therefore did not hold up the close.
  EXPECT_EQ(msg_of(post("/api/attendance/period-close", "month=2024-03", staff)),
            "2024-03-05 仍有班別或缺卡待確認，請處理後再月結");
  ASSERT_EQ(post("/api/attendance/period-close", "month=2024-04", staff).status, "200 OK");
  snap = json::parse(attendance::read_period_snapshot(db, 2).value());
  // Two people times the 30 days of April. Rows are ordered by date first and by person within a
  // date, so index 1 is Bob on 1 April.
  ASSERT_EQ(snap.at("daily_rows").size(), 60u);
  const json& bob = snap.at("daily_rows").at(1);
  EXPECT_EQ(bob.at("user_no"), 2);
  // A row of the roster model carries no engine key; rows of the workbench are marked
  // "workbench_v1".
  EXPECT_FALSE(bob.contains("engine"));
  EXPECT_EQ(bob.at("status"), "未打卡") << bob.dump();

  // A date of 250 board rows reaches daily_rows as three pages in order (people with a trace on that date).
  exec("UPDATE users SET employment_status='inactive'; DELETE FROM attendance_assignments");
  // Numbers 100 to 347 are 248 people, and the two punches after the loop add Amy and Bob to make
  // 250. All are inactive, so they appear only on the date where they left a punch.
  for (int no = 100; no < 348; ++no) {
    add_person(no, fmt::format("P{}", no));
    exec(fmt::format("UPDATE users SET employment_status='inactive' WHERE user_no={}", no));
    punch(no, "2024-02-10", "09:00");
  }
  punch(1, "2024-02-10", "09:00");
  punch(2, "2024-02-10", "09:00");
  const json board = json::parse(
      attendance::day_board_with_options(db, "2024-02-10", "", "all", 1, std::nullopt, true).value());
  ASSERT_EQ(board.at("total"), 250);
  ASSERT_EQ(post("/api/attendance/period-close", "month=2024-02", staff).status, "200 OK");
  snap = json::parse(attendance::read_period_snapshot(db, 3).value());
  std::vector<json> expected;
  // 250 rows come as pages of 100, 100 and 50.
  for (int page = 1; page <= 3; ++page) {
    const json b = json::parse(
        attendance::day_board_with_options(db, "2024-02-10", "", "all", page, std::nullopt, true).value());
    for (const json& row : b.at("rows")) expected.push_back(row);
  }
  ASSERT_EQ(expected.size(), 250u);
  // February has 29 days but the snapshot has just these 250 rows, so the other dates added none.
  ASSERT_EQ(snap.at("daily_rows").size(), 250u);
  EXPECT_EQ(snap.at("daily_rows"), json(expected));
}

TEST_F(MonthClose, TheRefusalIsTheFirstThatADateByDateCloseMeets) {
  // Two people per month, Amy before Bob on every board: a workbench day without punches blocks its date, an
  // approved overtime with an unreadable time fails the evaluation of its day. The close refuses with the first
  // of them in date order, an evaluation error of a date before the date's blocking rows, and of two errors on
  // one date the one of the earlier board row.
  struct Event {
    int day;
    const char* kind;  // "block", "start" (unreadable overtime start) or "end" (unreadable overtime end)
  };
  // Each case is one month with one event for Amy and one for Bob, and the refusal that has to win
  // between them.
  struct Case {
    const char* month;
    Event amy, bob;
    std::string refusal;
  };
  // In the first case Bob's 5 January beats Amy's 10 January, because the date counts before the
  // board order. In the second both fall on 5 November, and Bob's error wins over Amy's blocking
  // row. In the fifth both are errors on 6 August, and Amy's wins because her row comes first.
  const Case cases[] = {
      {"2024-01", {10, "block"}, {5, "block"}, "2024-01-05 仍有班別或缺卡待確認，請處理後再月結"},
      {"2023-11", {5, "block"}, {5, "start"}, "加班開始時間格式無效"},
      {"2023-10", {7, "start"}, {5, "block"}, "2023-10-05 仍有班別或缺卡待確認，請處理後再月結"},
      {"2023-09", {7, "start"}, {6, "end"}, "加班結束時間格式無效"},
      {"2023-08", {6, "start"}, {6, "end"}, "加班開始時間格式無效"},
      {"2023-07", {6, "block"}, {7, "end"}, "2023-07-06 仍有班別或缺卡待確認，請處理後再月結"},
      {"2023-06", {6, "end"}, {6, "block"}, "加班結束時間格式無效"},
  };
  // The number runs on through all cases, so Amy gets 11, 13 and so on and Bob the next one up.
  // That keeps her before him on each board and gives each month people of its own.
  int no = 10;
  for (const Case& c : cases) {
    for (const auto& [name, event] : {std::pair{"Amy", c.amy}, std::pair{"Bob", c.bob}}) {
      ++no;
      add_person(no, fmt::format("{}{}", name, no));
      const std::string date = fmt::format("{}-{:02}", c.month, event.day);
      publish_day(no, date);
      // A published day without punches already blocks, so nothing more is needed. People with an
      // unreadable overtime have such a day as well, so their error has to be met before their own
      // row blocks.
      if (std::string_view(event.kind) == "block") continue;
      const bool start = std::string_view(event.kind) == "start";
      // Only one of the two times is unreadable and the other is well formed, so the message tells
      // which one failed.
      exec(fmt::format("INSERT INTO attendance_overtime_requests(user_no,work_date,start_time,end_time,reason,status,"
                       "requested_by) VALUES({},'{}','{}','{}','x','approved',1)",
                       no, date, start ? "8點" : "18:00", start ? "20:00" : "20點"));
    }
  }
  for (const Case& c : cases)
    EXPECT_EQ(msg_of(post("/api/attendance/period-close", std::string("month=") + c.month, staff)), c.refusal)
        << c.month;
  // Seven refusals and not one stored row: a refused close leaves nothing behind.
  EXPECT_EQ(db.query_int("SELECT COUNT(*) FROM attendance_period_closes").value(), 0);
}

// The daily rows as a page-by-page reader of the board gets them: page 1 for the total, then every page's rows.
std::vector<std::string> page_by_page_rows(core::Db& db, const std::string& month, int days) {
  std::vector<std::string> rows;
  for (int d = 1; d <= days; ++d) {
    const std::string date = fmt::format("{}-{:02}", month, d);
    std::string board = attendance::day_board_with_options(db, date, "", "all", 1, std::nullopt, true).value();
    const std::uint64_t total = attendance::board_total_of(board);
    // Rounded up to whole pages of 100: 113 rows give 2 pages and 250 give 3. An empty date gives
    // 0, which is raised to 1.
    const std::uint64_t pages = std::max<std::uint64_t>(1, (total + 99) / 100);
    for (std::uint64_t page = 1; page <= pages; ++page) {
      // Page 1 was already read for the total. Assigning to board ends the life of the text that
      // array looked into, so the rows are copied out before the next turn.
      if (page > 1) board = attendance::day_board_with_options(db, date, "", "all", page, std::nullopt, true).value();
      const std::string_view array = attendance::board_rows_array(board).value();
      // An empty array is the two characters "[]" and is skipped, or it would leave an empty entry
      // between commas. Otherwise the entry holds all rows of the page as one text without
      // brackets, not one entry per row.
      if (array.size() > 2) rows.emplace_back(array.substr(1, array.size() - 2));
    }
  }
  return rows;
}

TEST_F(MonthClose, TheSnapshotIsByteForByteThePageByPageReading) {
  // Workbench days with their neighbour checks, a roster person, an unassigned person with punches, and a date
  // with 113 rows (two pages) of people who only left a trace that day.
  add_person(1, "王小明");
  add_person(2, "Bob \"B\"");
  add_person(3, "Chen");
  // Five workbench days in a row, so each has a neighbour to be checked against; the first and
  // last also have a side without one.
  for (const char* date : {"2024-02-05", "2024-02-06", "2024-02-07", "2024-02-08", "2024-02-09"}) {
    publish_day(1, date);
    punch(1, date, "07:58");
    punch(1, date, "17:03");
  }
  exec("INSERT INTO attendance_shifts(id,name,start_minute,end_minute,late_grace,early_grace) VALUES"
       "(1,'早班',540,1080,0,0),(2,'晚班',840,1320,5,5);"
       "INSERT INTO attendance_rosters(id,name) VALUES(1,'週班');"
       "INSERT INTO attendance_roster_days(roster_id,weekday,workday_shift_id,holiday_mode,holiday_shift_id) VALUES"
       "(1,0,NULL,'same',NULL),(1,1,1,'same',NULL),(1,2,1,'same',NULL),(1,3,2,'same',NULL),(1,4,1,'same',NULL),"
       "(1,5,1,'same',NULL),(1,6,NULL,'same',NULL);"
       "INSERT INTO attendance_assignments(person_id,roster_id,starts_on) SELECT id,1,'2024-01-01' FROM "
       "person_identity WHERE user_no=2");
  // The steps give ten dates, 1, 4, 7 and on to 28 February. Person 3 has no roster, so those
  // punches belong to somebody without an expected shift.
  for (int d = 1; d <= 29; d += 3) {
    const std::string date = fmt::format("2024-02-{:02}", d);
    punch(2, date.c_str(), "09:01");
    punch(2, date.c_str(), "18:00");
    punch(3, date.c_str(), "10:00");
  }
  // The 110 inactive people are on the board of 20 February only. Every fifth has a workbench day
  // there with punches at 08:00 and 17:00, 22 people in all; the others have one punch at 09:00
  // and no plan.
  for (int no = 100; no < 210; ++no) {
    add_person(no, fmt::format("P{}", no));
    exec(fmt::format("UPDATE users SET employment_status='inactive' WHERE user_no={}", no));
    if (no % 5 == 0) {
      publish_day(no, "2024-02-20");
      punch(no, "2024-02-20", "08:00");
    }
    punch(no, "2024-02-20", no % 5 == 0 ? "17:00" : "09:00");
  }
  ASSERT_EQ(json::parse(attendance::day_board_with_options(db, "2024-02-20", "", "all", 1, std::nullopt, true).value())
                .at("total"),
            113);

  // The reference is assembled from page-by-page board readings before the month is closed, so the
  // two texts come from separate ways of reading and can only agree if the close reads the same
  // rows.
  attendance::PeriodSnapshot reference;
  reference.month = "2024-02";
  reference.from = "2024-02-01";
  reference.to = "2024-02-29";
  reference.day_cutoff = "03:59";
  reference.leave_day_minutes = 480;
  reference.shifts = {attendance::load_shift_row(db, 1).value(), attendance::load_shift_row(db, 2).value()};
  reference.daily_rows = page_by_page_rows(db, "2024-02", 29);
  // The clock is pinned, so this time and the one taken during the close are the same instant.
  // Microseconds times 1000 give nanoseconds.
  reference.closed_at = attendance::snapshot_time_text(platform::unix_us() * 1000);
  const std::string expected = attendance::write_period_snapshot(reference);
  // Without this check the comparison could pass on a month in which the workbench rows never
  // appeared.
  ASSERT_NE(expected.find("\"engine\":\"workbench_v1\""), std::string::npos);

  const auto r = post("/api/attendance/period-close", "month=2024-02", staff);
  ASSERT_EQ(r.status, "200 OK") << r.body;
  const std::int64_t id = json_of(r).at("id").get<std::int64_t>();
  const std::string stored =
      db.query_text("SELECT snapshot_json FROM attendance_period_closes WHERE id=?1", id).value().value_or("");
  EXPECT_EQ(stored, expected);
  EXPECT_EQ(db.query_text("SELECT snapshot_sha256 FROM attendance_period_closes WHERE id=?1", id).value(),
            attendance::snapshot_digest(expected));
  // Three active people on each of the 29 days make 87 rows, and the 110 people of 20 February
  // bring it to 197.
  EXPECT_EQ(json::parse(stored).at("daily_rows").size(), 3u * 29 + 110);
}

TEST_F(MonthClose, TheRosterDaysOfTheSnapshotAreByteForByteThePageByPageReading) {
  // People of the weekly roster model only: weekday rows with a holiday mode, company exceptions of every kind,
  // the shared holiday list, personal days, an assignment changed within the month, shifts with a break, with
  // segments and over midnight, the rest and consecutive-day warnings, approved corrections and overtime, whole
  // and part leave, and an unassigned person with requests of their own.
  exec("INSERT INTO attendance_shifts(id,name,start_minute,end_minute,break_start_minute,break_end_minute,late_grace,"
       "early_grace) VALUES(1,'早班',540,1080,720,780,0,0),(2,'晚班',840,1320,NULL,NULL,5,5),"
       "(3,'夜班',1320,360,NULL,NULL,10,10),(4,'分段班',480,960,NULL,NULL,0,0);"
       "INSERT INTO attendance_shift_segments(shift_id,segment_no,start_offset,end_offset) VALUES(4,1,0,180),"
       "(4,2,240,480);"
       "INSERT INTO attendance_rosters(id,name) VALUES(1,'週班'),(2,'七日班');"
       "INSERT INTO attendance_roster_days(roster_id,weekday,workday_shift_id,holiday_mode,holiday_shift_id) VALUES"
       "(1,0,NULL,'same',NULL),(1,1,1,'rest',NULL),(1,2,1,'same',NULL),(1,3,4,'shift',2),(1,4,1,'same',NULL),"
       "(1,5,1,'rest',NULL),(1,6,2,'same',NULL),(2,0,2,'shift',3),(2,1,2,'same',NULL),(2,2,3,'same',NULL),"
       "(2,3,2,'rest',NULL),(2,4,2,'same',NULL),(2,5,2,'same',NULL),(2,6,2,'shift',1);"
       "INSERT INTO attendance_calendar(date,kind,shift_id,name) VALUES('2024-03-08','holiday',NULL,'婦女節'),"
       "('2024-03-09','workday',NULL,'補班'),('2024-03-15','rest',NULL,''),('2024-03-20','shift',2,''),"
       "('2024-03-21','shift',999,'支援');"
       "INSERT INTO holiday_dates(date,name) VALUES('2024-03-29','青年節'),('2024-03-04','');");
  add_person(2, "Bob \"B\"");
  add_person(4, "四號");
  add_person(5, "Five");
  add_person(6, "無班表");
  // Person 4 changes from roster 1 to roster 2 between 9 and 10 March. Person 5 has two open
  // assignments with the same start, so the choice between them has to be the same in both
  // readings. The personal day on 29 February lies outside the month but next to its first day.
  exec("INSERT INTO attendance_assignments(person_id,roster_id,starts_on,ends_on) SELECT id,1,'2024-01-01',NULL FROM "
       "person_identity WHERE user_no=2;"
       "INSERT INTO attendance_assignments(person_id,roster_id,starts_on,ends_on) SELECT id,1,'2024-01-01',"
       "'2024-03-09' FROM person_identity WHERE user_no=4;"
       "INSERT INTO attendance_assignments(person_id,roster_id,starts_on,ends_on) SELECT id,2,'2024-03-10',NULL FROM "
       "person_identity WHERE user_no=4;"
       "INSERT INTO attendance_assignments(person_id,roster_id,starts_on,ends_on) SELECT id,2,'2024-02-01',NULL FROM "
       "person_identity WHERE user_no=5;"
       "INSERT INTO attendance_assignments(person_id,roster_id,starts_on,ends_on) SELECT id,1,'2024-02-01',NULL FROM "
       "person_identity WHERE user_no=5;"
       "INSERT INTO attendance_person_calendar(user_no,date,kind,shift_id,name) VALUES(2,'2024-03-12','rest',NULL,''),"
       "(2,'2024-03-13','shift',3,'夜班支援'),(4,'2024-03-18','shift',4,''),(5,'2024-03-02','rest',NULL,'排休'),"
       "(5,'2024-02-29','shift',3,'')");
  // The remainders spread gaps and late or early punches over the month. Person 2 lacks the
  // morning punch on 3, 10, 17, 24 and 31 March and the evening one on 1, 5, 9 and so on, so 17
  // March has neither.
  for (int d = 1; d <= 31; ++d) {
    const std::string date = fmt::format("2024-03-{:02}", d);
    // After 31 March the next day is in April, so a night that begins on the last day takes its
    // closing punch from outside the month.
    const std::string next = d == 31 ? "2024-04-01" : fmt::format("2024-03-{:02}", d + 1);
    if (d % 7 != 3) punch(2, date.c_str(), d % 5 == 0 ? "09:20" : "08:55");
    if (d % 4 != 1) punch(2, date.c_str(), d % 6 == 0 ? "17:00" : "18:05");
    // Person 2 has the night shift, 22:00 to 06:00, as a personal day on 13 March. The punch at
    // 02:30 carries the next date, but lies before the day cutoff of 03:59.
    if (d == 13) punch(2, next.c_str(), "02:30");
    if (d % 2 == 0) {
      punch(4, date.c_str(), "13:58");
      punch(4, date.c_str(), "22:10");
    }
    // Shift 4 starts at 08:00 and its segments are offsets from there: 0 to 180 is 08:00 to 11:00,
    // and 240 to 480 is 12:00 to 16:00. 18 is even, so these four punches join the two set above.
    if (d == 18)
      for (const char* t : {"08:00", "11:00", "12:00", "16:05"}) punch(4, date.c_str(), t);
    if (d % 3 == 0) punch(5, date.c_str(), "21:55");
    if (d % 3 == 0) punch(5, next.c_str(), "03:30");
    if (d % 9 == 0) punch(6, date.c_str(), "10:00");
  }
  // Person 2's two approved overtimes of 6 March, 18:00 to 20:00 and 19:00 to 21:00, overlap by an
  // hour. Together they cover 180 minutes, not 240, and that number is looked for below. The
  // correction of person 4 belongs to 13 March although its punch is dated the 14th.
  exec("INSERT INTO attendance_corrections(user_no,work_date,punch_date,punch_time,punch_kind,reason,status,created_by)"
       " VALUES(2,'2024-03-03','2024-03-03','08:50','in','r','approved',1),"
       "(2,'2024-03-05','2024-03-05','18:30','out','r','approved',1),"
       "(4,'2024-03-13','2024-03-14','01:00','out','r','approved',1),"
       "(6,'2024-03-09','2024-03-09','18:00','out','r','approved',1),"
       "(2,'2024-03-07','2024-03-07','09:00','in','r','rejected',1);"
       "INSERT INTO attendance_overtime_requests(user_no,work_date,start_time,end_time,reason,status,requested_by) "
       "VALUES(2,'2024-03-06','18:00','20:00','r','approved',1),(2,'2024-03-06','19:00','21:00','r','approved',1),"
       "(4,'2024-03-12','22:00','23:30','r','approved',1),(6,'2024-03-09','17:00','18:30','r','approved',1),"
       "(5,'2024-03-12','06:00','07:00','r','rejected',1);"
       "INSERT INTO attendance_leave_requests(id,user_no,start_date,end_date,leave_type,reason,status,requested_by) "
       "VALUES(31,2,'2024-03-19','2024-03-19','sick','r','approved',1),"
       "(32,2,'2024-03-26','2024-03-26','annual','r','approved',1),"
       "(33,4,'2024-03-22','2024-03-23','menstrual','r','approved',1);"
       "INSERT INTO attendance_leave_days(request_id,user_no,leave_type,work_date,units) VALUES"
       "(31,2,'sick','2024-03-19',1),(32,2,'annual','2024-03-26',0.5),(33,4,'menstrual','2024-03-22',1)");

  attendance::PeriodSnapshot reference;
  reference.month = "2024-03";
  reference.from = "2024-03-01";
  reference.to = "2024-03-31";
  reference.day_cutoff = "03:59";
  reference.leave_day_minutes = 480;
  for (int id = 1; id <= 4; ++id) reference.shifts.push_back(attendance::load_shift_row(db, id).value());
  reference.daily_rows = page_by_page_rows(db, "2024-03", 31);
  reference.closed_at = attendance::snapshot_time_text(platform::unix_us() * 1000);
  const std::string expected = attendance::write_period_snapshot(reference);
  // Each text stands for a situation the data is meant to produce. If one went missing, both
  // readings could still agree, and the comparison would quietly cover less.
  for (const char* seen : {"\"day_kind\":\"holiday\"", "連續排班至少", "班表間隔", "個人月排班", "補班",
                           "多段打卡待覆核", "人工補登 #", "\"overtime_approved_minutes\":180", "請假"})
    EXPECT_NE(expected.find(seen), std::string::npos) << seen;

  const auto r = post("/api/attendance/period-close", "month=2024-03", staff);
  ASSERT_EQ(r.status, "200 OK") << r.body;
  const std::int64_t id = json_of(r).at("id").get<std::int64_t>();
  const std::string stored =
      db.query_text("SELECT snapshot_json FROM attendance_period_closes WHERE id=?1", id).value().value_or("");
  EXPECT_EQ(stored, expected);
  // Four people on each of 31 days, including person 6, who has no roster and punches on only
  // three of them.
  EXPECT_EQ(json::parse(stored).at("daily_rows").size(), 4u * 31);
  // The bytes the per-date reads of the roster model gave before the month's rows were read once.
  EXPECT_EQ(attendance::snapshot_digest(stored),
            "8cd1b7eeacc9cfd088ded7c79332d47c763596184107605dfd07994d29c01143");
}

TEST(BoardText, TotalAndRowsAreReadFromTheText) {
  EXPECT_EQ(attendance::board_total_of(R"({"ok":true,"total":250,"rows":[]})"), 250u);
  // A plus sign is accepted. A negative total and a missing one both read as 0, and
  // page_by_page_rows still treats that as one page.
  EXPECT_EQ(attendance::board_total_of(R"({"ok":true,"total":+7,"x":1})"), 7u);
  EXPECT_EQ(attendance::board_total_of(R"({"ok":true,"total":-1,"x":1})"), 0u);
  EXPECT_EQ(attendance::board_total_of(R"({"ok":true})"), 0u);
  // The end of the array is found by counting brackets. Those inside a string do not count, and a
  // nested array has to close before the outer one does.
  EXPECT_EQ(attendance::board_rows_array(R"({"rows":[{"a":"]["},[1]],"x":[]})").value(), R"([{"a":"]["},[1]])");
  // The escaped quote does not end the string, so the bracket after it is still text.
  EXPECT_EQ(attendance::board_rows_array(R"({"rows":[{"a":"\"]"}],"x":1})").value(), R"([{"a":"\"]"}])");
  // An array that never closes and a missing "rows" key give different errors, so neither passes
  // for an empty day.
  EXPECT_EQ(attendance::board_rows_array(R"({"rows":[{"a":1})").error().message, "月結快照陣列未結束");
  EXPECT_EQ(attendance::board_rows_array(R"({"row":[]})").error().message, "月結快照資料格式無效");
}

TEST_F(MonthClose, TheMonthReport) {
  add_person(12, "Wang");
  add_person(120, "Lee");
  add_person(7, "Gone");
  exec("UPDATE users SET employment_status='inactive' WHERE user_no=7");
  punch(12, "2024-06-01", "02:10");  // the last work day of May
  punch(12, "2024-05-01", "03:00");  // April's
  punch(12, "2024-05-02", "08:00");
  punch(12, "2024-05-02", "17:00");
  punch(120, "2024-05-03", "08:00");
  punch(7, "2024-05-03", "08:00");
  punch(99, "2024-05-03", "08:00");  // nobody of that number
  // A punch without a number cannot go through insert_punch's helper here, which takes a person,
  // so it is inserted directly. It is part of the raw count but belongs to no row.
  exec("INSERT INTO punches(user_no,date,time,source) VALUES(NULL,'2024-05-04','08:00','live')");
  exec("INSERT INTO attendance_leave_requests(id,user_no,start_date,end_date,leave_type,reason,status,requested_by) "
       "VALUES(5,12,'2024-04-30','2024-05-01','menstrual','r','pending',1);"
       "INSERT INTO attendance_overtime_requests(id,user_no,work_date,start_time,end_time,reason,requested_by) "
       "VALUES(3,120,'2024-05-09','18:00','20:00','趕工',1);"
       "INSERT INTO attendance_corrections(id,user_no,work_date,punch_date,punch_time,punch_kind,reason,created_by) "
       "VALUES(4,12,'2024-05-02','2024-05-02','08:00','in','忘了',1)");
  // The search text is trimmed and matches part of a number, so 12 finds both 12 and 120. Page 0
  // is answered as page 1.
  auto r = get("/api/attendance/month?month=2024-05&q=%2012%20&page=0", staff);
  ASSERT_EQ(r.status, "200 OK") << r.body;
  // Seven raw punches: three of Wang, one of Lee, one each of numbers 7 and 99, and the one
  // without a number. The search does not narrow this summary. Wang's last day is 31 May because
  // the punch of 1 June at 02:10 lies before the cutoff.
  EXPECT_EQ(r.body,
            R"({"ok":true,"month":"2024-05","from":"2024-05-01","to":"2024-05-31","summary":{"raw_punches":7,)"
            R"("people_with_punches":2,"orphan_punches":1,"pending_corrections":1,"pending_overtime":1,)"
            R"("pending_leave":1,"pending_total":3},"total":2,"page":1,"page_size":100,"rows":[)"
            R"({"user_no":12,"name":"Wang","punch_count":3,"active_days":2,"first_punch_date":"2024-05-02",)"
            R"("last_punch_date":"2024-05-31"},{"user_no":120,"name":"Lee","punch_count":1,"active_days":1,)"
            R"("first_punch_date":"2024-05-03","last_punch_date":"2024-05-03"}],"pending":[)"
            R"({"kind":"加班","id":3,"user_no":120,"name":"Lee","date":"2024-05-09","detail":"18:00–20:00","reason":"趕工"},)"
            R"({"kind":"補登","id":4,"user_no":12,"name":"Wang","date":"2024-05-02","detail":"08:00 上班卡","reason":"忘了"},)"
            R"({"kind":"請假","id":5,"user_no":12,"name":"Wang","date":"2024-04-30–2024-05-01","detail":"生理假","reason":"r"}]})");
  // The search ignores case, and a page past the end still reports the full total.
  EXPECT_EQ(json_of(get("/api/attendance/month?month=2024-05&q=LEE&page=9", staff)).at("total"), 1);
  for (const char* bad : {"2024-13", "2024-1", ""}) {
    r = get(std::string("/api/attendance/month?month=") + bad, staff);
    EXPECT_EQ(r.status, "400 Bad Request");
    EXPECT_EQ(msg_of(r), "月份格式無效，請使用 YYYY-MM") << bad;
  }
  // Limited to an approver's team: the team's people only, no orphan punches.
  exec(fmt::format("INSERT INTO approval_overrides(user_no,account_id) VALUES(120,{})", staff.id));
  // The report is called directly with an account as its limit. Only Lee is assigned to staff,
  // which leaves one punch and the one pending overtime.
  const json team = json::parse(attendance::month_report(db, "2024-05", "", 1, staff.id).value());
  EXPECT_EQ(team.at("summary").at("raw_punches"), 1);
  EXPECT_EQ(team.at("summary").at("orphan_punches"), 0);
  EXPECT_EQ(team.at("summary").at("pending_total"), 1);
  ASSERT_EQ(team.at("rows").size(), 1u);
  EXPECT_EQ(team.at("rows").at(0).at("user_no"), 120);
}

TEST_F(MonthClose, TheLeaveList) {
  add_person(12, "Wang");
  // Request 1 spans the turn of the month, and request 3 belongs to number 55, which has no user
  // row.
  exec(fmt::format(
      "INSERT INTO attendance_leave_requests(id,user_no,start_date,end_date,leave_type,reason,status,requested_by,"
      "reviewed_by,reviewed_at,review_note) VALUES"
      "(1,12,'2024-05-30','2024-06-02','menstrual','a','approved',{0},{1},'2024-05-29 10:00:00','ok'),"
      "(2,12,'2024-06-01','2024-06-01','other','b','pending',{0},NULL,NULL,''),"
      "(3,55,'2024-06-01','2024-06-01','sick','c','pending',{0},NULL,NULL,'')",
      staff.id, admin.id));
  auto r = get("/api/attendance/leaves?date=2024-06-01", staff);
  ASSERT_EQ(r.status, "200 OK") << r.body;
  const json rows = json_of(r).at("rows");
  ASSERT_EQ(rows.size(), 3u);
  // The highest id comes first. A request whose person is unknown is still listed, with an empty
  // name, and an unreviewed one has an empty reviewer.
  EXPECT_EQ(rows.at(0).at("id"), 3);
  EXPECT_EQ(rows.at(0).at("name"), "");
  EXPECT_EQ(rows.at(0).at("reviewer"), "");
  EXPECT_EQ(rows.at(1).at("id"), 2);
  EXPECT_EQ(rows.at(1).at("leave_label"), "其他");
  // created_at is filled in when the row is stored and is not known beforehand, so it is copied
  // from the answer into the expected text. The JSON library sorts keys, so this compares contents
  // and not the order of the fields.
  EXPECT_EQ(rows.at(2).dump(),
            json::parse(fmt::format(R"({{"id":1,"user_no":12,"name":"Wang","start_date":"2024-05-30",)"
                                    R"("end_date":"2024-06-02","leave_type":"menstrual","leave_label":"生理假",)"
                                    R"("reason":"a","status":"approved","requester":"staff","reviewer":"admin",)"
                                    R"("review_note":"ok","created_at":"{}","reviewed_at":"2024-05-29 10:00:00"}})",
                                    rows.at(2).at("created_at").get<std::string>()))
                .dump());
  // The days just before and just after the span of request 1 are empty, while its first day, 30
  // May, is included.
  for (const char* date : {"2024-05-29", "2024-06-03"})
    EXPECT_EQ(get(std::string("/api/attendance/leaves?date=") + date, staff).body, R"({"ok":true,"rows":[]})");
  EXPECT_EQ(json_of(get("/api/attendance/leaves?date=2024-05-30", staff)).at("rows").size(), 1u);
  // A month without its leading zero, an empty value and a day that does not exist. A date that is
  // given but empty is an error, unlike one left out, which the last line covers.
  for (const char* bad : {"2024-6-01", "", "2024-02-30"}) {
    r = get(std::string("/api/attendance/leaves?date=") + bad, staff);
    EXPECT_EQ(r.status, "400 Bad Request");
    EXPECT_EQ(msg_of(r), "日期格式請使用 YYYY-MM-DD") << bad;
  }
  // Without a date: the current work date (2024-06-15 on the pinned clock).
  EXPECT_EQ(get("/api/attendance/leaves", staff).body, R"({"ok":true,"rows":[]})");
}

}  // namespace
}  // namespace vorn::app
