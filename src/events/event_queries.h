#pragma once
// Shared queries over the controllers' events and the system's own remote door commands: the door command
// record (written before the frame goes out, since a controller does not always log a command it received),
// the combined latest list of commands and events, the person number of an event as SQL, the first and last
// punch of each person and day, and the access report page. Texts are escaped with escape_json_text.
#include <cstdint>
#include <string>
#include <string_view>

#include "core/db.h"

namespace vorn::events {

// Inserts a door command in state "sending", with the controller's name, node, door name, area and direction
// as snapshots (a controller without a row gives "已刪除的卡機 #" + node, the node, '', '' and "single").
Result<std::int64_t> insert_door_command(core::Db& db, std::string_view device_key, std::uint8_t node,
                                         std::string_view door, std::int64_t actor_id, std::string_view actor_name);
// Sets state and detail of the row; an unknown id changes nothing and succeeds.
Result<void> set_door_command_state(core::Db& db, std::int64_t id, std::string_view state, std::string_view detail);
// "本系統｜遠端開門（" + door + "）" and the state's text.
std::string door_command_state_text(std::string_view door, std::string_view state);

// The newest 100 of door commands and access events together, newest first (GET /api/events).
Result<std::string> door_log_json(core::Db& db);

// The person number of an access event as an SQL expression over the table alias: the stored person snapshot;
// without one 0 for the refusals 0 and 3 (whose user number means nothing), else the user number, else 0.
// The alias must be an internal constant, never outside input.
std::string event_person_no_expr(std::string_view alias);

// The first and last punch, count and hours of each person and day, newest day first, at most 200 (GET
// /api/attendance).
Result<std::string> daily_punch_summary(core::Db& db);

// The access log page with only from, to, device, q and origin as filters (GET /api/reports/access).
Result<std::string> access_report_page(core::Db& db, std::string_view from, std::string_view to,
                                       std::string_view device, std::string_view q, std::string_view origin,
                                       std::uint64_t page);

}  // namespace vorn::events
