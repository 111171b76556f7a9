// The approval team of a 5,000-person site with three approvers each, filled through one prepared insert, and
// a leave request over 366 days on a site of 16,000 people on workbench plans: the whole creation runs inside
// its BEGIN IMMEDIATE, so its time is the time it holds the write lock.
#include <fmt/format.h>

#include "attendance/approval_routing.h"
#include "attendance/requests.h"
#include "attendance/workbench_records.h"
#include "bench_support.h"
#include "core/database.h"

namespace {

using namespace vorn;
using bench::bench_dir;
using bench::must;
namespace att = vorn::attendance;

// 50 departments of 100 people, each department with a manager and two co-approvers who have accounts.
std::string team_site() {
  const std::string path = (bench_dir() / "team.db").string();
  auto db = must(core::open_database(path));
  must(db.exec("BEGIN"));
  int next_user = 1;
  for (int d = 1; d <= 50; ++d) {
    std::vector<int> approvers;
    for (int a = 0; a < 3; ++a) {
      const int u = 100000 + d * 10 + a;
      approvers.push_back(u);
      must(db.run("INSERT INTO users(user_no,name) VALUES(?1,?2)", u, fmt::format("主管{}", u)));
      must(db.run("INSERT INTO auth_accounts(username,password_hash,role) VALUES(?1,'-','viewer')", fmt::format("m{}", u)));
      must(db.run("INSERT INTO auth_account_people(account_id,user_no) VALUES(?1,?2)", db.last_insert_rowid(), u));
    }
    must(db.run("INSERT INTO hr_departments(id,name,manager_user_no) VALUES(?1,?2,?3)", d, fmt::format("部門{}", d),
                approvers[0]));
    for (int a = 1; a < 3; ++a)
      must(db.run("INSERT INTO hr_department_approvers(department_id,user_no) VALUES(?1,?2)", d, approvers[a]));
    for (int i = 0; i < 100; ++i, ++next_user) {
      must(db.run("INSERT INTO users(user_no,name) VALUES(?1,?2)", next_user, fmt::format("員工{}", next_user)));
      must(db.run("INSERT INTO person_identity(user_no) VALUES(?1)", next_user));
      must(db.run("INSERT INTO hr_person_assignments(person_id,department_id,effective_from) VALUES(?1,?2,"
                  "'2024-01-01')",
                  db.last_insert_rowid(), d));
    }
  }
  must(db.exec("COMMIT"));
  return path;
}

void BM_FillApprovalTeam(benchmark::State& state) {
  static const std::string path = team_site();
  auto db = must(core::open_database(path));
  for (auto _ : state) must(att::fill_approval_team(db, true));
  state.counters["rows"] = static_cast<double>(must(db.query_int("SELECT count(*) FROM temp.approval_team")).value_or(0));
}
BENCHMARK(BM_FillApprovalTeam)->Unit(benchmark::kMillisecond)->Apply(bench::twenty_runs);

// 16,000 people on a Monday-to-Friday plan; each run files a year of leave for the next person.
std::string leave_site() {
  const std::string path = (bench_dir() / "leave.db").string();
  auto db = must(core::open_database(path));
  must(db.exec("BEGIN"));
  att::Shift office;
  office.name = "日班";
  office.segments = {{540, 1080}};
  office.breaks = {{720, 780}};
  office.color = "blue";
  att::Plan plan{"標準班", "fixed", {}, "", "follow"};
  for (int i = 0; i < 7; ++i)
    plan.days.push_back(i < 5 ? att::Arrangement{"work", {office}, ""} : att::Arrangement{"rest", {}, ""});
  must(db.run("INSERT INTO attendance_wb_versions(family,kind,name,payload,created_by) VALUES(0,'plan',?1,?2,1)",
              plan.name, att::write_plan_json(plan)));
  const std::int64_t plan_id = db.last_insert_rowid();
  must(db.run("UPDATE attendance_wb_versions SET family=id WHERE id=?1", plan_id));
  for (int u = 1; u <= 16'000; ++u) {
    must(db.run("INSERT INTO users(user_no,name) VALUES(?1,?2)", u, fmt::format("員工{}", u)));
    must(db.run("INSERT INTO person_identity(user_no) VALUES(?1)", u));
    must(db.run("INSERT INTO attendance_wb_assignments(person_id,plan_id,starts_on,created_by) VALUES(?1,?2,"
                "'2023-01-01',1)",
                db.last_insert_rowid(), plan_id));
  }
  must(db.exec("COMMIT"));
  return path;
}

void BM_Leave366Days(benchmark::State& state) {
  static const std::string path = leave_site();
  auto db = must(core::open_database(path));
  static std::uint32_t user_no = 0;  // a fresh person in every repetition
  for (auto _ : state) {
    ++user_no;
    web::FormFields f;
    f["user_no"] = std::to_string(user_no);
    f["start_date"] = "2024-01-01";
    f["end_date"] = "2024-12-31";
    f["leave_type"] = "personal";
    f["reason"] = "長假";
    must(att::create_leave_request(db, att::RequestCaller{1, std::nullopt}, f));
  }
  state.counters["days_per_request"] = 366;
}
BENCHMARK(BM_Leave366Days)->Unit(benchmark::kMillisecond)->Apply(bench::twenty_runs);

}  // namespace

int main(int argc, char** argv) { return vorn::bench::run_benchmarks(argc, argv); }
