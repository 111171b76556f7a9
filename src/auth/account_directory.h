#pragma once
// The account directory: every login account in one reply with what the account screens derive from it (the
// kind, the linked person, a manager's approval scope, who approves the linked person, warning flags), together
// with the groups and the departments, so the screens need no further request. Reads without a transaction,
// with a fixed number of queries whatever the number of accounts.
#include <string>
#include <string_view>
#include <vector>

#include "core/db.h"

namespace vorn::auth {

// {"accounts":[AccountEntry...],"departments":[...],"groups":[...],"ok":true}; accounts enabled first, then by
// login name; members of every object in name order.
Result<std::string> handle_auth_accounts(core::Db& db);

// The comma-separated pieces of a text, empty ones dropped, sorted and without duplicates.
std::vector<std::string> split_word_list(std::string_view text);

}  // namespace vorn::auth
