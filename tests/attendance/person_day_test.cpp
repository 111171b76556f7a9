// The person-day evaluation on a real database: punches stored through the event writers, arrangements published
// as the workbench stores them, and a pinned clock. Each worked case is checked as a whole row through a compact
// digest of every member that the evaluation decides (status, flags, times, minutes, every pair and every shown
// punch), so a change in any of them shows.
#include "attendance/person_day.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "attendance/period_close.h"
#include "core/json_value.h"
#include "controller/event.h"
#include "events/access_events.h"
#include "events/punches.h"
#include "workbench_fixture.h"

namespace vorn::attendance::test {
namespace {

using nlohmann::json;

std::string opt_text(const json& v) { return v.is_null() ? "-" : v.is_string() ? v.get<std::string>() : v.dump(); }

// status | flags | first-last | observed/expected/late/early | pairs | punches
std::string digest(const json& row) {
  std::string out = row.at("status").get<std::string>() + " |";
  for (const json& f : row.at("flags")) out += " " + f.get<std::string>();
  out += " | " + row.at("first").get<std::string>() + "-" + row.at("last").get<std::string>() + " | " +
         std::to_string(row.at("observed_minutes").get<long>()) + "/" +
         std::to_string(row.at("expected_minutes").get<long>()) + "/" + opt_text(row.at("late_minutes")) + "/" +
         opt_text(row.at("early_minutes")) + " |";
  for (const json& p : row.at("pairs"))
    out += " " + p.at("shift_name").get<std::string>() + p.at("segment").dump() + ":" + opt_text(p.at("in_key")) +
           ">" + opt_text(p.at("out_key")) + " " + p.at("status").get<std::string>();
  out += " |";
  for (const json& p : row.at("punches"))
    out += " " + p.at("date").get<std::string>().substr(5) + "T" + p.at("time").get<std::string>() +
           (p.at("used").get<bool>() ? "+" : "") + (p.at("exclusion").is_null() ? "" : "!" + opt_text(p.at("exclusion")));
  return out;
}

class PersonDayTest : public WorkbenchTest {
 protected:
  void SetUp() override {
    WorkbenchTest::SetUp();
    person_ = add_person(7, "Lin");
  }
  void day(const std::string& date, const Arrangement& a) { publish(person_, date, write_arrangement_json(a)); }
  void punch(const std::string& date, const std::string& time) {
    ASSERT_TRUE(events::insert_punch(db(), 7, date, time, "live").value());
  }
  json eval(const std::string& date) {
    auto r = evaluate_person_day(db(), 7, ymd(date));
    EXPECT_TRUE(r) << r.error().message;
    EXPECT_TRUE(r && *r) << "no row";
    return r && *r ? **r : json();
  }
  std::string error_of(const std::string& date) {
    auto r = evaluate_person_day(db(), 7, ymd(date));
    return r ? "" : r.error().message;
  }
  std::int64_t person_ = 0;
};

Shift day_shift(std::int64_t late_grace = 0, std::int64_t early_grace = 0) {
  Shift s = make_shift("日班", {{480, 1020}}, {{720, 780}});
  s.late_grace = late_grace;
  s.early_grace = early_grace;
  return s;
}

TEST_F(PersonDayTest, WorkedCasesOfOneShift) {
  struct Case {
    const char* name;
    Shift shift;
    std::vector<std::pair<std::string, std::string>> punches;  // dates relative: "d" the day, "n" the next
    std::string want;
  };
  Shift flex = make_shift("彈性", {{540, 1080}}, {}, 30);
  Shift split = make_shift("兩段", {{480, 720}, {780, 1020}});
  const Case cases[] = {
      {"break and duplicate", day_shift(), {{"d", "07:58"}, {"d", "07:59"}, {"d", "17:05"}},
       "已打卡 | | 07:58-17:05 | 487/480/-/- | 日班1:T07:58>T17:05 已完成 | 02-03T07:58+ "
       "02-03T07:59!短時間重複打卡，原始紀錄保留 02-03T17:05+"},
      {"within grace", day_shift(5, 5), {{"d", "08:04"}, {"d", "16:57"}},
       "已打卡 | | 08:04-16:57 | 473/480/-/- | 日班1:T08:04>T16:57 已完成 | 02-03T08:04+ 02-03T16:57+"},
      {"beyond grace", day_shift(5, 5), {{"d", "08:10"}, {"d", "16:50"}},
       "已打卡 | 第 1 段遲到 10 分 第 1 段早退 10 分 | 08:10-16:50 | 460/480/10/10 | 日班1:T08:10>T16:50 已完成 | "
       "02-03T08:10+ 02-03T16:50+"},
      {"single punch near the start", day_shift(), {{"d", "08:30"}},
       "缺下班卡 | 第 1 段缺下班卡 第 1 段遲到 30 分 | 08:30- | 0/480/30/- | 日班1:T08:30>- 缺下班卡 | 02-03T08:30+"},
      {"single punch near the end", day_shift(), {{"d", "16:30"}},
       "缺上班卡 | 第 1 段缺上班卡 第 1 段早退 30 分 | -16:30 | 0/480/-/30 | 日班1:->T16:30 缺上班卡 | 02-03T16:30+"},
      {"flex start inside", flex, {{"d", "09:20"}, {"d", "18:20"}},
       "已打卡 | | 09:20-18:20 | 540/540/-/- | 彈性1:T09:20>T18:20 已完成 | 02-03T09:20+ 02-03T18:20+"},
      {"flex start beyond", flex, {{"d", "09:45"}, {"d", "18:00"}},
       "已打卡 | 第 1 段遲到 45 分 | 09:45-18:00 | 495/540/45/- | 彈性1:T09:45>T18:00 已完成 | 02-03T09:45+ "
       "02-03T18:00+"},
      {"gap with the midpoint punch", split, {{"d", "08:00"}, {"d", "12:00"}, {"d", "12:30"}, {"d", "17:00"}},
       "已打卡 | | 08:00-17:00 | 510/480/-/- | 兩段1:T08:00>T12:00 已完成 兩段2:T12:30>T17:00 "
       "已完成 | 02-03T08:00+ 02-03T12:00+ 02-03T12:30+ 02-03T17:00+"},
  };
  for (const Case& c : cases) {
    exec("DELETE FROM punches; DELETE FROM attendance_wb_published");
    day("2025-02-03", work_day({c.shift}));
    for (const auto& [d, t] : c.punches) punch(d == "d" ? "2025-02-03" : "2025-02-04", t);
    const json row = eval("2025-02-03");
    std::string got = digest(row);
    // Keys carry the full date: shorten them as the digest does for punches.
    for (std::string::size_type at; (at = got.find("2025-02-03T")) != std::string::npos;) got.erase(at, 10);
    EXPECT_EQ(got, c.want) << c.name;
  }
}

TEST_F(PersonDayTest, NightShiftAcrossTheCutOffLeavesTheNextDayUnassigned) {
  day("2025-02-05", work_day({make_shift("夜班", {{1320, 1800}})}));
  punch("2025-02-05", "21:58");
  punch("2025-02-06", "06:04");
  const json night = eval("2025-02-05");
  EXPECT_EQ(digest(night), "已打卡 | | 21:58-06:04 | 486/480/-/- | 夜班1:2025-02-05T21:58>2025-02-06T06:04 已完成 | "
                           "02-05T21:58+ 02-06T06:04+");
  EXPECT_EQ(night.at("shift").at("cross_midnight"), true);

  // The next day has no arrangement of its own: it is checked because of its neighbour, and the 06:04 punch
  // belongs to the night shift, so it is neither counted nor shown.
  const json next = eval("2025-02-06");
  EXPECT_EQ(digest(next), "未排班 | | - | 0/0/-/- | |");
  EXPECT_EQ(next.at("source"), "相鄰新班次核對");
  EXPECT_EQ(next.at("source_revision"), 0);
  EXPECT_EQ(next.at("punch_count"), 0);
  // Two days away from any arrangement there is nothing to evaluate.
  EXPECT_EQ(evaluate_person_day(db(), 7, ymd("2025-02-08")).value(), std::nullopt);
  EXPECT_EQ(evaluate_person_day(db(), 99, ymd("2025-02-05")).value(), std::nullopt);
}

TEST_F(PersonDayTest, DirectionAndDeviceComeFromTheLowestLinkedEvent) {
  exec("INSERT INTO configured_devices(device_key,address,node,name,direction) VALUES('gate-in','10.0.0.1',1,'入口','in'),"
       "('gate-out','10.0.0.2',1,'出口','out')");
  day("2025-02-03", work_day({day_shift()}));
  auto pass = [&](const char* device, std::uint8_t hour, std::uint8_t minute) {
    controller::EventRecord e;
    e.node = 1, e.year = 25, e.month = 2, e.day = 3, e.hour = hour, e.minute = minute, e.user_no = 7;
    e.func_code = events::kFuncCardPass;
    ASSERT_TRUE(events::insert_access_event(db(), e, std::string_view(device), "live").value());
  };
  pass("gate-in", 8, 0);
  pass("gate-out", 8, 0);  // the same minute, a later event: the first one's direction stands
  pass("gate-out", 17, 0);
  punch("2025-02-03", "12:00");  // no event: its own (empty) direction
  const json row = eval("2025-02-03");
  std::vector<std::string> got;
  for (const json& p : row.at("punches"))
    got.push_back(p.at("time").get<std::string>() + "/" + p.at("direction").get<std::string>() + "/" +
                  p.at("device").get<std::string>());
  EXPECT_EQ(got, (std::vector<std::string>{"08:00/in/gate-in", "12:00//", "17:00/out/gate-out"}));
  EXPECT_EQ(row.at("status"), "已打卡");
}

TEST_F(PersonDayTest, AdjacentDayClaimsGoToTheDayBeforeOnATie) {
  // The night shift of the day before ends at 06:00; today starts at 10:00. 08:00 is as far from both.
  day("2025-02-02", work_day({make_shift("夜班", {{1320, 1800}})}));
  day("2025-02-03", work_day({make_shift("日班", {{600, 1080}})}));
  punch("2025-02-03", "08:00");
  json row = eval("2025-02-03");
  EXPECT_EQ(row.at("punches").at(0).at("exclusion"), "已歸屬相鄰班次");
  EXPECT_EQ(row.at("status"), "未打卡");

  // The same tie with a shift of the day after stays with today (set aside only as unused).
  exec("DELETE FROM punches; DELETE FROM attendance_wb_published");
  Shift today = make_shift("日班", {{480, 960}});
  today.window = 240;
  Shift early = make_shift("凌晨", {{0, 480}});
  early.window = 240;
  day("2025-02-03", work_day({today}));
  day("2025-02-04", work_day({early}));
  punch("2025-02-03", "20:00");  // 1200: 240 from today's end and from tomorrow's start
  row = eval("2025-02-03");
  EXPECT_EQ(row.at("punches").at(0).at("exclusion"), "未作為工作段起訖，原始紀錄保留");

  // On a rest day the next day's early shift claims a punch inside its window, which is then not shown.
  exec("DELETE FROM punches; DELETE FROM attendance_wb_published");
  day("2025-02-03", off_day());
  day("2025-02-04", work_day({early}));
  punch("2025-02-03", "23:00");
  punch("2025-02-03", "12:00");
  row = eval("2025-02-03");
  EXPECT_EQ(digest(row), "休息日 | 休息日有打卡 | - | 0/0/-/- | | 02-03T12:00");
}

TEST_F(PersonDayTest, TwoShiftsTieToTheEarlierAndUseEachPunchOnce) {
  day("2025-02-03", work_day({make_shift("A", {{480, 720}}), make_shift("B", {{840, 1080}})}));
  for (const char* t : {"08:00", "13:00", "14:10", "18:00"}) punch("2025-02-03", t);
  const json row = eval("2025-02-03");
  EXPECT_EQ(digest(row),
            "已打卡 | B：第 1 段遲到 10 分 | 08:00-18:00 | 530/480/10/- | A1:2025-02-03T08:00>2025-02-03T13:00 已完成 "
            "B1:2025-02-03T14:10>2025-02-03T18:00 已完成 | 02-03T08:00+!已歸屬相鄰班次 02-03T13:00+!已歸屬相鄰班次 "
            "02-03T14:10+!已歸屬相鄰班次 02-03T18:00+!已歸屬相鄰班次");
  EXPECT_EQ(row.at("shift").at("name"), "A＋B");
  EXPECT_EQ(row.at("shift").at("segments"), json::array({"08:00-12:00"}));
}

TEST_F(PersonDayTest, AutoDayChoosesByConfirmationCandidatesOrTheCompleteList) {
  const Shift e = make_shift("早", {{360, 840}});
  const Shift l = make_shift("晚", {{1080, 1560}});
  const Arrangement autoday{"auto", {e, l}, ""};
  const std::int64_t revision = publish(person_, "2025-02-03", write_arrangement_json(autoday));
  punch("2025-02-03", "05:58");
  punch("2025-02-03", "14:02");
  json row = eval("2025-02-03");
  EXPECT_EQ(row.at("shift").at("name"), "早");
  EXPECT_EQ(row.at("candidates"), json::array({0}));
  EXPECT_EQ(row.at("status"), "已打卡");

  // A confirmation for an older revision is ignored; one for this revision decides.
  auto confirm = [&](std::int64_t rev, int index) {
    ASSERT_TRUE(db().run("INSERT INTO attendance_wb_confirmations(person_id,work_date,source_revision,shift_index,"
                         "reason,created_by) VALUES(?1,'2025-02-03',?2,?3,'r',1)",
                         person_, rev, index));
  };
  confirm(revision - 1, 1);
  EXPECT_EQ(eval("2025-02-03").at("shift").at("name"), "早");
  confirm(revision, 5);  // out of range: ignored
  EXPECT_EQ(eval("2025-02-03").at("shift").at("name"), "早");
  confirm(revision, 1);
  EXPECT_EQ(eval("2025-02-03").at("shift").at("name"), "晚");

  // Two one-segment candidates and no confirmation: nothing chosen.
  exec("DELETE FROM attendance_wb_confirmations");
  punch("2025-02-03", "18:01");
  row = eval("2025-02-03");
  EXPECT_EQ(digest(row), "班別待確認 | 自動判班待確認 | - | 0/0/-/- | | 02-03T05:58 02-03T14:02 02-03T18:01");
  EXPECT_EQ(row.at("candidates"), json::array({0, 1}));
  EXPECT_TRUE(row.at("shift").is_null());

  // Of two candidates only the two-segment shift is completely punched: the complete list decides.
  exec("DELETE FROM punches");
  const Shift x = make_shift("X", {{360, 600}, {660, 900}});
  const Shift y = make_shift("Y", {{420, 900}});
  publish(person_, "2025-02-04", write_arrangement_json(Arrangement{"auto", {x, y}, ""}));
  for (const char* t : {"06:00", "10:00", "11:00", "15:00"}) punch("2025-02-04", t);
  row = eval("2025-02-04");
  EXPECT_EQ(row.at("candidates"), json::array({0, 1}));
  EXPECT_EQ(row.at("shift").at("name"), "X");

  // No punches: no flag before the latest end (today, 10:00), "應出勤但無法辨識班別" after it.
  publish(person_, "2025-03-01", write_arrangement_json(autoday));
  row = eval("2025-03-01");
  EXPECT_EQ(digest(row), "尚未上班 | | - | 0/0/-/- | |");
  publish(person_, "2025-02-10", write_arrangement_json(autoday));
  EXPECT_EQ(digest(eval("2025-02-10")), "班別待確認 | 應出勤但無法辨識班別 | - | 0/0/-/- | |");
}

TEST_F(PersonDayTest, RequestsLeaveEmploymentAndOfflineControllers) {
  day("2025-02-03", work_day({day_shift()}));
  punch("2025-02-03", "08:00");
  punch("2025-02-03", "17:00");
  exec("INSERT INTO attendance_corrections(id,user_no,work_date,punch_date,punch_time,punch_kind,reason,status,"
       "created_by) VALUES(17,7,'2025-02-03','2025-02-03','23:00','out','r','approved',1),"
       "(18,7,'2025-02-03','2025-02-03','09:00','in','r','pending',1);"
       "INSERT INTO attendance_overtime_requests(user_no,work_date,start_time,end_time,reason,status,requested_by) "
       "VALUES(7,'2025-02-03','17:00','19:00','r','approved',1),(7,'2025-02-03','22:00','02:00','r','approved',1),"
       "(7,'2025-02-03','20:00','21:00','r','pending',1)");
  json row = eval("2025-02-03");
  // The approved correction lies far outside the shift and is still shown, after the controller punches.
  const json& last = row.at("punches").back();
  EXPECT_EQ(last.at("key"), "correction:17");
  EXPECT_EQ(last.at("source"), "核准補登 #17");
  EXPECT_EQ(row.at("pending_corrections"), 1);
  EXPECT_EQ(row.at("flags").back(), "補登待覆核");
  EXPECT_EQ(row.at("overtime_approved"), 2);
  EXPECT_EQ(row.at("overtime_pending"), 1);
  EXPECT_EQ(row.at("overtime_approved_minutes"), 120 + 240);

  exec("UPDATE attendance_overtime_requests SET end_time='25:00' WHERE start_time='22:00'");
  EXPECT_EQ(error_of("2025-02-03"), "加班結束時間格式無效");
  exec("DELETE FROM attendance_overtime_requests");

  // A full day of approved leave: the shift expects nothing, so the day is leave even with punches.
  exec("INSERT INTO attendance_leave_requests(id,user_no,start_date,end_date,leave_type,reason,status,requested_by) "
       "VALUES(1,7,'2025-02-03','2025-02-03','sick','r','approved',1);"
       "INSERT INTO attendance_leave_days(request_id,user_no,leave_type,work_date,units) "
       "VALUES(1,7,'sick','2025-02-03',1)");
  row = eval("2025-02-03");
  EXPECT_EQ(row.at("status"), "請假");
  EXPECT_EQ(row.at("leave_approved"), 1);

  // Employment ends on the 31st of May: June 1st is outside it, the 31st still inside.
  exec("UPDATE users SET employment_start='',employment_end='2024-05-31' WHERE user_no=7");
  day("2024-05-31", work_day({day_shift()}));
  day("2024-06-01", work_day({day_shift()}));
  EXPECT_EQ(eval("2024-05-31").at("day_type"), "work");
  row = eval("2024-06-01");
  EXPECT_EQ(row.at("arrangement").at("note"), "非任職期間");
  EXPECT_EQ(row.at("source"), "個人日期安排 · 非任職期間");
  EXPECT_EQ(row.at("status"), "未排班");

  // An offline controller marks today's work day only.
  exec("UPDATE users SET employment_end=NULL WHERE user_no=7");
  exec("INSERT INTO configured_devices(device_key,address,node,name) VALUES('att','10.0.0.9',1,'考勤');"
       "INSERT INTO event_transport_health(source_device,state) VALUES('att','transport_error')");
  day("2025-03-01", work_day({day_shift()}));
  row = eval("2025-03-01");
  EXPECT_EQ(row.at("data_incomplete"), true);
  EXPECT_EQ(row.at("flags").back(), "考勤卡機離線，打卡資料可能尚未收齊");
  EXPECT_EQ(eval("2025-02-28").at("data_incomplete"), false);
}

TEST_F(PersonDayTest, FrozenRowsComeOnlyFromAVerifiedSnapshot) {
  day("2025-01-06", work_day({day_shift()}));
  day("2025-01-07", work_day({day_shift()}));
  punch("2025-01-06", "08:00");
  const std::string row_text = core::write_value_json(eval("2025-01-06"));
  PeriodSnapshot snap;
  snap.month = "2025-01";
  snap.from = "2025-01-01";
  snap.to = "2025-01-31";
  snap.closed_at = "2025-02-01T00:00:00+08:00";
  snap.day_cutoff = "03:59";
  snap.daily_rows = {row_text};
  const std::string text = write_period_snapshot(snap);
  ASSERT_TRUE(db().run("INSERT INTO attendance_period_closes(month,version,status,snapshot_json,snapshot_sha256,"
                       "closed_by) VALUES('2025-01',3,'closed',?1,?2,1)",
                       text, snapshot_digest(text)));
  // Live values change after the close; the frozen row does not.
  punch("2025-01-06", "17:00");
  json row = eval("2025-01-06");
  EXPECT_EQ(row.at("frozen"), true);
  EXPECT_EQ(row.at("close_version"), 3);
  EXPECT_EQ(row.at("punch_count"), 1);
  // A day without a stored row is evaluated live.
  row = eval("2025-01-07");
  EXPECT_FALSE(row.contains("frozen"));

  // One byte changed, or daily_rows taken out with the digest left as it was: the month is refused.
  std::string changed = text;
  changed[changed.find("08:00") + 1] = '9';
  for (const std::string& stored :
       {changed, std::string(R"({"schema":2,"month":"2025-01"})")}) {
    ASSERT_TRUE(db().run("UPDATE attendance_period_closes SET snapshot_json=?1", stored));
    EXPECT_EQ(error_of("2025-01-06"), kSnapshotIntegrityText);
    EXPECT_EQ(error_of("2025-01-07"), kSnapshotIntegrityText);
  }
  // A snapshot without daily_rows and with a matching digest has no frozen rows.
  const std::string bare = R"({"schema":2,"month":"2025-01"})";
  ASSERT_TRUE(db().run("UPDATE attendance_period_closes SET snapshot_json=?1,snapshot_sha256=?2", bare,
                       snapshot_digest(bare)));
  EXPECT_FALSE(eval("2025-01-06").contains("frozen"));
}

TEST_F(PersonDayTest, ClosedMonthRowsReadEachSnapshotOnce) {
  day("2025-01-06", work_day({day_shift()}));
  PeriodSnapshot snap;
  snap.month = "2025-01";
  snap.daily_rows = {core::write_value_json(eval("2025-01-06"))};
  const std::string text = write_period_snapshot(snap);
  ASSERT_TRUE(db().run("INSERT INTO attendance_period_closes(month,version,status,snapshot_json,snapshot_sha256,"
                       "closed_by) VALUES('2025-01',1,'closed',?1,?2,1)",
                       text, snapshot_digest(text)));
  ClosedMonthRows closed;
  ASSERT_TRUE(closed.frozen_row(db(), "2025-01-06", person_).value());
  EXPECT_TRUE(closed.frozen_row(db(), "2025-01-06", person_).value());
  // A row is read from the stored text at its place, so a text damaged after the first read is refused by this
  // cache as by a new one.
  exec("UPDATE attendance_period_closes SET snapshot_json='{}'");
  EXPECT_EQ(closed.frozen_row(db(), "2025-01-06", person_).error().message, kSnapshotIntegrityText);
  ClosedMonthRows fresh;
  EXPECT_EQ(fresh.frozen_row(db(), "2025-01-06", person_).error().message, kSnapshotIntegrityText);
}

}  // namespace
}  // namespace vorn::attendance::test
