#pragma once
// Copying one person to a range of user positions: chosen items of a pattern person (access, zone, group, expiry,
// lift floors, department, name with a rising emp_id, a rising card, car, identity, contact) go to every position
// of the range; an empty position gets a new person. One call is either a preview (nothing written) or the apply,
// which repeats every check and the conflict scan inside the immediate transaction of its writes, so two saves at
// once cannot hand one card or emp_id to two people. Only the database is written: the controllers are written
// later by the sync.
//   POST /api/user/copy-range   source, from, to, items (words joined by ","), apply ("1" applies)
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/db.h"
#include "web/form.h"
#include "web/router.h"

namespace vorn::people {

inline constexpr std::uint32_t kCopyRangeMax = 5000;

struct CopyRangeRequest {
  std::uint32_t source = 0;
  std::uint32_t from = 0;
  std::uint32_t to = 0;
  std::vector<std::string> items;  // the item words as given, each once
  bool apply = false;
};

// A user position field (source, from, to): 1 to 65535, else "{label}須為 1～65535".
Result<std::uint32_t> read_user_position_field(const web::FormFields& f, std::string_view key, std::string_view label);
// Validates the form into a request; the error is the message to show.
Result<CopyRangeRequest> handle_user_copy_range(const web::FormFields& f);
// The permission words the items need of the caller: false when one is missing.
bool copy_items_allowed(const std::vector<std::string>& items, const std::vector<std::string>& permissions);

// The preview or the apply; gives the reply object, or the refusal as the error. changed_by is the caller's
// login, the changed-by of department moves.
Result<nlohmann::json> copy_person_to_range(core::Db& db, const CopyRangeRequest& request, std::string_view changed_by,
                                         bool apply);

// The text with its trailing digit run raised by n, keeping at least the run's width (A009 + 1 → A010, A999 + 1
// → A1000); none when the text ends in no digit or the run does not fit 128 bits.
std::optional<std::string> advance_emp_id(std::string_view emp_id, std::uint64_t n);

Result<std::optional<web::HttpReply>> handle_user_copy_range_route(web::RouteCall& call);

}  // namespace vorn::people
