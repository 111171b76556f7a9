// The month close against SQLite's length limit, lowered on the test's connection so that a month of a few
// kilobytes stands in for one of a very large site. SQLite holds the whole row to the limit, not the snapshot
// alone: around the boundary every close either stores its row, which a reopen with the longest reason can still
// rewrite, or is refused in the system's words with nothing written; SQLite's own text never reaches the user.
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <sqlite3.h>

#include <string>

#include "attendance/month_close.h"
#include "attendance/workbench_records.h"
#include "events/punches.h"
#include "platform/clock.h"
#include "support/db_fixture.h"

namespace vorn::attendance {
namespace {

class MonthCloseLimit : public test::DbTest {
 protected:
  void SetUp() override {
    DbTest::SetUp();
    platform::set_clock(&clock_);
    clock_.set_unix_ms(1'718'416'800'000);  // 2024-06-15 10:00 in Asia/Taipei
    exec("INSERT INTO users(user_no,name) VALUES(1,'王小明');INSERT INTO person_identity(user_no) VALUES(1)");
    Shift day{"日班", {{480, 1020}}, {}, 0, 0, 0, 120, 2, {}, "blue"};
    exec(fmt::format("INSERT INTO attendance_wb_published(person_id,work_date,payload,reason,created_by) SELECT id,"
                     "'2024-03-05','{}','',1 FROM person_identity WHERE user_no=1",
                     write_arrangement_json(Arrangement{"work", {day}, ""})));
    for (const char* time : {"08:00:00", "17:00:00"})
      ASSERT_TRUE(events::insert_punch(db(), 1, "2024-03-05", time, "live").value());
  }
  void TearDown() override { platform::set_clock(nullptr); }

  // The close of March under the limit, in a transaction rolled back afterwards so that every case sees the same
  // database; then a reopen with the longest reason (300 characters of four bytes) when it was stored.
  struct Outcome {
    Result<std::int64_t> closed;
    Result<void> reopened;
    std::size_t stored_bytes = 0;
  };
  Outcome close_under(int limit) {
    Outcome out{std::unexpected(Error{"未執行"}), {}, 0};
    EXPECT_TRUE(db().exec("BEGIN IMMEDIATE"));
    const int before = sqlite3_limit(db().raw(), SQLITE_LIMIT_LENGTH, limit);
    out.closed = close_attendance_month(db(), "2024-03", 7);
    if (out.closed) {
      out.stored_bytes = static_cast<std::size_t>(std::stoll(
          one("SELECT length(CAST(snapshot_json AS BLOB)) FROM attendance_period_closes WHERE id=" +
              std::to_string(*out.closed))));
      std::string reason;
      for (int i = 0; i < 300; ++i) reason += "\xF0\xA0\x80\x80";  // U+20000
      out.reopened = reopen_period_close(db(), *out.closed, 7, reason);
    } else {
      EXPECT_EQ(count("attendance_period_closes"), 0);
    }
    sqlite3_limit(db().raw(), SQLITE_LIMIT_LENGTH, before);
    EXPECT_TRUE(db().exec("ROLLBACK"));
    return out;
  }

  platform::ManualClock clock_;
};

TEST_F(MonthCloseLimit, AroundTheLimitARowIsStoredWholeOrRefusedInChineseWithNothingWritten) {
  // The month's snapshot under no limit to speak of; the pinned clock gives every close the same text.
  const Outcome free = close_under(2'147'483'647);
  ASSERT_TRUE(free.closed) << free.closed.error().message;
  const std::size_t size = free.stored_bytes;
  ASSERT_GT(size, 1000u);
  const std::size_t room = kCloseRowBesidesSnapshot;
  // The limit, and whether the close fits under it.
  const struct {
    std::size_t limit;
    bool stored;
  } cases[] = {
      {size - 1, false},          // the snapshot alone is past the limit
      {size, false},              // the snapshot just fits, its row does not
      {size + 1, false},
      {size + 200, false},        // a row without a reopen reason would fit
      {size + room - 1, false},
      {size + room, true},        // the row fits with the longest reopen reason
      {size + room + 1, true},
      {size + 10 * room, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(fmt::format("limit {} = snapshot {} {:+}", c.limit, size,
                             static_cast<long long>(c.limit) - static_cast<long long>(size)));
    const Outcome got = close_under(static_cast<int>(c.limit));
    if (c.stored) {
      ASSERT_TRUE(got.closed) << got.closed.error().message;
      EXPECT_EQ(got.stored_bytes, size);
      EXPECT_TRUE(got.reopened) << got.reopened.error().message;
    } else {
      ASSERT_FALSE(got.closed);
      EXPECT_EQ(got.closed.error().message, "本月快照 1 MB，超過資料庫單筆上限 0 MB，無法保存月結");
    }
  }
}

}  // namespace
}  // namespace vorn::attendance
