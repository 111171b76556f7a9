// A pay run against SQLite's length limit, lowered on the test's connection so that the fixture month's snapshot
// of a few kilobytes stands in for one of a very large site. SQLite holds the whole row to the limit, not the
// snapshot alone: around the boundary every calculation either stores its run, which an approval and a reopen
// can still rewrite, or is refused in the system's words with nothing written; SQLite's own text never reaches
// the user.
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <sqlite3.h>

#include <string>

#include "calculation_fixture.h"
#include "payroll/payroll_runs.h"
#include "platform/clock.h"
#include "support/db_fixture.h"

namespace vorn::payroll {
namespace {

class PayrollRunLimit : public vorn::test::DbTest {
 protected:
  void SetUp() override {
    DbTest::SetUp();
    platform::set_clock(&clock_);
    test::seed_fixture_month(db());
  }
  void TearDown() override { platform::set_clock(nullptr); }

  // The calculation under the limit, in a transaction rolled back afterwards so that every case sees the same
  // database; when it was stored, its approval by another account and a reopen with a reason of a thousand
  // characters.
  struct Outcome {
    Result<CalculatedRun> run;
    Result<void> approved, reopened;
    std::size_t stored_bytes = 0;
  };
  Outcome calculate_under(int limit) {
    Outcome out{std::unexpected(Error{"未執行"}), {}, {}, 0};
    EXPECT_TRUE(db().exec("BEGIN IMMEDIATE"));
    const int before = sqlite3_limit(db().raw(), SQLITE_LIMIT_LENGTH, limit);
    out.run = run_payroll_calculation(db(), "2025-05", 7);
    if (out.run) {
      out.stored_bytes = static_cast<std::size_t>(std::stoll(
          one("SELECT length(CAST(snapshot_json AS BLOB)) FROM payroll_runs WHERE id=" + std::to_string(out.run->id))));
      out.approved = approve_payroll_run(db(), out.run->id, 8);
      std::string reason;
      for (int i = 0; i < 1000; ++i) reason += "補";
      if (out.approved) out.reopened = reopen_payroll_run(db(), out.run->id, reason, 9);
    } else {
      EXPECT_EQ(count("payroll_runs"), 0);
      EXPECT_EQ(count("auth_audit WHERE action='payroll_calculate'"), 0);
    }
    sqlite3_limit(db().raw(), SQLITE_LIMIT_LENGTH, before);
    EXPECT_TRUE(db().exec("ROLLBACK"));
    return out;
  }

  platform::ManualClock clock_;
};

TEST_F(PayrollRunLimit, AroundTheLimitARunIsStoredWholeOrRefusedInChineseWithNothingWritten) {
  // The month's snapshot under no limit to speak of; the pinned clock gives every calculation the same text.
  const Outcome free = calculate_under(2'147'483'647);
  ASSERT_TRUE(free.run) << free.run.error().message;
  ASSERT_TRUE(free.approved) << free.approved.error().message;
  const std::size_t size = free.stored_bytes;
  ASSERT_GT(size, 1000u);
  const std::size_t room = 4096;  // what the run keeps free of the limit for the rest of its row
  // The limit, and whether the run fits under it.
  const struct {
    std::size_t limit;
    bool stored;
  } cases[] = {
      {size - 1, false},  // the snapshot alone is past the limit
      {size, false},      // the snapshot just fits, its row does not
      {size + 1, false},
      {size + 200, false},  // a row of a preview would fit
      {size + room - 1, false},
      {size + room, true},  // the row fits once approved and reopened with a long reason
      {size + room + 1, true},
      {size + 10 * room, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(fmt::format("limit {} = snapshot {} {:+}", c.limit, size,
                             static_cast<long long>(c.limit) - static_cast<long long>(size)));
    const Outcome got = calculate_under(static_cast<int>(c.limit));
    if (c.stored) {
      ASSERT_TRUE(got.run) << got.run.error().message;
      EXPECT_EQ(got.stored_bytes, size);
      EXPECT_TRUE(got.approved) << got.approved.error().message;
      EXPECT_TRUE(got.reopened) << got.reopened.error().message;
    } else {
      ASSERT_FALSE(got.run);
      EXPECT_EQ(got.run.error().message, "本月薪資快照 1 MB，超過資料庫單筆上限 0 MB，無法保存試算");
    }
  }
}

}  // namespace
}  // namespace vorn::payroll
