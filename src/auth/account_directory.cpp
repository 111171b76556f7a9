/*
 * Builds the whole directory reply in memory from a few bulk reads. The approver map is loaded
 * first, then the accounts, then the departments tied to their linked people; these are turned
 * into lookup tables keyed by account, and one pass over the accounts joins them into JSON
 * entries. Departments and groups are appended last. The reads share no transaction, so a lookup
 * between them may find no match and has to cope with that.
 */
#include "auth/account_directory.h"

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <unordered_map>

#include <nlohmann/json.hpp>

#include "attendance/approval_routing.h"
#include "auth/group_admin.h"
#include "core/email.h"
#include "core/parse.h"
#include "core/text.h"
#include "web/permissions.h"
#include "web/reply.h"

namespace vorn::auth {

namespace {
// One account as read from the database, before the scope and approver tables are joined in. An
// account without a person has no number and empty name and status.
struct AccountRow {
  std::int64_t id = 0;
  std::string username;
  std::string role;
  bool enabled = false;
  std::optional<std::uint32_t> person;
  std::string person_name;
  std::string person_status;
  std::vector<std::string> permissions;
  std::vector<std::int64_t> groups;
  std::string created_at;
  std::optional<std::string> last_login_at;
  bool stale = false;  // created more than 30 days ago and never signed in
  std::string email;
};

// Keeps an absent number as JSON null, so readers can tell it from 0.
nlohmann::json optional_json(const std::optional<std::int64_t>& v) { return v ? nlohmann::json(*v) : nullptr; }
}  // namespace

std::vector<std::string> split_word_list(std::string_view text) {
  std::set<std::string> words;
  for (std::string_view piece : core::split(text, ',')) {
    if (!piece.empty()) words.emplace(piece);
  }
  return {words.begin(), words.end()};
}

Result<std::string> handle_auth_accounts(core::Db& db) {
  // One load serves the approvers and the scope lists and fixed approvers each account shows.
  const attendance::ApproverMap approver_map = TRY(attendance::load_approver_map(db));
  // Maps each person to the accounts that approve them; it is used as it stands for the approvers
  // of a person and turned around below for the people of an account.
  const auto approvers_by_person = attendance::build_approvers_by_person(approver_map);

  std::vector<AccountRow> rows;
  std::unordered_map<std::int64_t, std::string> username_of;
  {
    // The outer joins keep accounts that have no linked person. Words and groups come from
    // subqueries because joining those tables directly would repeat an account once per group or
    // word.
    auto s = TRY(db.prepare(
        "SELECT a.id,a.username,a.role,a.enabled,p.user_no,COALESCE(u.name,''),COALESCE(u.employment_status,''),\n"
        "                COALESCE((SELECT GROUP_CONCAT(DISTINCT gp.permission) FROM auth_account_groups ag JOIN "
        "auth_group_permissions gp ON gp.group_id=ag.group_id WHERE ag.account_id=a.id),''),\n"
        "                COALESCE((SELECT GROUP_CONCAT(g.group_id) FROM auth_account_groups g WHERE "
        "g.account_id=a.id),''),\n"
        "                a.created_at,a.last_login_at,\n"
        "                a.last_login_at IS NULL AND a.created_at<datetime('now','-30 days'),a.email\n"
        "         FROM auth_accounts a LEFT JOIN auth_account_people p ON p.account_id=a.id LEFT JOIN users u ON "
        "u.user_no=p.user_no\n"
        "         ORDER BY a.enabled DESC,a.username"));
    while (TRY(s.step())) {
      AccountRow r;
      r.id = s.int64(0);
      r.username = s.text(1);
      r.role = s.text(2);
      r.enabled = s.int64(3) != 0;
      // The null test keeps an unlinked account apart from one linked to a number.
      if (!s.is_null(4)) r.person = static_cast<std::uint32_t>(s.int64(4));
      r.person_name = s.text(5);
      r.person_status = s.text(6);
      r.permissions = split_word_list(s.text(7));
      const std::string group_list = s.text(8);
      for (std::string_view piece : core::split(group_list, ',')) {
        if (auto n = core::parse_int<std::int64_t>(piece)) r.groups.push_back(*n);
      }
      // GROUP_CONCAT promises no order here, so the ids are sorted to keep the reply stable.
      std::sort(r.groups.begin(), r.groups.end());
      r.created_at = s.text(9);
      r.last_login_at = s.opt_text(10);
      r.stale = s.int64(11) != 0;
      r.email = s.text(12);
      // The name must be copied before the row is moved into the list on the next line.
      username_of[r.id] = r.username;
      rows.push_back(std::move(r));
    }
  }

  std::unordered_map<std::int64_t, std::vector<std::int64_t>> scope_departments;
  {
    // A department counts for an account when its linked person is the manager or one of the
    // additional approvers. EXISTS yields the department once even if the person is both, and the
    // ordering makes each account's list ascending.
    auto s = TRY(db.prepare(
        "SELECT p.account_id,d.id FROM hr_departments d JOIN auth_account_people p ON d.manager_user_no=p.user_no "
        "OR EXISTS(SELECT 1 FROM hr_department_approvers a WHERE a.department_id=d.id AND a.user_no=p.user_no) "
        "ORDER BY d.id"));
    while (TRY(s.step())) scope_departments[s.int64(0)].push_back(s.int64(1));
  }
  // Each account's scope people, ascending.
  std::unordered_map<std::int64_t, std::vector<std::uint32_t>> includes, excludes;
  // The map lists accounts per person; this turns it into people per account: person 7 with
  // accounts 2 and 3 puts 7 into both lists.
  for (const auto& [user_no, accounts] : approver_map.includes)
    for (std::int64_t account : accounts) includes[account].push_back(user_no);
  for (auto& [account, people] : includes) std::sort(people.begin(), people.end());
  for (const auto& [account, user_no] : approver_map.excludes) excludes[account].push_back(user_no);  // sorted set
  const auto& overrides = approver_map.overrides;
  // Whom each account approves: the approver map turned around, people ascending.
  std::unordered_map<std::int64_t, std::vector<std::uint32_t>> approves;
  for (const auto& [user_no, accounts] : approvers_by_person) {
    for (std::int64_t account : accounts) approves[account].push_back(user_no);
  }

  nlohmann::json accounts = nlohmann::json::array();
  for (const AccountRow& r : rows) {
    // Indexing creates an empty list for an account without entries, so those accounts show [] and
    // need no separate case.
    const auto& departments = scope_departments[r.id];
    const auto& include = includes[r.id];
    std::string role = r.role;
    // For a linked account the kind shown comes from its scope, not from the stored role: one
    // department or one included person makes it a manager, otherwise it shows as employee.
    // Exclusions alone do not count. Unlinked accounts show the stored role.
    if (r.person) role = (!departments.empty() || !include.empty()) ? "manager" : "employee";

    nlohmann::json approvers = nlohmann::json::array();
    bool no_approver = false;
    if (r.person) {
      auto it = approvers_by_person.find(*r.person);
      if (it != approvers_by_person.end()) {
        for (std::int64_t id : it->second) {
          // The approver map was read before the accounts, so an id may have lost its row in
          // between; its name is then null and the entry stays.
          auto name = username_of.find(id);
          approvers.push_back(
              {{"id", id},
               {"username", name == username_of.end() ? nlohmann::json(nullptr) : nlohmann::json(name->second)}});
        }
      }
      // Lack of an approver is reported only for active people, as someone who has left needs
      // none.
      no_approver = r.person_status == "active" && approvers.empty();
    }
    std::optional<std::string> effective = core::first_valid_email(r.email, r.username);

    nlohmann::json flags = nlohmann::json::array();
    if (web::has_permission(r.permissions, "system")) flags.push_back("system");
    // A linked number without a person row has an empty status and is therefore flagged as
    // inactive too.
    if (r.person && r.person_status != "active") flags.push_back("person_inactive");
    if (r.stale) flags.push_back("never_logged_in");
    // A login name that is itself an address counts as one, so the flag appears only when both
    // sources fail and the account holds an administrative word.
    if (!effective && web::has_admin_domain(r.permissions)) flags.push_back("email_missing");
    if (no_approver) flags.push_back("no_approver");

    std::optional<std::int64_t> override_account;
    if (r.person) {
      if (auto it = overrides.find(*r.person); it != overrides.end()) override_account = it->second;
    }

    // Here manager_user_nos is the full list of people the account approves, while scope_include
    // holds only those added one by one. In a save request the name manager_user_nos stands for
    // the latter, so the two must not be swapped.
    accounts.push_back({
        {"id", r.id},
        {"username", r.username},
        {"role", role},
        {"enabled", r.enabled},
        {"email", r.email},
        {"email_effective", effective ? nlohmann::json(*effective) : nlohmann::json(nullptr)},
        {"person_user_no", r.person ? nlohmann::json(*r.person) : nlohmann::json(nullptr)},
        {"person_name", r.person_name},
        {"manager_user_nos", approves[r.id]},
        {"permissions", r.permissions},
        {"groups", r.groups},
        {"scope_departments", departments},
        {"scope_include", include},
        {"scope_exclude", excludes[r.id]},
        {"approver_override", optional_json(override_account)},
        {"approvers", approvers},
        {"created_at", r.created_at},
        {"last_login_at", r.last_login_at ? nlohmann::json(*r.last_login_at) : nlohmann::json(nullptr)},
        {"flags", flags},
    });
  }

  nlohmann::json departments = nlohmann::json::array();
  {
    // Active departments come first, then names without regard to ASCII case; a department without
    // additional approvers gets an empty text and so an empty array.
    auto s = TRY(db.prepare(
        "SELECT id,name,parent_id,active,manager_user_no,COALESCE((SELECT GROUP_CONCAT(a.user_no) FROM "
        "hr_department_approvers a WHERE a.department_id=hr_departments.id),'') FROM hr_departments ORDER BY active "
        "DESC,name COLLATE NOCASE"));
    while (TRY(s.step())) {
      nlohmann::json co = nlohmann::json::array();
      const std::string co_list = s.text(5);
      for (std::string_view piece : core::split(co_list, ',')) {
        if (auto n = core::parse_int<std::uint32_t>(piece)) co.push_back(*n);
      }
      departments.push_back({{"id", s.int64(0)},
                             {"name", s.text(1)},
                             {"parent_id", optional_json(s.opt_int64(2))},
                             {"active", s.int64(3) != 0},
                             {"manager_user_no", optional_json(s.opt_int64(4))},
                             {"approvers", co}});
    }
  }

  nlohmann::json doc;
  doc["ok"] = true;
  doc["accounts"] = std::move(accounts);
  doc["groups"] = TRY(listed_groups(db));
  doc["departments"] = std::move(departments);
  // The replace handler swaps invalid UTF-8 for the replacement character; the default one would
  // throw, and one bad name would cost the whole reply.
  return doc.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace vorn::auth
