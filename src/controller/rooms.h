#pragma once
// Rooms of power-saver units: an H-series controller in use with power_saver 1 switches a room's power and
// reports each switch as an access event of function 49. The rooms view shows every such unit as a room, grouped
// by floor (its area) and named by its door name: occupied or vacant, by whom and since when, and whether its
// link is up. The display order of floors and rooms is the setting rooms_layout.
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/db.h"

namespace vorn::controller {

inline constexpr std::string_view kNoFloor = "未分樓層";

// Whether any power-saver unit is in use; false on any database error.
bool has_power_saver_units(core::Db& db);

// {"counts":{...},"floors":[...],"ok":true,"rooms":[...],"seq":N} (members in name order, as the JSON writer
// puts them). seq is the change sequence taken before anything is read. An unreadable stored layout counts as
// empty; database errors are returned.
Result<nlohmann::json> rooms_view_json(core::Db& db);

// The rooms editor's save, in one BEGIN IMMEDIATE transaction: a unit's floor and room (key, floor, room) and/or
// the new display order (layout, a JSON text). Absent fields change nothing; every refusal undoes the whole
// request. On success the change sequence advances and the view comes back with msg "房間設定已儲存".
Result<nlohmann::json> handle_rooms_save(core::Db& db, const std::optional<std::string>& key,
                                         const std::optional<std::string>& floor,
                                         const std::optional<std::string>& room,
                                         const std::optional<std::string>& layout);

}  // namespace vorn::controller
