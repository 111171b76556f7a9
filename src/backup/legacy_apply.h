#pragma once
// Writing the legacy programs' data into the database. Two roads lead here: the install import takes a whole
// legacy installation from a fresh scan (collection paused first, refused when the files changed since the
// preview, between an "import_before" and an "import_after" restore point), and the folder import takes only the
// people and punch texts the browser holds. Both end in apply_legacy_folder_import, which writes everything in one
// transaction: all of it is stored or none. Nothing is sent to a controller here.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "backup/legacy_scan.h"
#include "core/db.h"

namespace vorn::backup {

// What one import writes. The folder import fills only the two texts.
struct LegacyImportSet {
  std::vector<LegacyDoorGroup> door_groups;
  std::string people_text;
  std::string attendance_text;
  std::vector<LegacyZoneEntry> zones;
  std::vector<LegacyHolidayEntry> holidays;
  std::size_t special_holiday_count = 0;
  std::vector<controller::EventRecord> events;
};

struct LegacyPunchRow {
  std::string date;  // "YYYY-MM-DD"
  std::string time;  // "HH:MM"
  std::uint32_t user_no = 0;
};

// The rows of a legacy attendance text, in first-seen order without duplicates, or the first line's problem.
Result<std::vector<LegacyPunchRow>> parse_legacy_punch_text(std::string_view text);

// Refuses a zone that links to itself or to a slot neither stored nor among the zones. Reads only.
Result<void> check_legacy_zone_links(core::Db& db, const std::vector<LegacyZoneEntry>& zones);

// Whether an access event with the event's node, time, function code, user, card and port is stored (a stored
// NULL port compared as -1), whatever controller it came from.
Result<bool> legacy_event_exists(core::Db& db, const controller::EventRecord& event);

// The whole import in one transaction; the summary or the first failure (then nothing stays).
Result<std::string> apply_legacy_folder_import(core::Db& db, const LegacyImportSet& set, bool update_existing,
                                               std::optional<std::int64_t> actor_id);

// The folder import of the two texts.
Result<std::string> handle_legacy_folder_apply(core::Db& db, std::string_view people_text,
                                               std::string_view attendance_text, bool update_existing,
                                               std::optional<std::int64_t> actor_id);

// The install import, collection already paused: scan again, check links and the previewed fingerprint, point
// before, import, point after. db must not be inside a transaction.
Result<std::string> apply_legacy_install(core::Db& db, const LegacyScanRequest& request, std::string_view fingerprint,
                                         bool update_existing, std::optional<std::int64_t> actor_id);

// The set an install import writes from its scan.
LegacyImportSet import_set_of_scan(LegacyScan&& scan);

}  // namespace vorn::backup
