#pragma once
// What the access log's filter pickers offer: departments, people and controllers.
#include <cstdint>
#include <optional>
#include <string>

#include "core/db.h"

namespace vorn::events {

// {"ok":true,"departments":[{"id","name"}],"people":[{"user_no","name","dept","inactive"}],
//  "devices":[{"key","name","door_name","direction","area","node"}]}. Departments are the active ones by name
// (case-insensitive), people every person by user_no with the department of the current assignment, devices
// every controller not retired by area, door name and node. An account that sees only its own rows gets no
// departments and only its own person.
Result<std::string> access_log_options(core::Db& db, bool own_rows, std::optional<std::int64_t> own_user_no);

}  // namespace vorn::events
