#pragma once
// Who approves a person's leave, overtime and correction requests. Accounts are the approvers, people (user_no)
// the requesters. A person's fixed approver (approval_overrides) wins when usable; otherwise the accounts that
// added the person to their scope (approval_people 'include') and the nearest department level, walking up the
// department tree from the person's current department, that yields a manager or co-approver with a usable
// account not excluded for the person. An account is usable for a person when it exists, is enabled and is not
// linked to that same person, so nobody approves their own requests.
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/db.h"

namespace vorn::attendance {

struct ApproverAccount {
  bool enabled = false;
  std::optional<std::uint32_t> user_no;  // the linked person
};

struct DepartmentApprover {
  std::optional<std::int64_t> account_id;  // the account linked to the person, if any
  std::uint32_t user_no = 0;
};

// Everything the resolution reads, loaded from one connection; nothing is cached between calls.
struct ApproverMap {
  std::vector<std::uint32_t> people;  // every user_no of users, ascending
  std::unordered_map<std::int64_t, ApproverAccount> accounts;
  std::unordered_map<std::int64_t, std::vector<DepartmentApprover>> department_approvers;
  std::unordered_map<std::uint32_t, std::vector<std::int64_t>> includes;
  std::set<std::pair<std::int64_t, std::uint32_t>> excludes;  // (account, user_no)
  std::unordered_map<std::uint32_t, std::int64_t> overrides;
  std::unordered_map<std::int64_t, std::int64_t> parents;
  std::unordered_map<std::uint32_t, std::int64_t> person_department;
};

// Reads the map with seven queries; the first database error ends the load.
Result<ApproverMap> load_approver_map(core::Db& db);
// The account ids that may approve the person, ascending and without duplicates; possibly empty.
std::vector<std::int64_t> resolve_person_approvers(const ApproverMap& map, std::uint32_t user_no);
// For every person of users, the accounts that may approve that person's requests.
Result<std::map<std::uint32_t, std::vector<std::int64_t>>> build_approvers_by_person(core::Db& db);
// The same from a map already loaded.
std::map<std::uint32_t, std::vector<std::int64_t>> build_approvers_by_person(const ApproverMap& map);

// The user numbers the account has put into ("include") or taken out of ("exclude") its scope, ascending.
Result<std::vector<std::uint32_t>> approval_scope_people(core::Db& db, std::int64_t account_id, std::string_view mode);
// Removes the person's fixed approver.
Result<void> save_approval_override(core::Db& db, std::uint32_t user_no);

}  // namespace vorn::attendance
