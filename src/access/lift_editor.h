#pragma once
// The lift page's data and its two stored-settings changes: saving one car with its floors and the per-person
// floor choices, and deleting a car. Neither writes to a controller nor queues an apply job; people's floors
// reach the controllers through the lift write or a sync.
#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "core/db.h"

namespace vorn::access {

// The page object as JSON text (members in name order): ok, cars (with device_name, series, floors), devices in
// use (ordered by node, key), floors (controlled_floor_names), users (every person by position with the stored
// floors text, the ids of the cars the person may ride and the department), depts (active ones) and range.
Result<std::string> handle_lifts(core::Db& db);

// Saves one car: {id|null, name, device_key, boards, floors: [{name, relay}], users: {position: [floor names]}}.
// Checks the car and its floors first (nothing stored on a refusal), then in one transaction writes the car,
// replaces its floors, carries renamed relays to every person holding the old name and applies the entries;
// with renames or entries every person's list is brought to its normal form. Gives the car's id.
Result<std::int64_t> handle_lifts_save(core::Db& db, const nlohmann::json& data);

// Deletes the car and its floors. People's lists, lift_applied and the controller keep what they hold.
Result<void> handle_lifts_delete(core::Db& db, std::int64_t car_id);

}  // namespace vorn::access
