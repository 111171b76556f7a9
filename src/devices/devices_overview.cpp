/*
 * Builds the controller list as one JSON text from several reads. Poll sums and per-person sync
 * states are first gathered into maps by device key, and the newest link check is fetched
 * separately. The main query then walks the controllers in display order, and each row is joined
 * in memory with its entries from the two maps. A database error at any step ends the whole call,
 * so the text is returned only when complete.
 */
#include "devices/devices_overview.h"

#include <algorithm>
#include <unordered_map>
#include <fmt/format.h>

#include "core/json_text.h"
#include "sync/sync_state.h"

namespace vorn::devices {

namespace {

// The zero defaults serve a controller that has no poll rows in the window.
struct PollSums {
  std::int64_t ok = 0, fail = 0, drops = 0;
};
// Numbers of people, not of attempts: a person adds at most one to either count for a given
// controller.
struct PeopleCounts {
  std::int64_t pending = 0, failed = 0;
};

// For columns that can be NULL, such as those of the left-joined tables: a missing row shows as a
// bare null, which the reader can tell from an empty string.
std::string text_or_null(const core::Stmt& stmt, int col) {
  if (stmt.is_null(col)) return "null";
  return fmt::format("\"{}\"", core::json_escape(stmt.text(col)));
}
std::string quoted(const core::Stmt& stmt, int col) { return fmt::format("\"{}\"", core::json_escape(stmt.text(col))); }
// Keeps "not measured" apart from zero: a clock without a reading gives null, while a drift of 0
// gives 0.
std::string number_or_null(const core::Stmt& stmt, int col) {
  return stmt.is_null(col) ? "null" : std::to_string(stmt.int64(col));
}

// One joined row per controller; the coverage test (no_group) holds only when more than one controller is in
// service, someone uses a group made by users, no such group opens a door of this controller, and nobody uses
// the built-in group of every door.
constexpr std::string_view kRowsSql =
    "SELECT d.device_key,d.name,d.area,d.model,d.retired_at,h.state,h.failures,h.checked_at,q.reason,k.drift,"
    "k.read_at,d.address,d.node,p.state,p.detail,p.checked_at,x.detail,h.last_response_at,"
    "(SELECT MAX(r.last_seen) FROM event_receipts r WHERE r.source_device=d.device_key),d.door_name,d.direction,"
    "((SELECT COUNT(*) FROM configured_devices WHERE retired_at IS NULL)>1 "
    " AND EXISTS(SELECT 1 FROM user_access ua JOIN access_groups g ON g.id=ua.group_id WHERE g.builtin='') "
    " AND NOT EXISTS(SELECT 1 FROM access_group_devices ad JOIN access_groups g ON g.id=ad.group_id "
    "                WHERE ad.device_key=d.device_key AND ad.door_bits!=0 AND g.builtin='') "
    " AND NOT EXISTS(SELECT 1 FROM user_access ua JOIN access_groups g ON g.id=ua.group_id WHERE g.builtin='all')),"
    "d.power_saver "
    "FROM configured_devices d "
    "LEFT JOIN event_transport_health h ON h.source_device=d.device_key "
    "LEFT JOIN queue_holds q ON q.device=d.device_key "
    "LEFT JOIN device_clock k ON k.device_key=d.device_key "
    "LEFT JOIN device_probe_health p ON p.device_key=d.device_key "
    "LEFT JOIN event_transport_detail x ON x.source_device=d.device_key "
    "ORDER BY d.area,d.name,d.device_key";

}  // namespace

// For example 0 and 1 give 1, 24 stays 24, and 1000 gives 720; negative input also gives 1.
std::int64_t overview_window_hours(std::int64_t hours) { return hours < 2 ? 1 : std::min<std::int64_t>(hours, 720); }

// The reads come before the row loop so that each row needs only two map lookups instead of
// further queries.
Result<std::string> handle_devices_overview(core::Db& db, std::int64_t hours) {
  std::unordered_map<std::string, PollSums> polls;
  {
    // The bucket is compared as text with SQLite's datetime, which is UTC in the form YYYY-MM-DD
    // HH:MM:SS, so buckets have to be stored in that form for the window to hold.
    auto stmt =
        TRY(db.prepare("SELECT source_device,SUM(ok),SUM(fail),SUM(drops) FROM device_poll_stats "
                       "WHERE bucket>=datetime('now',?1) GROUP BY source_device"));
    // The window is bound as a date modifier: hours=24 gives "-24 hours", hours=0 gives "-1
    // hours".
    TRY(stmt.bind(1, fmt::format("-{} hours", overview_window_hours(hours))));
    while (TRY(stmt.step())) polls[stmt.text(0)] = {stmt.int64(1), stmt.int64(2), stmt.int64(3)};
  }
  std::unordered_map<std::string, PeopleCounts> people;
  for (const sync::PersonDeviceStates& person : TRY(sync::list_people_device_states(db))) {
    // State 1 counts as pending and 2 as failed; other states are left out of both counts.
    for (const auto& [key, state] : person.states) {
      if (state == 1)
        ++people[key].pending;
      else if (state == 2)
        ++people[key].failed;
    }
  }
  // MAX over no rows still returns one row holding NULL, so with no link check for a controller in
  // service this stays null. Retired controllers are excluded, as their old checks say nothing
  // about the current monitor.
  std::string monitor_at = "null";
  {
    auto stmt =
        TRY(db.prepare("SELECT MAX(h.checked_at) FROM event_transport_health h JOIN configured_devices d "
                       "ON d.device_key=h.source_device WHERE d.retired_at IS NULL"));
    if (TRY(stmt.step())) monitor_at = text_or_null(stmt, 0);
  }

  std::string devices;
  auto stmt = TRY(db.prepare(kRowsSql));
  while (TRY(stmt.step())) {
    const std::string key = stmt.text(0);
    // Looks up with find rather than operator[], so controllers without entries read as zeros and
    // the maps do not grow.
    const auto poll = polls.find(key);
    const PollSums sums = poll == polls.end() ? PollSums{} : poll->second;
    const auto count = people.find(key);
    const PeopleCounts counts = count == people.end() ? PeopleCounts{} : count->second;
    // The comma goes before every object but the first, which leaves none trailing.
    if (!devices.empty()) devices += ',';
    // The numbers are column positions in kRowsSql, from 0 to 22. A column inserted in the middle
    // of that SELECT shifts those after it, so both have to be changed together; the members need
    // not follow column order.
    devices += "{\"key\":" + quoted(stmt, 0) + ",\"name\":" + quoted(stmt, 1) + ",\"area\":" + quoted(stmt, 2) +
               ",\"model\":" + quoted(stmt, 3) + ",\"retired_at\":" + text_or_null(stmt, 4) +
               ",\"link\":" + text_or_null(stmt, 5) + ",\"failures\":" + std::to_string(stmt.int64(6)) +
               ",\"checked_at\":" + text_or_null(stmt, 7) + ",\"hold\":" + text_or_null(stmt, 8) +
               ",\"pending\":" + std::to_string(counts.pending) + ",\"failed\":" + std::to_string(counts.failed) +
               ",\"drift\":" + number_or_null(stmt, 9) + ",\"clock_at\":" + text_or_null(stmt, 10) +
               ",\"address\":" + quoted(stmt, 11) + ",\"node\":" + std::to_string(stmt.int64(12)) +
               ",\"probe_state\":" + text_or_null(stmt, 13) + ",\"probe_detail\":" + text_or_null(stmt, 14) +
               ",\"probe_at\":" + text_or_null(stmt, 15) + ",\"link_detail\":" + text_or_null(stmt, 16) +
               ",\"last_response_at\":" + text_or_null(stmt, 17) + ",\"last_event_at\":" + text_or_null(stmt, 18) +
               ",\"door_name\":" + quoted(stmt, 19) + ",\"direction\":" + quoted(stmt, 20) +
               ",\"no_group\":" + (stmt.int64(21) != 0 ? "true" : "false") +
               ",\"power_saver\":" + (stmt.int64(22) == 1 && stmt.text(3) == "H" ? "true" : "false") +
               ",\"poll_ok\":" + std::to_string(sums.ok) + ",\"poll_fail\":" + std::to_string(sums.fail) +
               ",\"poll_drops\":" + std::to_string(sums.drops) + "}";
  }
  // With no configured controllers the array is empty and "ok" is still true.
  return "{\"ok\":true,\"monitor_at\":" + monitor_at + ",\"devices\":[" + devices + "]}";
}

}  // namespace vorn::devices
