/*
 * Gives each test a database, an installed manual clock and short builders for the rows and
 * records that the workbench code reads. SetUp must run before any helper, because the helpers
 * write through the open database and the code under test reads the clock installed there. People
 * come first, since assignments and published days need the identity id that add_person returns,
 * and plan versions come before the assignments that name them. Payloads are stored as given, so a
 * test can also plant unreadable ones.
 */
#pragma once
// A real database with the rows the workbench tests build on: people with identities and departments, plan and
// shift versions, assignments and published days written as the workbench stores them, and a pinned clock.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "attendance/dates.h"
#include "attendance/workbench_records.h"
#include "platform/clock.h"
#include "support/db_fixture.h"

namespace vorn::attendance::test {

inline web::CivilDate ymd(std::string_view text) { return parse_ymd(text).value(); }

// Segments and breaks are minutes from midnight and may pass 1440 for a night shift: 22:00 to
// 06:00 is {1320, 1800}. The graces, window, duplicate and devices keep the defaults of Shift.
inline Shift make_shift(std::string name, std::vector<Span> segments, std::vector<Span> breaks = {},
                        std::int64_t flex = 0) {
  Shift s;
  s.name = std::move(name);
  s.segments = std::move(segments);
  s.breaks = std::move(breaks);
  s.flex = flex;
  s.color = "blue";
  return s;
}

inline Arrangement work_day(std::vector<Shift> shifts, std::string note = "") {
  return Arrangement{"work", std::move(shifts), std::move(note)};
}
inline Arrangement off_day(std::string type = "rest") { return Arrangement{std::move(type), {}, ""}; }

class WorkbenchTest : public vorn::test::DbTest {
 protected:
  // 2025-03-01 10:00 in Taipei: March 2025 lies ahead, 2024 behind.
  static constexpr std::int64_t kNow = 1'740'794'400'000;

  // The base opens the database first. The manual clock then replaces the real one, so "today" is
  // the same on every run.
  void SetUp() override {
    DbTest::SetUp();
    clock_.set_unix_ms(kNow);
    platform::set_clock(&clock_);
  }
  // The installed pointer refers to a member of this fixture, so it has to be dropped before the
  // object is destroyed.
  void TearDown() override { platform::set_clock(nullptr); }

  // A person with an active identity (and a department when named); gives the identity id.
  std::int64_t add_person(std::uint32_t user_no, const std::string& name, const std::string& emp_id = "",
                          const std::string& department = "") {
    const std::string n = std::to_string(user_no);
    // The values are pasted into the SQL text, so a name, employee id or department holding a
    // single quote would break the statement.
    exec("INSERT INTO users(user_no,name,emp_id) VALUES(" + n + ",'" + name + "','" + emp_id + "')");
    // A second call for a user who already has an active identity adds none, so the lookup below
    // finds a single row.
    exec("INSERT INTO person_identity(user_no) SELECT " + n +
         " WHERE NOT EXISTS(SELECT 1 FROM person_identity WHERE user_no=" + n + " AND retired_at IS NULL)");
    const std::string id = one("SELECT id FROM person_identity WHERE user_no=" + n + " AND retired_at IS NULL");
    if (!department.empty()) {
      exec("INSERT INTO hr_departments(name) SELECT '" + department +
           "' WHERE NOT EXISTS(SELECT 1 FROM hr_departments WHERE name='" + department + "')");
      exec("INSERT INTO hr_person_assignments(person_id,department_id,effective_from) SELECT " + id +
           ",id,'2024-01-01' FROM hr_departments WHERE name='" + department + "'");
    }
    return std::stoll(id);
  }

  // A new version starts its own family. The family is its own row id, known only after the
  // insert, so it is written as 0 and then updated. To make one version supersede another, a test
  // moves it into the older family.
  std::int64_t add_version(const std::string& kind, const std::string& name, const std::string& payload) {
    auto r = db().run("INSERT INTO attendance_wb_versions(family,kind,name,payload,created_by) VALUES(0,?1,?2,?3,1)",
                      kind, name, payload);
    EXPECT_TRUE(r) << r.error().message;
    const std::int64_t id = db().last_insert_rowid();
    exec("UPDATE attendance_wb_versions SET family=id WHERE id=" + std::to_string(id));
    return id;
  }
  std::int64_t add_plan(const Plan& plan) { return add_version("plan", plan.name, write_plan_json(plan)); }

  // Without an end date the assignment stays open. Overlapping assignments are accepted, which
  // lets a test check which one applies.
  void assign(std::int64_t person, std::int64_t plan, const std::string& from,
              const std::optional<std::string>& to = std::nullopt) {
    auto r = db().run("INSERT INTO attendance_wb_assignments(person_id,plan_id,starts_on,ends_on,created_by) "
                      "VALUES(?1,?2,?3,?4,1)",
                      person, plan, from, to);
    EXPECT_TRUE(r) << r.error().message;
  }

  // Each call adds a row, even for a date that already has one, so a day can carry a history. The
  // row id returned is what a resolved day reports as its source.
  std::int64_t publish(std::int64_t person, const std::string& date, const std::string& payload) {
    auto r = db().run("INSERT INTO attendance_wb_published(person_id,work_date,payload,reason,created_by) "
                      "VALUES(?1,?2,?3,'',1)",
                      person, date, payload);
    EXPECT_TRUE(r) << r.error().message;
    return db().last_insert_rowid();
  }

  void close_month(const std::string& month) {
    exec("INSERT INTO attendance_period_closes(month,version,status,snapshot_json,snapshot_sha256,closed_by) "
         "VALUES('" + month + "',1,'closed','{}','',1)");
  }

  platform::ManualClock clock_;
};

// A fixed plan: Monday to Friday the given day, Saturday and Sunday rest.
inline Plan weekday_plan(std::string name, const Arrangement& weekday, std::string policy = "follow") {
  Plan p;
  p.name = std::move(name);
  p.mode = "fixed";
  // Index 0 is Monday, so indexes 5 and 6 are the weekend.
  for (int i = 0; i < 7; ++i) p.days.push_back(i < 5 ? weekday : off_day());
  p.holiday_policy = std::move(policy);
  return p;
}

}  // namespace vorn::attendance::test
