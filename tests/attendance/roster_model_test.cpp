// The reads of the weekly roster model on a real database: which roster covers a person's date, the precedence
// of a day's sources (personal calendar, company exception, shared holidays, weekday row and its holiday mode),
// the punches of a work day around the cut-off with their directions, the two minute counts of the day board
// and the JSON text of a legacy shift.
#include <gtest/gtest.h>

#include "attendance/dates.h"
#include "attendance/roster_model.h"
#include "events/punches.h"
#include "support/db_fixture.h"

namespace vorn::attendance {
namespace {

web::CivilDate ymd(std::string_view text) { return parse_ymd(text).value(); }

class RosterModelTest : public test::DbTest {
 protected:
  void SetUp() override {
    DbTest::SetUp();
    // 2026-03-01 is a Sunday. Shift 1: 09:00-18:00 with a break; 2: a two-segment night shift; 3: a holiday
    // shift. Roster 1: Monday works shift 1 (holidays shift 3), Tuesday shift 1 (holidays off), Wednesday has no
    // row, Thursday shift 1 (holidays the same), Friday shift 1 (holiday mode shift without a shift).
    exec("INSERT INTO users(user_no,name) VALUES(5,'甲'),(7,'乙');"
         "INSERT INTO person_identity(user_no) SELECT 5 WHERE NOT EXISTS(SELECT 1 FROM person_identity WHERE user_no=5);"
         "INSERT INTO person_identity(user_no) SELECT 7 WHERE NOT EXISTS(SELECT 1 FROM person_identity WHERE user_no=7);"
         "INSERT INTO attendance_shifts(id,name,start_minute,end_minute,break_start_minute,break_end_minute,"
         "late_grace,early_grace) VALUES(1,'Day',540,1080,720,780,5,10),(2,'Night',1320,360,NULL,NULL,0,0),"
         "(3,'Holiday',600,960,NULL,NULL,0,0);"
         "INSERT INTO attendance_shift_segments VALUES(2,1,0,240),(2,2,270,480);"
         "INSERT INTO attendance_rosters(id,name) VALUES(1,'週一至五'),(2,'短期');"
         "INSERT INTO attendance_roster_days VALUES(1,1,1,'shift',3),(1,2,1,'rest',NULL),(1,4,1,'same',NULL),"
         "(1,5,1,'shift',NULL),(2,1,3,'same',NULL);");
    person5_ = one("SELECT id FROM person_identity WHERE user_no=5 AND retired_at IS NULL");
    exec("INSERT INTO attendance_assignments(person_id,roster_id,starts_on,ends_on) VALUES(" + person5_ +
         ",1,'2026-01-01',NULL)");
  }
  std::string person5_;
};

TEST_F(RosterModelTest, TheCoveringAssignmentWithTheLatestStartWins) {
  exec("INSERT INTO attendance_assignments(person_id,roster_id,starts_on,ends_on) VALUES(" + person5_ +
       ",2,'2026-03-10','2026-03-12')");
  struct Case {
    const char* date;
    std::optional<std::int64_t> roster;
  } cases[] = {{"2025-12-31", std::nullopt}, {"2026-01-01", 1}, {"2026-03-09", 1}, {"2026-03-10", 2},
               {"2026-03-12", 2},            {"2026-03-13", 1}, {"2030-01-01", 1}};
  for (const Case& c : cases) EXPECT_EQ(find_roster_for_person(db(), 5, c.date).value(), c.roster) << c.date;
  // Of two with the same start the later saved wins.
  exec("INSERT INTO attendance_assignments(person_id,roster_id,starts_on,ends_on) VALUES(" + person5_ +
       ",1,'2026-03-10','2026-03-11')");
  EXPECT_EQ(find_roster_for_person(db(), 5, "2026-03-11").value(), 1);
  // No assignment, and a retired identity, have no roster.
  EXPECT_EQ(find_roster_for_person(db(), 7, "2026-03-11").value(), std::nullopt);
  exec("UPDATE person_identity SET retired_at='2026-01-01 00:00:00' WHERE user_no=5");
  EXPECT_EQ(find_roster_for_person(db(), 5, "2026-03-11").value(), std::nullopt);
}

TEST_F(RosterModelTest, ADayIsResolvedByPersonalThenCompanyThenHolidaysThenWeekday) {
  exec("INSERT INTO holiday_dates(date,name) VALUES('2026-03-03','h'),('2026-03-05','h'),('2026-03-06','h'),"
       "('2026-03-09','h'),('2026-03-11','h'),('2026-03-16','h');"
       "INSERT INTO attendance_calendar(date,kind,shift_id,name) VALUES('2026-03-16','workday',NULL,''),"
       "('2026-03-17','rest',NULL,''),('2026-03-18','shift',3,'盤點'),('2026-03-19','holiday',NULL,''),"
       "('2026-03-20','shift',999,''),('2026-03-26','workday',NULL,'補 3/6');"
       "INSERT INTO attendance_person_calendar(user_no,date,kind,shift_id,name) VALUES(5,'2026-03-17','shift',2,''),"
       "(5,'2026-03-23','rest',NULL,''),(5,'2026-03-24','rest',NULL,' '),(5,'2026-03-25','shift',2,'支援夜班')");
  const std::string weekly(kSourceWeekly), holidays(kSourceHolidays), exception(kSourceException),
      personal(kSourcePersonal);
  struct Case {
    const char* date;
    RosterDay want;
  } cases[] = {
      {"2026-03-02", {1, "工作日", weekly}},           // Monday
      {"2026-03-04", {std::nullopt, "工作日", weekly}},  // Wednesday without a row
      {"2026-03-01", {std::nullopt, "工作日", weekly}},  // Sunday without a row
      {"2026-03-09", {3, "假日", holidays}},           // Monday holiday: mode shift
      {"2026-03-03", {std::nullopt, "假日", holidays}},  // Tuesday holiday: mode rest
      {"2026-03-11", {std::nullopt, "假日", holidays}},  // Wednesday holiday without a row
      {"2026-03-05", {1, "假日", holidays}},           // Thursday holiday: mode same
      {"2026-03-06", {std::nullopt, "假日", holidays}},  // Friday holiday: mode shift, no shift
      {"2026-03-16", {1, "補班日", exception}},        // a workday exception decides over the holiday list
      {"2026-03-26", {1, "補 3/6", exception}},
      {"2026-03-17", {2, "個人指定班別", personal}},   // personal shift over a company rest day
      {"2026-03-18", {3, "盤點", exception}},
      {"2026-03-19", {1, "假日", exception}},          // holiday exception: Thursday's holiday choice
      {"2026-03-20", {std::nullopt, "指定班別", exception}},  // not a legacy shift
      {"2026-03-23", {std::nullopt, "個人排休", personal}},
      {"2026-03-24", {std::nullopt, " ", personal}},
      {"2026-03-25", {2, "支援夜班", personal}},
  };
  for (const Case& c : cases) EXPECT_EQ(resolve_person_day(db(), 5, 1, ymd(c.date)).value(), c.want) << c.date;
  // The roster's own day ignores the personal calendar.
  EXPECT_EQ(resolve_roster_day(db(), 1, ymd("2026-03-17")).value(), (RosterDay{std::nullopt, "休息日", exception}));
}

TEST_F(RosterModelTest, AWorkDaysPunchesLieBetweenTheCutOffsWithCorrectionsAfterDevicePunches) {
  for (auto [date, time] : {std::pair{"2026-03-02", "03:59"}, {"2026-03-02", "04:00"}, {"2026-03-02", "12:00"},
                            {"2026-03-03", "03:59"}, {"2026-03-03", "04:00"}})
    ASSERT_TRUE(events::insert_punch(db(), 5, date, time, "live").value());
  exec("INSERT INTO attendance_corrections(id,user_no,work_date,punch_date,punch_time,punch_kind,reason,status,"
       "created_by) VALUES(4,5,'2026-03-02','2026-03-02','12:00','out','r','approved',1),"
       "(5,5,'2026-03-02','2026-03-02','08:00','in','r','pending',1),"
       "(6,5,'2026-03-02','2026-03-02','09:00','in','r','approved',1)");
  auto day = load_day_punches(db(), 5, "2026-03-02", "2026-03-03", "03:59").value();
  const std::vector<RosterPunch> want{{"2026-03-02", "04:00", "live"},
                                      {"2026-03-02", "09:00", "人工補登 #6（上班卡）"},
                                      {"2026-03-02", "12:00", "live"},
                                      {"2026-03-02", "12:00", "人工補登 #4（下班卡）"},
                                      {"2026-03-03", "03:59", "live"}};
  EXPECT_EQ(day.punches, want);
  // Only corrections carry directions: none is kept.
  EXPECT_EQ(day.directions, std::vector<std::string>(5, ""));

  // One device punch with a directed event: every punch keeps its own direction.
  exec("INSERT INTO access_events(id,user_no,event_time,device_direction_snapshot) VALUES(10,5,'x','single'),"
       "(11,5,'x','in'),(12,5,'x','out');"
       "INSERT INTO event_punch_links(event_id,user_no,date,time) VALUES(10,5,'2026-03-02','04:00'),"
       "(12,5,'2026-03-02','04:00'),(11,5,'2026-03-02','04:00')");
  day = load_day_punches(db(), 5, "2026-03-02", "2026-03-03", "03:59").value();
  EXPECT_EQ(day.directions, (std::vector<std::string>{"in", "in", "", "out", ""}));

  // A cut-off of 00:00 takes 00:00 of the next day and leaves 00:00 of the day itself to the day before.
  ASSERT_TRUE(events::insert_punch(db(), 7, "2026-03-02", "00:00", "live").value());
  ASSERT_TRUE(events::insert_punch(db(), 7, "2026-03-03", "00:00", "live").value());
  day = load_day_punches(db(), 7, "2026-03-02", "2026-03-03", "00:00").value();
  EXPECT_EQ(day.punches, (std::vector<RosterPunch>{{"2026-03-03", "00:00", "live"}}));
}

std::vector<RosterPunch> punches(std::initializer_list<std::pair<const char*, const char*>> list) {
  std::vector<RosterPunch> out;
  for (auto [date, time] : list) out.push_back({date, time, "live"});
  return out;
}

TEST_F(RosterModelTest, ObservedMinutesFollowTheRosterShift) {
  exec("INSERT INTO attendance_person_calendar(user_no,date,kind,shift_id,name) VALUES(5,'2026-03-25','shift',2,'')");
  using P = std::pair<std::int64_t, std::int64_t>;
  // 09:00-18:00 with a 12:00-13:00 break and an early grace of 10: span 575, observed 515, overtime 20.
  EXPECT_EQ(roster_observed_minutes(db(), 5, "2026-03-02", punches({{"2026-03-02", "08:55"}, {"2026-03-02", "18:30"}}))
                .value(),
            (P{515, 20}));
  // The two-segment night shift: four values pair up, three do not.
  EXPECT_EQ(roster_observed_minutes(db(), 5, "2026-03-25",
                                    punches({{"2026-03-25", "22:00"}, {"2026-03-26", "02:00"},
                                             {"2026-03-26", "02:30"}, {"2026-03-26", "06:40"}}))
                .value(),
            (P{240 + 250, 40}));
  EXPECT_EQ(roster_observed_minutes(db(), 5, "2026-03-25",
                                    punches({{"2026-03-25", "22:00"}, {"2026-03-26", "02:00"}, {"2026-03-26", "06:00"}}))
                .value(),
            (P{0, 0}));
  // No roster, and a day without a shift, give the span alone; one punch gives nothing.
  EXPECT_EQ(roster_observed_minutes(db(), 7, "2026-03-02", punches({{"2026-03-02", "08:00"}, {"2026-03-02", "09:30"}}))
                .value(),
            (P{90, 0}));
  EXPECT_EQ(roster_observed_minutes(db(), 5, "2026-03-04", punches({{"2026-03-04", "08:00"}, {"2026-03-04", "09:30"}}))
                .value(),
            (P{90, 0}));
  EXPECT_EQ(roster_observed_minutes(db(), 5, "2026-03-02", punches({{"2026-03-02", "08:00"}})).value(), (P{0, 0}));
  EXPECT_EQ(roster_observed_minutes(db(), 5, "2026-03-02", punches({{"2026-03-02", "x"}, {"2026-03-02", "y"}})).value(),
            (P{0, 0}));
  EXPECT_EQ(roster_observed_minutes(db(), 5, "2026-3-2", punches({{"a", "08:00"}, {"a", "09:00"}})).error().message,
            kDateFormatText);
  EXPECT_EQ(roster_observed_minutes(db(), 5, "9999-12-31", punches({{"a", "08:00"}, {"a", "09:00"}})).error().message,
            kDateRangeText);
}

TEST_F(RosterModelTest, ApprovedOvertimeCountsWhereThePunchPairsCoverIt) {
  exec("INSERT INTO attendance_overtime_requests(user_no,work_date,start_time,end_time,reason,status,requested_by) "
       "VALUES(5,'2026-03-02','18:00','20:00','r','approved',1),(5,'2026-03-02','07:00','08:00','r','pending',1),"
       "(5,'2026-03-03','23:00','01:00','r','approved',1)");
  auto day = punches({{"2026-03-02", "09:00"}, {"2026-03-02", "12:00"}, {"2026-03-02", "13:00"}, {"2026-03-02", "19:00"}});
  EXPECT_EQ(approved_overtime_overlap_minutes(db(), 5, "2026-03-02", day).value(), 60);
  day.pop_back();
  EXPECT_EQ(approved_overtime_overlap_minutes(db(), 5, "2026-03-02", day).value(), 0);
  // An overnight request counts as 1380 to 1500 of its work day.
  EXPECT_EQ(approved_overtime_overlap_minutes(db(), 5, "2026-03-03",
                                              punches({{"2026-03-03", "22:00"}, {"2026-03-04", "00:30"}}))
                .value(),
            90);
  // A punch of another date, or an unreadable work date, cannot be paired.
  EXPECT_EQ(approved_overtime_overlap_minutes(db(), 5, "2026-03-03",
                                              punches({{"2026-03-03", "22:00"}, {"2026-03-05", "00:30"}}))
                .value(),
            0);
  EXPECT_EQ(approved_overtime_overlap_minutes(db(), 5, "bad", day).value(), 0);
}

TEST_F(RosterModelTest, ALegacyShiftIsWrittenAsItsFixedText) {
  EXPECT_EQ(load_shift_row(db(), 2).value(),
            R"({"id":2,"name":"Night","start":"22:00","end":"06:00","break_start":null,"break_end":null,)"
            R"("segments":["22:00-02:00","02:30-06:00"],"late_grace":0,"early_grace":0,"cross_midnight":true})");
  EXPECT_EQ(load_shift_row(db(), 1).value(),
            R"({"id":1,"name":"Day","start":"09:00","end":"18:00","break_start":"12:00","break_end":"13:00",)"
            R"("segments":[],"late_grace":5,"early_grace":10,"cross_midnight":false})");
  exec("UPDATE attendance_shifts SET name='a\"b\\c' WHERE id=3");
  EXPECT_NE(load_shift_row(db(), 3).value().find(R"("name":"a\"b\\c")"), std::string::npos);
  EXPECT_EQ(load_shift_row(db(), 99).value(), "null");
  EXPECT_EQ(load_shift_row(db(), std::nullopt).value(), "null");
}

}  // namespace
}  // namespace vorn::attendance
