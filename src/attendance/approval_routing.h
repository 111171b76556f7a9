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
#include <string>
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

// Empties the connection's temporary table approval_team (creating it first) and, when fill is set, puts one
// (account_id, user_no) row into it for every person and each of that person's approvers, through one prepared
// insert. The manager review and the manager views ask it whether an account decides for a person.
Result<void> fill_approval_team(core::Db& db, bool fill);

// approval_levels: 2 only for the stored text "2", else 1.
Result<int> read_approval_levels(core::Db& db);
// approval_overdue_days: the stored number when it is 1 to 30, else 2.
Result<std::uint32_t> read_approval_overdue_days(core::Db& db);
// Checks both values ("審核層級只能是一層或兩層", "逾期提醒天數需介於 1～30 天") and stores them on the caller's
// connection inside its transaction, so that a refusal or failure leaves both as they were.
Result<void> save_approval_settings(core::Db& db, unsigned levels, std::uint32_t overdue_days);

// The request table of a kind ("leave", "overtime", "correction"), else "申請類型無效". The only source of a
// table name that is put into SQL text.
Result<std::string_view> request_table_for_kind(std::string_view kind);

struct RequestStage {
  std::string status;
  std::int64_t stage = 1;
};
// Status and stage of one request; "申請已處理或不存在，請重新整理" when no request has the id.
Result<RequestStage> pending_request_stage(core::Db& db, std::string_view kind, std::int64_t request_id);

// One decision row of attendance_request_approvals, the note trimmed; inside the caller's transaction.
Result<void> insert_request_approval(core::Db& db, std::string_view kind, std::int64_t request_id, std::int64_t stage,
                                     std::string_view decision, std::int64_t actor_id, bool by_staff,
                                     std::string_view note);

// The display names of the accounts in the given order: the linked person's name when not empty, else the login
// name; ids without an account are skipped.
Result<std::vector<std::string>> approver_names(core::Db& db, const std::vector<std::int64_t>& account_ids);

}  // namespace vorn::attendance
