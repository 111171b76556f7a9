// What a person is scheduled to do on a day: published days over the assigned plan over nothing, the plan's day
// by mode and the company calendar's adjustments, the weekly-roster fallback and its shift conversion, the
// plan cache (kept threads that fill it may end), and the helpers the evaluation uses (work and leave spans, schedule times).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <tuple>
#include <vector>

#include "attendance/workbench_resolve.h"
#include "core/database.h"
#include "platform/thread.h"
#include "workbench_fixture.h"

namespace vorn::attendance {
namespace {

using test::make_shift;
using test::off_day;
using test::work_day;
using test::ymd;

// The days fall into separate ranges so that the rules do not disturb each other: rotation and
// calendar in March 2024, published days in April, two overlapping assignments in June. Tests that
// need more days use other dates.
class WorkbenchResolveTest : public test::WorkbenchTest {
 protected:
  void SetUp() override {
    WorkbenchTest::SetUp();
    // The plan cache belongs to the process and outlives a test, so what an earlier test left
    // there would spoil the sizes checked below.
    clear_plan_cache();
    day_ = make_shift("日班", {{480, 1020}}, {{720, 780}});
    standard_ = add_plan(test::weekday_plan("標準", work_day({day_})));
    rest_policy_ = add_plan(test::weekday_plan("休假制", work_day({day_}), "rest"));
    Plan rotation;
    rotation.name = "三班";
    rotation.mode = "rotation";
    // The notes 1, 2 and 3 mark the place in the cycle, because the first two days have the same
    // shift and would look alike in a result.
    rotation.cycle_start = "2024-03-10";
    rotation.days = {work_day({day_}, "1"), work_day({day_}, "2"), Arrangement{"rest", {}, "3"}};
    rotation_ = add_plan(rotation);
    Plan smart = test::weekday_plan("萬能", work_day({day_}));
    // Same week as the fixed plan but another mode, so a difference between the two comes from the
    // mode alone.
    smart.mode = "smart";
    smart_ = add_plan(smart);
    // A shift version used by the calendar row of 2024-03-20, which names it by its id.
    night_version_ = add_version("shift", "夜班", write_shift_json(make_shift("夜班", {{1320, 1800}})));

    p1_ = add_person(1, "甲");
    p2_ = add_person(2, "乙");
    p3_ = add_person(3, "丙");
    p4_ = add_person(4, "丁");
    p5_ = add_person(5, "戊");
    assign(p1_, standard_, "2024-01-01");
    // Lies inside the open assignment above, so in June two assignments cover the same day and the
    // one with the later start has to apply.
    assign(p1_, rest_policy_, "2024-06-01", "2024-06-30");
    assign(p2_, rotation_, "2024-01-01");
    assign(p3_, smart_, "2024-01-01");
    assign(p4_, rest_policy_, "2024-01-01");

    // A weekly-roster night shift 22:00–06:00 with a 02:00–03:00 break, and one of two stored segments.
    exec("INSERT INTO attendance_shifts(id,name,start_minute,end_minute,break_start_minute,break_end_minute,"
         "late_grace,early_grace) VALUES(9,'舊夜班',1320,360,120,180,5,10),(10,'兩段',1320,360,NULL,NULL,0,0);"
         "INSERT INTO attendance_shift_segments VALUES(10,1,0,240),(10,2,270,480);");
    // One row for each kind of adjustment. A shift row may name a shift version or a weekly-roster
    // shift such as 9; the last two rows name no shift at all and one that does not exist. The
    // name is a single blank on 2024-03-16, to see what note a workday gets without one.
    exec("INSERT INTO attendance_calendar(date,kind,shift_id,name) VALUES('2024-03-16','workday',NULL,' '),"
         "('2024-03-18','holiday',NULL,'清明'),('2024-03-19','rest',NULL,'公司休'),"
         "('2024-03-20','shift'," + std::to_string(night_version_) + ",'盤點'),('2024-03-21','shift',9,''),"
         "('2024-03-22','shift',NULL,''),('2024-03-25','shift',999,'')");

    // 2024-04-01: an arrangement, then the inherit marker. 2024-04-02: the marker, then an arrangement, the
    // newer row saved with the older time. 2024-04-03: a draft only.
    publish(p1_, "2024-04-01", write_arrangement_json(Arrangement{"rest", {}, "舊"}));
    // Publishing the marker adds a row that sends the day back to the plan; the older arrangement
    // stays in the table.
    publish(p1_, "2024-04-01", std::string(kInheritMarker));
    publish(p1_, "2024-04-02", std::string(kInheritMarker));
    published_ = publish(p1_, "2024-04-02", write_arrangement_json(Arrangement{"rest", {}, "後"}));
    // Makes the newer row look older by its time. A reader that sorted by created_at would then
    // pick the marker, so the test shows that the id decides.
    exec("UPDATE attendance_wb_published SET created_at='2000-01-01 00:00:00' WHERE id=" + std::to_string(published_));
    exec("INSERT INTO attendance_wb_days(person_id,work_date,payload,created_by) VALUES(" + std::to_string(p1_) +
         ",'2024-04-03','" + write_arrangement_json(off_day()) + "',1)");
  }

  // The day as "type|note|shift names|source|label", "none", or the error text.
  std::string resolved(std::int64_t person, std::string_view date) {
    // Folding the result into one text lets a single comparison cover type, note, shifts, source
    // and label. An error and an empty day have forms of their own, so neither can pass for the
    // other.
    auto r = resolve_arrangement(db(), person, ymd(date));
    if (!r) return r.error().message;
    if (!*r) return "none";
    std::string names;
    for (const Shift& s : (*r)->arrangement.shifts) names += (names.empty() ? "" : "+") + s.name;
    // The source is the id of the published row, or the negated plan id when the day comes from
    // the plan. The sign alone tells which layer answered.
    return (*r)->arrangement.day_type + "|" + (*r)->arrangement.note + "|" + names + "|" +
           std::to_string((*r)->source) + "|" + (*r)->label;
  }

  Shift day_;
  std::int64_t standard_ = 0, rest_policy_ = 0, rotation_ = 0, smart_ = 0, night_version_ = 0, published_ = 0;
  std::int64_t p1_ = 0, p2_ = 0, p3_ = 0, p4_ = 0, p5_ = 0;
};

TEST_F(WorkbenchResolveTest, PublishedDaysThenThePlanWithTheCalendarThenNothing) {
  // The shared ends of the expected texts: the negated plan id, then the label of the mode and the
  // plan's name.
  const std::string s = "-" + std::to_string(standard_) + "|一般班表 · 標準";
  const std::string r = "-" + std::to_string(rest_policy_) + "|一般班表 · 休假制";
  const std::string rot = "-" + std::to_string(rotation_) + "|週期輪班 · 三班";
  const std::string sm = "-" + std::to_string(smart_) + "|萬能班表 · 萬能";
  // The place in the rotation is the distance from the cycle start modulo three, wrapped to stay
  // positive. 2024-03-13 is 3 days after the start and gives day 1. 2024-03-09 is 1 day before it,
  // where the C++ remainder would be -1, and has to give day 3. In the calendar cases, a workday
  // on a Saturday borrows Monday under a fixed plan and changes nothing under a smart one, and a
  // holiday keeps the shift or drops it according to the plan's policy.
  struct Case {
    const char* what;
    std::int64_t person;
    const char* date;
    std::string expected;
  } cases[] = {
      {"a plain Monday", p1_, "2024-03-11", "work||日班|" + s},
      {"a plain Sunday", p1_, "2024-03-17", "rest|||" + s},
      {"inherit newer than an arrangement", p1_, "2024-04-01", "work||日班|" + s},
      {"the higher id wins", p1_, "2024-04-02", "rest|後||" + std::to_string(published_) + "|個人日期安排"},
      {"a draft changes nothing", p1_, "2024-04-03", "work||日班|" + s},
      {"the later start applies", p1_, "2024-06-03", "work||日班|" + r},
      {"before any assignment", p1_, "2023-12-31", "none"},
      {"nobody assigned", p5_, "2024-03-11", "none"},
      {"rotation day 1", p2_, "2024-03-10", "work|1|日班|" + rot},
      {"rotation day 3", p2_, "2024-03-12", "rest|3||" + rot},
      {"rotation wraps forwards", p2_, "2024-03-13", "work|1|日班|" + rot},
      {"rotation day before the start", p2_, "2024-03-09", "rest|3||" + rot},
      {"rotation n days before", p2_, "2024-03-07", "work|1|日班|" + rot},
      {"workday under fixed takes Monday", p1_, "2024-03-16", "work|補行上班日|日班|" + s},
      {"workday under smart stays rest", p3_, "2024-03-16", "rest|||" + sm},
      {"holiday, plan follows", p1_, "2024-03-18", "work|國定假日照原排班：清明|日班|" + s},
      {"holiday, plan rests", p4_, "2024-03-18", "holiday|清明||" + r},
      {"company rest day", p1_, "2024-03-19", "rest_day|公司休||" + s},
      {"shift by version id", p1_, "2024-03-20", "work|盤點|夜班|" + s},
      {"shift by weekly-roster id", p1_, "2024-03-21", "work||舊夜班|" + s},
      {"shift without an id", p1_, "2024-03-22", "指定假日班別不存在"},
      {"shift naming nothing", p1_, "2024-03-25", std::string(core::kNoRowsText)},
  };
  for (const Case& c : cases) EXPECT_EQ(resolved(c.person, c.date), c.expected) << c.what;

  // The range reader gives the same days, and the plan layer alone ignores published rows.
  const auto range = resolve_arrangements(db(), p1_, ymd("2024-03-31"), 4).value();
  for (int i = 0; i < 4; ++i)
    EXPECT_EQ(range[i], resolve_arrangement(db(), p1_, add_days(ymd("2024-03-31"), i).value()).value()) << i;
  // The same date gives two sources: the plan layer answers with the plan, the full resolver in
  // the next line with the published row.
  EXPECT_EQ(resolve_plan_day(db(), p1_, ymd("2024-04-02")).value()->source, -standard_);
  EXPECT_EQ(resolve_user_arrangement(db(), 1, ymd("2024-04-02")).value()->source, published_);
  // A user number without an identity gives no arrangement and is not an error.
  EXPECT_FALSE(resolve_user_arrangement(db(), 77, ymd("2024-04-02")).value());
}

// A bad stored day must not fall through to the plan, since the person would then appear to work a
// day that somebody had published otherwise. The first two payloads fail while being read and get
// a position.
TEST_F(WorkbenchResolveTest, AnUnreadablePublishedDayIsAnErrorWithItsPosition) {
  publish(p1_, "2024-05-01", R"({"day_type":"rest","extra":1})");
  publish(p1_, "2024-05-02", "{oops");
  // This one reads without trouble but breaks a rule, a rest day with a shift. Its text has no
  // position, because the check runs on the finished record.
  publish(p1_, "2024-05-03", write_arrangement_json(Arrangement{"rest", {day_}, ""}));
  EXPECT_EQ(resolved(p1_, "2024-05-01"),
            "unknown field `extra`, expected one of `day_type`, `shifts`, `note` at line 1 column 28");
  EXPECT_NE(resolved(p1_, "2024-05-02").find(" at line 1 column 2"), std::string::npos);
  EXPECT_EQ(resolved(p1_, "2024-05-03"), "工作日需選擇 1～4 個班別，休息日不得帶入班別");
}

TEST_F(WorkbenchResolveTest, WeeklyRosterShiftsAndDaysBecomeArrangements) {
  const Shift night = legacy_shift_to_shift(db(), 9).value();
  // The old row ends at 360, before its start at 1320, so the end belongs to the next day: 360 +
  // 1440 = 1800.
  EXPECT_EQ(night.segments, (std::vector<Span>{{1320, 1800}}));
  // The break at 120 to 180 also lies before the start and moves along with it, to 1560 and 1620.
  // Left as stored, it would fall outside the shift.
  EXPECT_EQ(night.breaks, (std::vector<Span>{{1560, 1620}}));
  EXPECT_EQ(std::tie(night.name, night.flex, night.late_grace, night.early_grace, night.window, night.duplicate,
                     night.color),
            std::make_tuple(std::string("舊夜班"), 0, 5, 10, 120, 2, std::string("blue")));
  // Stored segments count from the shift's start.
  EXPECT_EQ(legacy_shift_to_shift(db(), 10)->segments, (std::vector<Span>{{1320, 1560}, {1590, 1800}}));
  EXPECT_EQ(legacy_shift_to_shift(db(), 11).error().message, core::kNoRowsText);

  // Roster 1: Monday works shift 9, Tuesday has no shift.
  exec("INSERT INTO attendance_rosters(id,name) VALUES(1,'週表');"
       "INSERT INTO attendance_roster_days VALUES(1,1,9,'same',NULL),(1,2,NULL,'same',NULL);"
       "INSERT INTO attendance_assignments(person_id,roster_id,starts_on,ends_on) VALUES(" + std::to_string(p5_) +
       ",1,'2024-03-01',NULL)");
  // 2024-03-11 is a Monday and 2024-03-12 a Tuesday. A roster day without a shift is a rest day
  // with a note of its own, which is different from having no roster at all.
  EXPECT_EQ(legacy_arrangement(db(), 5, ymd("2024-03-11")).value(), (Arrangement{"work", {night}, "沿用既有班表"}));
  EXPECT_EQ(legacy_arrangement(db(), 5, ymd("2024-03-12")).value(), (Arrangement{"rest", {}, "沿用既有排休"}));
  // Also a Monday, but before the roster assignment starts on 2024-03-01, so there is no
  // arrangement. The next line has the right date but a person without a roster.
  EXPECT_FALSE(legacy_arrangement(db(), 5, ymd("2024-02-26")).value());
  EXPECT_FALSE(legacy_arrangement(db(), 4, ymd("2024-03-11")).value());
}

// The cache holds 32 plans. The next one empties it before going in, so the size drops to 1
// instead of staying at 32.
TEST_F(WorkbenchResolveTest, TheThirtyThirdPlanEmptiesTheCache) {
  resolved(p1_, "2024-03-11");
  resolved(p1_, "2024-03-12");
  EXPECT_EQ(plan_cache_size(), 1u);  // one payload, parsed once

  clear_plan_cache();
  const std::int64_t person = add_person(40, "快取");
  // Each plan has its own name and thus its own payload, and each is assigned for one day, so
  // every round brings exactly one new plan into the cache.
  for (int i = 1; i <= 33; ++i) {
    // The dates run from 2030-01-02 to 2030-02-03, which leaves 2030-02-04 free for the large plan
    // below.
    const std::string date = format_ymd(add_days(ymd("2030-01-01"), i).value());
    assign(person, add_plan(test::weekday_plan("方案" + std::to_string(i), work_day({day_}))), date, date);
    ASSERT_NE(resolved(person, date), "none") << date;
    EXPECT_EQ(plan_cache_size(), i <= 32 ? static_cast<std::size_t>(i) : 1u) << i;
  }

  // A payload over 131,072 bytes is used but not kept.
  Shift wide = day_;
  // 200 device names of 150 letters make 30,000 letters a shift, and the five weekdays repeat the
  // shift, so the payload has more than 150,000.
  wide.devices.assign(200, std::string(150, 'k'));
  const std::int64_t big = add_plan(test::weekday_plan("大方案", work_day({wide})));
  // SQLite counts characters in a text, and there are never more characters than bytes. Passing
  // here therefore means the byte limit is passed as well.
  ASSERT_GT(std::stoll(one("SELECT length(payload) FROM attendance_wb_versions WHERE id=" + std::to_string(big))),
            131072);
  assign(person, big, "2030-02-04", "2030-02-04");
  EXPECT_EQ(resolved(person, "2030-02-04"), "work||日班|-" + std::to_string(big) + "|一般班表 · 大方案");
  // The size is unchanged: the large plan was neither added nor the cause of another emptying.
  EXPECT_EQ(plan_cache_size(), 1u);
}

// Kept threads that fill the plan cache and end, round after round, while another thread allocates: nothing the
// cache holds may belong to the ending thread (the Windows build's heap was corrupted where a thread_local map
// was destroyed at thread end), and every body reads its days right.
TEST_F(WorkbenchResolveTest, KeptThreadsThatFillTheCacheMayEndWhileOthersAllocate) {
  // As many plans as the cache can hold, so a round fills it completely without setting off the
  // emptying of the test above.
  constexpr int kThreads = 16, kRounds = 200, kPlans = 32;
  const std::int64_t person = add_person(41, "換班");
  for (int i = 0; i < kPlans; ++i) {
    const std::string date = format_ymd(add_days(ymd("2030-01-01"), i).value());
    assign(person, add_plan(test::weekday_plan("輪" + std::to_string(i), work_day({day_}))), date, date);
  }
  std::vector<core::Db> connections;
  // One connection to the same database for each body, so that no two running threads share one.
  for (int t = 0; t < kThreads; ++t) connections.push_back(std::move(core::open_database(path_).value()));

  std::atomic<bool> done{false};
  // Replaces strings of 16 to 271 characters in 64 slots, so memory is taken and freed all through
  // the rounds. Until the join below, a failed check must not leave the test early: destroying a
  // thread that can still be joined ends the whole process. That is why only non-fatal checks
  // stand in between.
  std::thread allocator([&] {
    std::vector<std::string> churn(64);
    for (std::size_t i = 0; !done.load(std::memory_order_relaxed); ++i)
      churn[i % churn.size()] = std::string(16 + i % 256, 'x');
  });
  // Must be set before the first body starts, so that the threads end right after their work
  // instead of waiting for more.
  platform::set_kept_idle_for_tests(std::chrono::milliseconds(0));
  std::atomic<int> wrong{0};
  bool ended = true;
  // The first failure stops the rounds, since waiting up to 30 seconds in each of the rest would
  // tell nothing new.
  for (int round = 0; round < kRounds && ended && wrong.load() == 0; ++round) {
    // Without this, every round after the first would find all plans in place, and no ending
    // thread would have filled the cache.
    clear_plan_cache();
    for (int t = 0; t < kThreads; ++t) {
      // The number t is copied because the loop changes it while bodies are still running. The
      // rest is captured by reference.
      const auto started = platform::run_on_kept_thread([&, t] {
        auto days = resolve_arrangements(connections[static_cast<std::size_t>(t)], person, ymd("2030-01-01"), kPlans);
        // The last day stands for the whole read: it comes from plan 31. The empty checks come
        // first, since looking into a failed read or an empty day is not allowed. Problems are
        // counted in the atomic and checked on the test's own thread.
        if (!days || days->size() != static_cast<std::size_t>(kPlans) || !days->back() ||
            days->back()->label != "一般班表 · 輪" + std::to_string(kPlans - 1))
          ++wrong;
      });
      if (!started) ++wrong;
    }
    // With no idle time, each thread ends once its body is done.
    ended = platform::wait_until_no_kept_threads(std::chrono::seconds(30));
    EXPECT_TRUE(ended) << "round " << round;
  }
  // Gives later tests a normal idle time again, since the setting belongs to the process.
  platform::set_kept_idle_for_tests(std::chrono::minutes(1));
  // The thread must see the flag before the join, or the join would never return. The flag passes
  // no other data, so the relaxed read is enough.
  done = true;
  allocator.join();
  EXPECT_EQ(wrong.load(), 0);
  // The plans of the last round are still there although the threads that put them in have ended,
  // and 16 threads reading the same payloads left no duplicates.
  EXPECT_EQ(plan_cache_size(), static_cast<std::size_t>(kPlans));
}

// A half day is half of the minutes worked, not half of the clock time. The split shift works 180
// + 300 = 480 minutes, so the morning takes 240: all of 540 to 720 and then 60 more, up to 840.
// The afternoon is the remaining 840 to 1080.
TEST(WorkbenchHelpers, LeaveSpansFollowTheWorkMinutesAndNightShifts) {
  const Shift split = make_shift("分段", {{540, 720}, {780, 1080}});
  const Shift office = make_shift("日班", {{480, 1020}}, {{720, 780}});
  const Shift night = make_shift("夜班", {{1320, 1800}});
  // Wraps one shift and one entry into arrays, because the function takes lists of both.
  auto spans = [](const Shift& s, LeaveEntry e) {
    const Shift shifts[] = {s};
    const LeaveEntry leave[] = {std::move(e)};
    return leave_minute_spans(shifts, leave);
  };
  EXPECT_EQ(spans(split, {"half_day", 0, 0, "pm"}), (std::vector<Span>{{840, 1080}}));
  EXPECT_EQ(spans(split, {"half_day", 0, 0, "am"}), (std::vector<Span>{{540, 720}, {780, 840}}));
  // The breaks are not counted: a morning half of 08:00–17:00 with a 12:00–13:00 break is 08:00–12:00.
  EXPECT_EQ(spans(office, {"half_day", 0, 0, "am"}), (std::vector<Span>{{480, 720}}));
  EXPECT_EQ(spans(office, {"half_day", 0, 0, "pm"}), (std::vector<Span>{{780, 1020}}));
  // Leave from 01:00 to 03:00 lies before the start of a shift that runs past midnight, so it
  // means the next morning: 60 + 1440 = 1500 and 180 + 1440 = 1620. The office shift in the next
  // line stays within its day, so there the same hours are left as they are.
  EXPECT_EQ(spans(night, {"hours", 60, 180, ""}), (std::vector<Span>{{1500, 1620}}));
  EXPECT_EQ(spans(office, {"hours", 60, 180, ""}), (std::vector<Span>{{60, 180}}));
  // A full day covers two calendar days, 2880 minutes, so it also reaches the part of a night
  // shift after midnight.
  EXPECT_EQ(spans(office, {"full_day", 0, 0, ""}), (std::vector<Span>{{0, 2880}}));
  // Without shifts there are no work minutes to halve, so the half day gives nothing, while leave
  // in hours needs no shift.
  EXPECT_EQ(leave_minute_spans({}, std::vector<LeaveEntry>{{"half_day", 0, 0, "am"}, {"hours", 60, 180, ""}}),
            (std::vector<Span>{{60, 180}}));
  const Shift both[] = {office, make_shift("晚班", {{1080, 1200}})};
  // The break splits the office shift in two, and the shifts follow each other in one list.
  EXPECT_EQ(work_spans(both), (std::vector<Span>{{480, 720}, {780, 1020}, {1080, 1200}}));
}

// One or two digits are accepted for a part, so "8:5" is 8 * 60 + 5 = 485, but three digits are
// not. Seconds are checked and then dropped: "23:59:59" gives 1439, while 61 seconds refuse the
// whole text. There is no 24:00, and nothing may stand before or after the time.
TEST(WorkbenchHelpers, ScheduleTimesReadHoursMinutesAndOptionalSeconds) {
  struct Case {
    const char* text;
    std::optional<std::int64_t> minute;
  } cases[] = {{"08:30", 510},       {"8:5", 485},           {"23:59:59", 1439},  {"00:00", 0},
               {"24:00", std::nullopt}, {"08:60", std::nullopt}, {"08:30x", std::nullopt}, {"08:30:", std::nullopt},
               {"083:0", std::nullopt}, {"08", std::nullopt},    {"", std::nullopt},        {" 08:30", std::nullopt},
               {"08:30:61", std::nullopt}};
  for (const Case& c : cases) EXPECT_EQ(parse_schedule_time(c.text), c.minute) << c.text;
  // Minutes outside one day wrap onto the clock: 1500 - 1440 = 60 gives 01:00, and below -30 +
  // 1440 = 1410 gives 23:30. The day they belong to is lost in the text.
  EXPECT_EQ(optional_hhmm(1500), "01:00");
  EXPECT_EQ(optional_hhmm(-30), "23:30");
  EXPECT_EQ(optional_hhmm(std::nullopt), std::nullopt);
}

}  // namespace
}  // namespace vorn::attendance
