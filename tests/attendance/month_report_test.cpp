// The month report on a varied site: its counts and page rows against the punches counted by SQL, and, on a file
// that keeps the month's counts in memory, every reply the same bytes as one read afresh (inside a transaction
// nothing is kept or taken), also after each write that changes what it shows.
#include "attendance/month_report.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <fmt/format.h>

#include <functional>
#include <nlohmann/json.hpp>

#include "attendance/month_punches.h"
#include "core/settings.h"
#include "events/punches.h"
#include "support/db_fixture.h"

namespace vorn::attendance::test {
namespace {

using nlohmann::json;

// The queries the screen asks: the first page, the later pages, a search by name and by number, one that finds
// nobody, and an approver's team.
struct Query {
  // Passed to month_report as typed, with capitals and outer spaces kept, so the report has to
  // normalise it.
  const char* q;
  // May lie past the last page; the report is expected to answer with the last page it has.
  std::uint64_t page;
  // True limits the report to the people assigned to account 7, which SetUp creates.
  bool team;
};
// " LEE1 " matches at most 44 seeded people (Lee12 to Lee18 and Lee102 to Lee198), so its page 2
// must fall back to page 1. "2" can match either a number or a name.
constexpr Query kQueries[] = {{"", 1, false},     {"", 2, false},    {"", 3, false},    {"", 9, false},
                              {"lee", 1, false},  {" LEE1 ", 2, false}, {"2", 1, false}, {"chen", 1, false},
                              {"nobody", 1, false}, {"", 1, true},    {"lee", 1, true}};

class MonthReportTest : public vorn::test::DbTest {
 protected:
  // The expected totals below are worked out from this seed, so a change to a modulus or to a
  // listed number changes them too.
  void SetUp() override {
    DbTest::SetUp();
    // 260 numbers: most active, some inactive or leaving, a few without a user row, some without a punch; names
    // repeat; punches fall on March's days, on its edges by the 03:59 cut-off, and on the months around it.
    std::string sql = "BEGIN;";
    for (int n = 1; n <= 260; ++n) {
      // Seven numbers (37, 74, ... 259) have punches but no user row. Their punches count in the
      // month's total, yet they get no row of their own.
      if (n % 37 != 0) {
        const std::string name = n % 5 == 0 ? "Chen" : n % 2 == 0 ? fmt::format("Lee{}", n) : fmt::format("王{}", n);
        // Multiples of 11 win over multiples of 13, so 143 is inactive. Neither status may appear
        // in the rows, which list active people.
        const char* status = n % 11 == 0 ? "inactive" : n % 13 == 0 ? "leave_pending" : "active";
        sql += fmt::format("INSERT INTO users(user_no,name,employment_status) VALUES({},'{}','{}');", n, name, status);
      }
      // Fifteen numbers (17, 34, ... 255) get no punch at all; 17 is used later as the person who
      // has a request alone.
      if (n % 17 == 0) continue;
      for (int d = 1; d <= 31; ++d) {
        // Leaves out every fifth day, starting from a day that depends on n. Person 1 misses the
        // 1st, 6th, ... 31st (7 + 3 = 10), which leaves 24 days and 48 punches.
        if ((n * 7 + d * 3) % 5 == 0) continue;
        sql += fmt::format("INSERT INTO punches(user_no,date,time,source) VALUES({0},'2025-03-{1:02}','08:{2:02}','live'),"
                           "({0},'2025-03-{1:02}','17:30','live');",
                           n, d, n % 60);
      }
      // 02:00 on 1 April is before the cut-off, so it belongs to 31 March and counts in the month.
      if (n % 3 == 0) sql += fmt::format("INSERT INTO punches(user_no,date,time,source) VALUES({},'2025-04-01','02:00','live');", n);
      // The opposite edge: 03:00 on 1 March belongs to 28 February and must stay out.
      if (n % 4 == 0) sql += fmt::format("INSERT INTO punches(user_no,date,time,source) VALUES({},'2025-03-01','03:00','live');", n);
      if (n % 6 == 0) sql += fmt::format("INSERT INTO punches(user_no,date,time,source) VALUES({},'2025-02-27','09:00','live'),"
                                         "({},'2025-04-02','09:00','live');", n, n);
    }
    // Of these punches without a person, the first two both fall on 4 March, and the third goes
    // back to 28 February. That is why the test expects two orphans.
    sql += "INSERT INTO punches(user_no,date,time,source) VALUES(NULL,'2025-03-04','08:00','live'),"
           "(NULL,'2025-03-05','03:00','live'),(NULL,'2025-03-01','01:00','live');";
    sql += "INSERT INTO auth_accounts(id,username,password_hash,role) VALUES(7,'boss','x','viewer');";
    // Of these seven, 11 and 22 are inactive, 74 has no user row and 999 has neither a user nor
    // punches, so the team's report shows 2, 3 and 10.
    for (int n : {2, 3, 10, 11, 22, 74, 999}) sql += fmt::format("INSERT INTO approval_overrides(user_no,account_id) VALUES({},7);", n);
    // One request is for a team member (2) and one for somebody outside the team (40), so the
    // pending count is 2 for the site and 1 for the team.
    sql += "INSERT INTO attendance_corrections(user_no,work_date,punch_date,punch_time,punch_kind,reason,created_by) "
           "VALUES(2,'2025-03-03','2025-03-03','08:00','in','r',1),(40,'2025-03-09','2025-03-09','17:00','out','r',1);";
    exec(sql + "COMMIT;");
  }

  std::string report(const Query& q) {
    // A refusal fails the test without stopping it and yields an empty text, so fresh() still
    // reaches its COMMIT.
    auto r = month_report(db(), "2025-03", q.q, q.page, q.team ? std::optional<std::int64_t>(7) : std::nullopt);
    EXPECT_TRUE(r) << r.error().message;
    return r ? *r : "";
  }
  std::string fresh(const Query& q) {
    // The open transaction is what makes this reading independent of the kept counts; without it,
    // comparing with report() would prove nothing.
    exec("BEGIN");
    std::string text = report(q);
    exec("COMMIT");
    return text;
  }
};

// The whole month counted by SQL: every punch by its work date, the active people's rows by number.
TEST_F(MonthReportTest, CountsEveryPunchOfTheMonthByItsWorkDate) {
  // Restates the cut-off rule in SQL, so the expected figures do not come from the code under
  // test. Times compare as text, with 03:59 itself still in the previous day.
  const std::string work = "WITH w AS (SELECT user_no,CASE WHEN time<='03:59' THEN date(date,'-1 day') ELSE date END "
                           "AS d FROM punches) ";
  const std::string counted = work + "SELECT w.user_no,u.name,COUNT(*),COUNT(DISTINCT w.d),MIN(w.d),MAX(w.d) FROM w "
                           "JOIN users u ON u.user_no=w.user_no AND u.employment_status='active' WHERE w.d BETWEEN "
                           "'2025-03-01' AND '2025-03-31' ";
  const std::string team = "AND w.user_no IN (SELECT user_no FROM temp.approval_team WHERE account_id=7) ";
  for (const Query& q : kQueries) {
    SCOPED_TRACE(fmt::format("q={} page={} team={}", q.q, q.page, q.team));
    const json r = json::parse(fresh(q));
    // Repeats the report's normalising for the seeded queries: " LEE1 " becomes "lee1".
    std::string lowered;
    for (char c : std::string(q.q))
      if (c != ' ') lowered += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const std::vector<std::string> all =
        rows(counted + (q.team ? team : "") + fmt::format("AND instr(w.user_no||' '||lower(u.name),'{}')>0 ", lowered) +
                "GROUP BY w.user_no ORDER BY w.user_no");
    // Leaves out the search text, because people_with_punches describes the site or the team and
    // not the search result.
    const std::vector<std::string> everyone = rows(counted + (q.team ? team : "") + "GROUP BY w.user_no");
    // There is no join to users here, so punches of inactive people, of numbers without a user row
    // and, for the whole site, of nobody are counted too.
    const std::string raw =
        one(work + "SELECT COUNT(*) FROM w WHERE d BETWEEN '2025-03-01' AND '2025-03-31' " +
            (q.team ? "AND user_no IN (SELECT user_no FROM temp.approval_team WHERE account_id=7)" : ""));
    EXPECT_EQ(std::to_string(r.at("summary").at("raw_punches").get<long>()), raw);
    EXPECT_EQ(r.at("summary").at("people_with_punches"), everyone.size());
    EXPECT_EQ(r.at("summary").at("orphan_punches"), q.team ? 0 : 2);
    EXPECT_EQ(r.at("summary").at("pending_corrections"), q.team ? 1 : 2);
    EXPECT_EQ(r.at("total"), all.size());
    // Rounds up to pages of 100, with one page even for an empty result: 0 people give 1 page, 198
    // give 2.
    const std::size_t pages = std::max<std::size_t>(1, (all.size() + 99) / 100);
    EXPECT_EQ(r.at("page"), std::min<std::size_t>(q.page, pages));
    std::vector<std::string> shown;
    for (const json& row : r.at("rows"))
      shown.push_back(fmt::format("{}|{}|{}|{}|{}|{}", row.at("user_no").get<int>(), row.at("name").get<std::string>(),
                                  row.at("punch_count").get<int>(), row.at("active_days").get<int>(),
                                  row.at("first_punch_date").get<std::string>(),
                                  row.at("last_punch_date").get<std::string>()));
    // Both ends are capped at the list's size, so a short last page or an empty result gives a
    // valid range.
    const std::size_t start = (std::min<std::size_t>(q.page, pages) - 1) * 100;
    EXPECT_EQ(shown, std::vector<std::string>(all.begin() + static_cast<long>(std::min(start, all.size())),
                                              all.begin() + static_cast<long>(std::min(start + 100, all.size()))));
  }
  // The site holds what the queries are meant to show.
  EXPECT_GT(json::parse(fresh({"", 1, false})).at("total"), 150);
  // The seed leaves 198 active people with punches in March, so page 3 does not exist and the
  // reply is page 2 with 98 rows.
  EXPECT_EQ(json::parse(fresh({"", 3, false})).at("page"), 2);
  EXPECT_EQ(json::parse(fresh({"", 1, true})).at("total"), 3);
}

class KeptMonthReportTest : public MonthReportTest {
 protected:
  void SetUp() override {
    MonthReportTest::SetUp();
    // Turned on after the seed is committed, and by file name. From here report() may answer from
    // memory, while fresh() still reads the database.
    ASSERT_TRUE(keep_month_punches(sqlite3_db_filename(db().raw(), "main")));
  }
  std::vector<std::string> kept_all() {
    std::vector<std::string> out;
    for (const Query& q : kQueries) out.push_back(report(q));
    return out;
  }
  std::vector<std::string> fresh_all() {
    std::vector<std::string> out;
    for (const Query& q : kQueries) out.push_back(fresh(q));
    return out;
  }
};

// The steps build on one another in order: person 17 gets a request before being renamed, and the
// later cut-off change moves punches over both edges of the month.
TEST_F(KeptMonthReportTest, EveryWriteItWasReadFromChangesTheNextReply) {
  const std::vector<std::string> first = kept_all();
  EXPECT_EQ(kept_all(), first);
  EXPECT_EQ(fresh_all(), first);
  struct Step {
    const char* what;
    std::function<void()> write;
    // False marks a write that must leave every reply byte for byte as it was.
    bool changes = true;
  };
  const Step steps[] = {
      {"punch", [&] { ASSERT_TRUE(events::insert_punch(db(), 1, "2025-03-01", "12:00", "live").value()); }},
      {"moved punch",
       [&] {
         // The lowest rowid is that day's 08:02 punch. The 17:30 one stays, so the punch count
         // drops while the number of active days does not.
         exec("UPDATE punches SET date='2025-02-10' WHERE rowid=(SELECT MIN(rowid) FROM punches WHERE user_no=2 AND "
              "date='2025-03-03')");
       }},
      {"punch moved to another person", [&] { exec("UPDATE punches SET user_no=4 WHERE user_no=3 AND date='2025-03-04'"); }},
      {"punches removed", [&] { exec("DELETE FROM punches WHERE user_no=6"); }},
      {"punch of no person", [&] { exec("INSERT INTO punches(user_no,date,time,source) VALUES(NULL,'2025-03-20','08:00','live')"); }},
      {"renamed", [&] { exec("UPDATE users SET name='Leeroy' WHERE user_no=1"); }},
      {"left", [&] { exec("UPDATE users SET employment_status='inactive' WHERE user_no=2"); }},
      {"user row for punches of nobody", [&] { exec("INSERT INTO users(user_no,name) VALUES(37,'Lee37')"); }},
      {"user removed", [&] { exec("DELETE FROM users WHERE user_no=8"); }},
      {"request", [&] {
         exec("INSERT INTO attendance_leave_requests(user_no,start_date,end_date,leave_type,reason,status,requested_by) "
              "VALUES(3,'2025-03-10','2025-03-11','sick','r','pending',1)");
       }},
      {"request of a person without punches",
       [&] {
         exec("INSERT INTO attendance_corrections(user_no,work_date,punch_date,punch_time,punch_kind,reason,"
              "created_by) VALUES(17,'2025-03-12','2025-03-12','08:00','in','r',1)");
       }},
      {"renamed, with a request only", [&] { exec("UPDATE users SET name='Lee17' WHERE user_no=17"); }},
      {"request reviewed", [&] { exec("UPDATE attendance_corrections SET status='approved' WHERE user_no=40"); }},
      {"cut-off", [&] { ASSERT_TRUE(core::set_setting(db(), "attendance_day_cutoff", "01:30")); }},
      // A roster bears on evaluated days only: the report's counts stay.
      {"roster", [&] { exec("INSERT INTO attendance_shifts(name,start_minute,end_minute) VALUES('晚班',600,1140)"); }, false},
      {"another connection",
       [&] {
         // Writing through a second connection checks that the kept counts also notice changes
         // this connection did not make.
         auto other = core::Db::open_raw(path_, SQLITE_OPEN_READWRITE);
         ASSERT_TRUE(other);
         ASSERT_TRUE(other->exec("DELETE FROM punches WHERE user_no=10 AND date='2025-03-03'"));
       }},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    // Read just before the write so that the month is in memory; otherwise there would be no old
    // counts that could wrongly survive it.
    const std::vector<std::string> before = kept_all();
    step.write();
    const std::vector<std::string> after = kept_all();
    if (step.changes)
      EXPECT_NE(after, before);
    else
      EXPECT_EQ(after, before);
    // Differing from the old reply is not enough: the updated counts must equal a full reading,
    // and a repeated request must then give the same bytes.
    EXPECT_EQ(after, fresh_all());
    EXPECT_EQ(kept_all(), after);
  }
}

// Many people changed at once (an import) are read with the whole month again.
TEST_F(KeptMonthReportTest, AWriteOfManyPeopleReadsTheMonthAgain) {
  const std::vector<std::string> first = kept_all();
  std::string sql = "BEGIN;";
  // Five people more than kMaxChangedPeople, written in one transaction. Their numbers have no
  // user row, so the difference shows in the raw punch total and not in the rows.
  for (int n = 1000; n < 1000 + static_cast<int>(kMaxChangedPeople) + 5; ++n)
    sql += fmt::format("INSERT INTO punches(user_no,date,time,source) VALUES({},'2025-03-15','09:00','live');", n);
  exec(sql + "COMMIT;");
  const std::vector<std::string> after = kept_all();
  EXPECT_NE(after, first);
  EXPECT_EQ(after, fresh_all());
}

}  // namespace
}  // namespace vorn::attendance::test
