#pragma once
// Account groups as administrators manage them: the list with words, denied items and members, save and
// delete. The 'system' group always keeps all seven words and no denied item and cannot be deleted; every
// change ends with the keep-one-administrator guard, so a change that would lock administration out is rolled
// back whole. Save and delete run in one BEGIN IMMEDIATE transaction each and write one audit row.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/db.h"
#include "web/form.h"
#include "web/session.h"

namespace vorn::auth {

inline constexpr const char* kGroupSaved = "群組已儲存；成員的權限立即生效";
inline constexpr const char* kGroupDeleted = "群組已刪除；原成員失去此群組的權限";
inline constexpr const char* kChooseGroup = "請先選擇群組";
inline constexpr const char* kNeedAdministrator = "需要管理者權限";
inline constexpr const char* kGroupGone = "群組已不存在，請重新整理";

struct GroupSaveRequest {
  std::optional<std::int64_t> id;  // none: a new group
  std::string name;
  std::string description;
  std::vector<std::string> permissions;
  std::vector<std::string> denied;
};

// The comma-separated pieces of a text, each trimmed, empty ones dropped, in their order.
std::vector<std::string> split_trimmed_list(std::string_view text);

// The fields of POST /api/auth/group/save: id (an integer of at least 1 edits, anything else creates), name,
// description, permissions and denied (comma lists).
GroupSaveRequest parse_group_save_request(const web::FormFields& fields);

// Every group in id order: {id, name, description, builtin, permissions (canonical order), denied (ascending),
// members [{id, username, enabled}] by username}. Three queries whatever the number of groups.
Result<nlohmann::json> listed_groups(core::Db& db);
// {"groups":[...],"ok":true}
Result<std::string> handle_auth_groups(core::Db& db);

// Creates or edits the group; a refusal carries code kRefusal, a database failure its own code.
Result<void> handle_auth_group_save(core::Db& db, const web::WebSession& session, const GroupSaveRequest& request);
// Deletes the group and its memberships (the former members are left without a group).
Result<void> handle_auth_group_delete(core::Db& db, const web::WebSession& session, std::int64_t id);

}  // namespace vorn::auth
