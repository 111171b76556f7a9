// Day drafts and publishing on a real database: the batch's checks with nothing written on any refusal, drafts
// that change nothing, publications that keep their history, the closed-month and adjacent-overlap checks made
// with the new days in force, the audit row, and a publish that waits for another connection's write lock.
#include <gtest/gtest.h>

#include <atomic>
#include <nlohmann/json.hpp>
#include <thread>

#include "attendance/workbench_days.h"
#include "attendance/workbench_resolve.h"
#include "attendance/workbench_versions.h"
#include "core/database.h"
#include "workbench_fixture.h"

namespace vorn::attendance {
namespace {

using test::make_shift;
using test::work_day;
using test::ymd;

class WorkbenchDaysTest : public test::WorkbenchTest {
 protected:
  void SetUp() override {
    WorkbenchTest::SetUp();
    person5_ = add_person(5, "甲");
    add_person(6, "乙");
  }

  DayEdit edit(std::uint32_t user_no, std::string date, std::optional<Arrangement> a) {
    return DayEdit{user_no, std::move(date), std::move(a)};
  }
  // Saves in a transaction of its own, as the routes do; the message, or "ok" with the reply's msg.
  std::string save(std::vector<DayEdit> edits, bool publish, std::string reason = "") {
    Batch batch{read_wb_revision(db()).value(), std::move(edits), std::move(reason)};
    auto r = in_workbench_write(db(), [&] { return save_wb_days(db(), batch, 3, publish); });
    return r ? "ok " + (*r)["msg"].get<std::string>() : r.error().message;
  }
  std::string in_force(std::int64_t person, std::string_view date) {
    auto r = resolve_arrangement(db(), person, ymd(date)).value();
    return r ? r->arrangement.day_type + "|" + r->arrangement.note : "none";
  }
  static Arrangement shift_day(std::int64_t start, std::int64_t end, std::string type = "work") {
    return Arrangement{std::move(type), {make_shift("班", {{start, end}})}, ""};
  }

  std::int64_t person5_ = 0;
};

TEST_F(WorkbenchDaysTest, RefusedBatchesLeaveNoTrace) {
  const Arrangement rest{"rest", {}, ""};
  std::vector<DayEdit> too_many(15501, edit(5, "2025-03-10", rest));
  Arrangement bad = rest;
  bad.day_type = "nap";
  struct Case {
    const char* what;
    std::vector<DayEdit> edits;
    std::string reason;
    std::string expected;
  } cases[] = {
      {"no edits", {}, "", "單次排班需有 1～15500 個日期"},
      {"15,501 edits", too_many, "", "單次排班需有 1～15500 個日期"},
      {"a repeated day", {edit(5, "2025-03-10", rest), edit(6, "2025-03-10", rest), edit(5, "2025-03-10", rest)}, "",
       "批次排班出現重複日期，未儲存任何資料"},
      {"a bad date", {edit(5, "2025-3-10", rest)}, "", "日期需介於 2000～2100 年"},
      {"a past day without a reason", {edit(5, "2025-03-10", rest), edit(5, "2025-02-10", rest)}, "ab",
       "更正當日或過去安排需填至少 3 個字的原因"},
      {"an invalid arrangement", {edit(5, "2025-03-10", rest), edit(6, "2025-03-11", bad)}, "", "日別無效"},
      {"nobody under that number", {edit(5, "2025-03-10", rest), edit(77, "2025-03-11", rest)}, "",
       "找不到這位人員，請重新整理"},
  };
  for (bool publish : {false, true})
    for (const Case& c : cases) EXPECT_EQ(save(c.edits, publish, c.reason), c.expected) << c.what << publish;
  EXPECT_EQ(count("attendance_wb_days"), 0);
  EXPECT_EQ(count("attendance_wb_published"), 0);
  EXPECT_EQ(count("auth_audit"), 0);
  EXPECT_EQ(read_wb_revision(db()).value(), 0);

  // A stale revision is refused too.
  Batch stale{5, {edit(5, "2025-03-10", rest)}, ""};
  EXPECT_EQ(save_wb_days(db(), stale, 3, true).error().message,
            "班表已被其他操作更新。請重新載入後核對，再儲存；本次沒有覆寫資料。");
}

TEST_F(WorkbenchDaysTest, DraftsChangeNothingAndPublishingKeepsTheHistory) {
  const std::int64_t plan = add_plan(test::weekday_plan("標準", work_day({make_shift("日班", {{480, 1020}})})));
  assign(person5_, plan, "2025-01-01");
  const Arrangement rest{"rest", {}, "休"};

  EXPECT_EQ(save({edit(5, "2025-03-10", rest), edit(5, "2025-03-11", std::nullopt)}, false),
            "ok 草稿已儲存，尚未影響每日出勤。");
  EXPECT_EQ(rows("SELECT work_date,payload,created_by FROM attendance_wb_days ORDER BY work_date"),
            (std::vector<std::string>{"2025-03-10|" + write_arrangement_json(rest) + "|3",
                                      "2025-03-11|{\"inherit\":true}|3"}));
  EXPECT_EQ(in_force(person5_, "2025-03-10"), "work|");
  // Drafting again replaces the draft.
  EXPECT_EQ(save({edit(5, "2025-03-10", std::nullopt)}, false), "ok 草稿已儲存，尚未影響每日出勤。");
  EXPECT_EQ(one("SELECT payload FROM attendance_wb_days WHERE work_date='2025-03-10'"), "{\"inherit\":true}");

  EXPECT_EQ(save({edit(5, "2025-03-10", rest), edit(6, "2025-03-10", rest), edit(5, "2025-03-12", rest)}, true,
                 "調班"),
            "ok 班表已發布，原版本與修改原因已保留。");
  EXPECT_EQ(in_force(person5_, "2025-03-10"), "rest|休");
  EXPECT_EQ(count("attendance_wb_days WHERE work_date='2025-03-10'"), 0);
  EXPECT_EQ(count("attendance_wb_days WHERE work_date='2025-03-11'"), 1);
  // Publishing the day again adds a row; returning it to the plan adds the marker and the plan is back.
  EXPECT_EQ(save({edit(5, "2025-03-10", std::nullopt)}, true), "ok 班表已發布，原版本與修改原因已保留。");
  EXPECT_EQ(rows("SELECT payload,reason,created_by FROM attendance_wb_published WHERE person_id=" +
                 std::to_string(person5_) + " AND work_date='2025-03-10' ORDER BY id"),
            (std::vector<std::string>{write_arrangement_json(rest) + "|調班|3", "{\"inherit\":true}||3"}));
  EXPECT_EQ(in_force(person5_, "2025-03-10"), "work|");
  EXPECT_EQ(rows("SELECT actor_id,action,target,outcome FROM auth_audit ORDER BY id"),
            (std::vector<std::string>{"3|attendance_workbench_draft|dates=2;reason=|saved",
                                      "3|attendance_workbench_draft|dates=1;reason=|saved",
                                      "3|attendance_workbench_publish|dates=3;reason=調班|saved",
                                      "3|attendance_workbench_publish|dates=1;reason=|saved"}));
  EXPECT_EQ(read_wb_revision(db()).value(), 4);
}

TEST_F(WorkbenchDaysTest, AdjacentWorkDaysMayMeetButNotOverlap) {
  // 2025-03-04 works 22:00–06:00 (1320–1800).
  ASSERT_EQ(save({edit(5, "2025-03-04", shift_day(1320, 1800))}, true), "ok 班表已發布，原版本與修改原因已保留。");
  struct Case {
    const char* what;
    std::vector<DayEdit> edits;
    const char* expected;
  } cases[] = {
      {"05:00 the next day", {edit(5, "2025-03-05", shift_day(300, 600))}, "人員 #5 的相鄰班次重疊，未發布任何資料"},
      {"a long shift the day before runs into it", {edit(5, "2025-03-03", shift_day(1400, 2800))},
       "人員 #5 的相鄰班次重疊，未發布任何資料"},
      {"within one batch", {edit(6, "2025-03-04", shift_day(1320, 1800)), edit(6, "2025-03-05", shift_day(359, 600))},
       "人員 #6 的相鄰班次重疊，未發布任何資料"},
      {"an auto day is not checked", {edit(5, "2025-03-05", shift_day(300, 600, "auto"))}, "ok"},
      {"meeting exactly", {edit(5, "2025-03-05", shift_day(360, 600))}, "ok"},
  };
  for (const Case& c : cases) {
    const long long before = count("attendance_wb_published");
    const std::string got = save(c.edits, true);
    EXPECT_EQ(got.substr(0, std::string_view(c.expected).size()), c.expected) << c.what;
    if (std::string_view(c.expected) != "ok") {
      EXPECT_EQ(count("attendance_wb_published"), before) << c.what;
    }
  }
  // A day after an auto day with a night candidate is not refused either.
  ASSERT_EQ(save({edit(6, "2025-03-20", shift_day(1320, 1800, "auto"))}, true).substr(0, 2), "ok");
  EXPECT_EQ(save({edit(6, "2025-03-21", shift_day(300, 600))}, true).substr(0, 2), "ok");
  // Ends at 30:00 against a 05:00 start is refused, at 29:00 it meets exactly.
  ASSERT_EQ(save({edit(6, "2025-04-01", shift_day(1200, 1800))}, true).substr(0, 2), "ok");
  EXPECT_EQ(save({edit(6, "2025-04-02", shift_day(300, 600))}, true), "人員 #6 的相鄰班次重疊，未發布任何資料");
  ASSERT_EQ(save({edit(6, "2025-04-01", shift_day(1200, 1740))}, true).substr(0, 2), "ok");
  EXPECT_EQ(save({edit(6, "2025-04-02", shift_day(300, 600))}, true).substr(0, 2), "ok");
}

TEST_F(WorkbenchDaysTest, ANightShiftMayNotReachIntoAClosedMonth) {
  close_month("2025-05");
  const std::string closed = "2025-05 已完成月結並鎖定；請由系統管理者重開後再更正資料";
  EXPECT_EQ(save({edit(5, "2025-04-30", shift_day(1320, 1800))}, true), closed);
  EXPECT_EQ(save({edit(5, "2025-04-30", shift_day(480, 1020))}, true).substr(0, 2), "ok");
  // A day shift whose flex carries it past midnight crosses too.
  Arrangement flexed = shift_day(1000, 1430);
  flexed.shifts[0].flex = 20;
  EXPECT_EQ(save({edit(5, "2025-04-30", flexed)}, true), closed);
  // The month before: a night shift already in force on the last day of a closed month blocks the first day.
  close_month("2025-06");
  exec("UPDATE attendance_period_closes SET status='reopened' WHERE month='2025-06'");
  ASSERT_EQ(save({edit(5, "2025-06-30", shift_day(1320, 1800))}, true).substr(0, 2), "ok");
  exec("UPDATE attendance_period_closes SET status='closed' WHERE month='2025-06'");
  EXPECT_EQ(save({edit(5, "2025-07-01", shift_day(480, 1020))}, true),
            "2025-06 已完成月結並鎖定；請由系統管理者重開後再更正資料");
  EXPECT_EQ(count("attendance_wb_published WHERE work_date IN ('2025-07-01')"), 0);
}

TEST_F(WorkbenchDaysTest, APublishBegunWhileAnotherConnectionWritesWaitsForIt) {
  auto other = core::open_database(path_).value();
  ASSERT_TRUE(other.exec("BEGIN IMMEDIATE"));
  ASSERT_TRUE(other.exec("INSERT INTO app_settings(key,value) VALUES('unrelated','1')"));

  // The publisher's connection signals its first wait for the lock, then keeps retrying as the busy timeout does.
  std::atomic<bool> waiting{false};
  auto mine = core::open_database(path_).value();
  sqlite3_busy_handler(
      mine.raw(),
      [](void* flag, int) {
        static_cast<std::atomic<bool>*>(flag)->store(true);
        sqlite3_sleep(1);
        return 1;
      },
      &waiting);
  std::string result;
  std::thread publisher([&] {
    Batch batch{0, {edit(5, "2025-03-10", Arrangement{"rest", {}, ""})}, ""};
    auto r = in_workbench_write(mine, [&] { return save_wb_days(mine, batch, 3, true); });
    result = r ? "ok" : r.error().message;
  });
  while (!waiting.load()) std::this_thread::yield();
  ASSERT_TRUE(other.exec("COMMIT"));
  publisher.join();
  EXPECT_EQ(result, "ok");
  EXPECT_EQ(count("attendance_wb_published"), 1);
}

}  // namespace
}  // namespace vorn::attendance
