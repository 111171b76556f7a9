/*
 * Works out which accounts may decide a person's requests, and keeps the settings, stages and
 * decisions that go with them. load_approver_map reads the tables into one in-memory map,
 * resolve_person_approvers answers from that map without touching the database, and
 * build_approvers_by_person and fill_approval_team apply it to the people listed in users. The
 * remaining functions query the database directly. No transaction is opened here, so a caller
 * whose writes must hold together has to provide one.
 */
#include "attendance/approval_routing.h"

#include <algorithm>
#include <unordered_set>

#include <sqlite3.h>

#include "core/parse.h"
#include "core/settings.h"
#include "core/text.h"

namespace vorn::attendance {

namespace {
// The person's own department and at most nine above it.
constexpr int kMaxDepartmentLevels = 10;

// An id missing from the map counts as unusable. An enabled account with no linked person is
// usable for everybody, because an empty optional never equals a number.
bool usable_for(const ApproverMap& map, std::int64_t account_id, std::uint32_t user_no) {
  auto it = map.accounts.find(account_id);
  if (it == map.accounts.end() || !it->second.enabled) return false;
  return it->second.user_no != user_no;
}

std::uint32_t as_user_no(std::int64_t v) { return static_cast<std::uint32_t>(v); }
}  // namespace

Result<ApproverMap> load_approver_map(core::Db& db) {
  ApproverMap map;
  {
    // The LEFT JOIN keeps accounts that have no linked person; their user_no stays empty.
    auto s = TRY(db.prepare(
        "SELECT a.id,a.enabled,p.user_no FROM auth_accounts a LEFT JOIN auth_account_people p ON p.account_id=a.id"));
    while (TRY(s.step())) {
      ApproverAccount account{s.int64(1) != 0, std::nullopt};
      if (!s.is_null(2)) account.user_no = as_user_no(s.int64(2));
      map.accounts[s.int64(0)] = account;
    }
  }
  {
    // A department's manager and its co-approvers form one set of people; UNION removes a person named twice.
    auto s = TRY(db.prepare(
        "SELECT x.department_id,x.user_no,p.account_id FROM (SELECT id AS department_id,manager_user_no AS user_no "
        "FROM hr_departments WHERE manager_user_no IS NOT NULL UNION SELECT department_id,user_no FROM "
        "hr_department_approvers) x LEFT JOIN auth_account_people p ON p.user_no=x.user_no"));
    // Approvers without an account are kept with an empty account_id, because
    // resolve_person_approvers still needs their user_no to notice that the requester is an
    // approver of the department.
    while (TRY(s.step())) {
      map.department_approvers[s.int64(0)].push_back(DepartmentApprover{s.opt_int64(2), as_user_no(s.int64(1))});
    }
  }
  {
    auto s = TRY(db.prepare("SELECT account_id,user_no,mode FROM approval_people"));
    while (TRY(s.step())) {
      // Any mode other than "include" is loaded as an exclusion.
      if (s.text(2) == "include")
        map.includes[as_user_no(s.int64(1))].push_back(s.int64(0));
      else
        map.excludes.emplace(s.int64(0), as_user_no(s.int64(1)));
    }
  }
  {
    auto s = TRY(db.prepare("SELECT user_no,account_id FROM approval_overrides"));
    while (TRY(s.step())) map.overrides[as_user_no(s.int64(0))] = s.int64(1);
  }
  {
    // Top departments get no entry, and that absence is what ends the upward walk.
    auto s = TRY(db.prepare("SELECT id,parent_id FROM hr_departments WHERE parent_id IS NOT NULL"));
    while (TRY(s.step())) map.parents[s.int64(0)] = s.int64(1);
  }
  {
    // A null or empty retired_at marks a current identity. Rows come in id order and try_emplace
    // keeps the first, so the lowest identity id decides when a user_no has several departments.
    auto s = TRY(db.prepare(
        "SELECT i.user_no,a.department_id FROM person_identity i JOIN hr_person_assignments a ON a.person_id=i.id "
        "WHERE COALESCE(i.retired_at,'')='' AND a.department_id IS NOT NULL ORDER BY i.id"));
    while (TRY(s.step())) map.person_department.try_emplace(as_user_no(s.int64(0)), s.int64(1));
  }
  {
    auto s = TRY(db.prepare("SELECT user_no FROM users ORDER BY user_no"));
    while (TRY(s.step())) map.people.push_back(as_user_no(s.int64(0)));
  }
  return map;
}

std::vector<std::int64_t> resolve_person_approvers(const ApproverMap& map, std::uint32_t user_no) {
  // A usable fixed approver is the whole answer, and neither inclusions nor exclusions are
  // consulted. An unusable one is passed over and the normal rules apply.
  if (auto it = map.overrides.find(user_no); it != map.overrides.end() && usable_for(map, it->second, user_no))
    return {it->second};

  // The set merges an account found both by inclusion and through a department, and gives the
  // ascending order.
  std::set<std::int64_t> result;
  if (auto it = map.includes.find(user_no); it != map.includes.end()) {
    for (std::int64_t account : it->second) {
      if (usable_for(map, account, user_no)) result.insert(account);
    }
  }

  auto start = map.person_department.find(user_no);
  if (start != map.person_department.end()) {
    std::unordered_set<std::int64_t> visited;
    std::int64_t department = start->second;
    for (int examined = 0; examined < kMaxDepartmentLevels; ++examined) {
      // Stops on a loop in the department tree: if 5 has parent 8 and 8 has parent 5, the third
      // round meets 5 again and ends the walk.
      if (!visited.insert(department).second) break;
      std::vector<std::int64_t> eligible;
      bool person_is_approver_here = false;
      if (auto it = map.department_approvers.find(department); it != map.department_approvers.end()) {
        for (const DepartmentApprover& entry : it->second) {
          if (entry.user_no == user_no) person_is_approver_here = true;
          // Exclusions act only on department approvers; an account that included the person was
          // already added above.
          if (entry.account_id && usable_for(map, *entry.account_id, user_no) &&
              !map.excludes.contains({*entry.account_id, user_no}))
            eligible.push_back(*entry.account_id);
        }
      }
      // A level where the requester is an approver is skipped whole, even if a colleague there is
      // eligible. If person 7 manages department 3 and has a co-approver, the request still goes
      // to the parent of 3. Otherwise the first level with an eligible account ends the search, so
      // higher managers are not added.
      if (!person_is_approver_here && !eligible.empty()) {
        result.insert(eligible.begin(), eligible.end());
        break;
      }
      auto parent = map.parents.find(department);
      if (parent == map.parents.end()) break;
      department = parent->second;
    }
  }
  return {result.begin(), result.end()};
}

Result<std::map<std::uint32_t, std::vector<std::int64_t>>> build_approvers_by_person(core::Db& db) {
  return build_approvers_by_person(TRY(load_approver_map(db)));
}

std::map<std::uint32_t, std::vector<std::int64_t>> build_approvers_by_person(const ApproverMap& map) {
  std::map<std::uint32_t, std::vector<std::int64_t>> out;
  // A person nobody can approve still gets an entry, with an empty list.
  for (std::uint32_t user_no : map.people) out[user_no] = resolve_person_approvers(map, user_no);
  return out;
}

Result<std::vector<std::uint32_t>> approval_scope_people(core::Db& db, std::int64_t account_id, std::string_view mode) {
  auto s = TRY(db.prepare("SELECT user_no FROM approval_people WHERE account_id=?1 AND mode=?2 ORDER BY user_no"));
  TRY(s.bind_all(account_id, mode));
  std::vector<std::uint32_t> out;
  while (TRY(s.step())) out.push_back(as_user_no(s.int64(0)));
  return out;
}

Result<void> save_approval_override(core::Db& db, std::uint32_t user_no) {
  TRY(db.run("DELETE FROM approval_overrides WHERE user_no=?1", user_no));
  return {};
}

Result<void> fill_approval_team(core::Db& db, bool fill) {
  TRY(db.exec("CREATE TEMP TABLE IF NOT EXISTS approval_team(account_id INTEGER NOT NULL, user_no INTEGER NOT NULL, "
              "PRIMARY KEY(account_id,user_no)); DELETE FROM temp.approval_team;"));
  // With fill unset the table exists but is empty, so SQL that names it still prepares and matches
  // nobody.
  if (!fill) return {};
  const auto by_person = TRY(build_approvers_by_person(db));
  auto insert = TRY(db.prepare("INSERT OR IGNORE INTO temp.approval_team(account_id,user_no) VALUES(?1,?2)"));
  for (const auto& [user_no, accounts] : by_person) {
    for (std::int64_t account : accounts) {
      TRY(insert.bind_all(account, user_no));
      TRY(insert.run());
      // SQLite refuses new bindings on a statement that was stepped and not reset, so this must
      // come before the next bind_all.
      sqlite3_reset(insert.raw());
    }
  }
  return {};
}

Result<int> read_approval_levels(core::Db& db) {
  // A missing setting does not equal "2" and so gives 1.
  return TRY(core::get_setting(db, "approval_levels")) == "2" ? 2 : 1;
}

Result<std::uint32_t> read_approval_overdue_days(core::Db& db) {
  if (auto v = TRY(core::get_setting(db, "approval_overdue_days"))) {
    // A stored "0" or "31" fails the range test and falls through to the default of 2.
    if (auto n = core::parse_int<std::uint32_t>(*v); n && *n >= 1 && *n <= 30) return *n;
  }
  return 2u;
}

Result<void> save_approval_settings(core::Db& db, unsigned levels, std::uint32_t overdue_days) {
  if (levels != 1 && levels != 2) return fail("審核層級只能是一層或兩層");
  if (overdue_days < 1 || overdue_days > 30) return fail("逾期提醒天數需介於 1～30 天");
  TRY(core::set_setting(db, "approval_levels", std::to_string(levels)));
  TRY(core::set_setting(db, "approval_overdue_days", std::to_string(overdue_days)));
  return {};
}

// The returned views point at string literals, so they stay valid after the call.
Result<std::string_view> request_table_for_kind(std::string_view kind) {
  if (kind == "leave") return std::string_view("attendance_leave_requests");
  if (kind == "overtime") return std::string_view("attendance_overtime_requests");
  if (kind == "correction") return std::string_view("attendance_corrections");
  return fail("申請類型無效");
}

Result<RequestStage> pending_request_stage(core::Db& db, std::string_view kind, std::int64_t request_id) {
  const std::string_view table = TRY(request_table_for_kind(kind));
  // SQL cannot bind a table name as a parameter, hence the concatenation. The row is returned
  // whatever its status, so the caller has to judge the status itself.
  auto s = TRY(db.prepare("SELECT status,stage FROM " + std::string(table) + " WHERE id=?1"));
  TRY(s.bind_all(request_id));
  if (!TRY(s.step())) return fail("申請已處理或不存在，請重新整理");
  return RequestStage{s.text(0), s.int64(1)};
}

Result<void> insert_request_approval(core::Db& db, std::string_view kind, std::int64_t request_id, std::int64_t stage,
                                     std::string_view decision, std::int64_t actor_id, bool by_staff,
                                     std::string_view note) {
  TRY(db.run("INSERT INTO attendance_request_approvals(kind,request_id,stage,decision,actor_id,by_staff,note) "
             "VALUES(?1,?2,?3,?4,?5,?6,?7)",
             kind, request_id, stage, decision, actor_id, by_staff, core::trim_unicode_space(note)));
  return {};
}

Result<std::vector<std::string>> approver_names(core::Db& db, const std::vector<std::int64_t>& account_ids) {
  auto s = TRY(db.prepare("SELECT a.username,COALESCE(u.name,'') FROM auth_accounts a "
                          "LEFT JOIN auth_account_people p ON p.account_id=a.id "
                          "LEFT JOIN users u ON u.user_no=p.user_no WHERE a.id=?1"));
  std::vector<std::string> out;
  for (std::int64_t id : account_ids) {
    TRY(s.bind_all(id));
    // COALESCE turns a missing person into an empty name, so one test covers both an unlinked
    // account and a blank name.
    if (TRY(s.step())) out.push_back(s.text(1).empty() ? s.text(0) : s.text(1));
    sqlite3_reset(s.raw());
  }
  return out;
}

}  // namespace vorn::attendance
