#pragma once
// The head office's registry of its branches (table branches): names, the switch, the SHA-256 of the branch host's
// bearer token once paired and of a pending pairing code, and the routes under /api/branches.
// A pairing code is 8 characters of kPairingAlphabet shown as "ABCD-EFGH", valid for 30 minutes; only its hash is
// kept. A branch id is never given twice: ids follow the larger of MAX(id) and a high-water mark kept in
// app_settings, so a controller configured under a deleted branch never reaches a later one.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/db.h"
#include "web/router.h"

namespace vorn::branch {

inline constexpr std::string_view kPairingAlphabet = "ABCDEFGHJKMNPQRSTUVWXYZ23456789";
inline constexpr long long kPairingSeconds = 1800;
inline constexpr const char* kBranchIdHighWaterKey = "branch_id_high_water";
inline constexpr const char* kNoSuchBranch = "找不到這家分店";

// The ASCII letters and digits of the text, in order, letters upper-cased; everything else dropped.
std::string normalize_pairing_code(std::string_view code);
// SHA-256 of the text's bytes as 64 lower-case hexadecimal digits.
std::string branch_sha256_hex(std::string_view text);

// A fresh code for the branch ("ABCD-EFGH"); the old code stops matching, token and link stay. "找不到這家分店"
// when there is no such branch, else the database error.
Result<std::string> issue_pairing_code(core::Db& db, std::int64_t branch_id);
// The text an administrator pastes into the branch host: "<remote host>/<code>", or the code alone while the
// cloud link record has no remote host name.
std::string branch_pair_text(const std::string& db_path, std::string_view code);

// A new branch with its first pairing code, in one IMMEDIATE transaction with the name check and the id
// allocation. "分店名稱請輸入 1～40 個字", "已經有同名的分店" or the database error.
struct CreatedBranch {
  std::int64_t id = 0;
  std::string code;
};
Result<CreatedBranch> create_branch(core::Db& db, std::string_view name);

// The reply of GET /api/branches: the switch, whether links are let in now, the cloud registration and host, and
// every branch with its live-link state read under the table lock at one moment.
Result<std::string> branch_list_json(core::Db& db, const std::string& db_path);

// Stamps the branch host's app text and the current time as last seen; errors are ignored (its own connection).
void record_branch_seen(const std::string& db_path, std::string_view app, std::int64_t branch_id);

// GET /api/branches and POST /api/branches/{switch,create,code,rename,enable,unpair,delete}, on the request's
// connection; any other method or path under /api/branches answers 404 "Not found".
Result<std::optional<web::HttpReply>> handle_branches_route(web::RouteCall& call);

}  // namespace vorn::branch
