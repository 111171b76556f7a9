#pragma once
// The previews of a legacy import: what an import would do, changing nothing in the database or on disk. The
// install preview scans the folders and reports every kind of data with the scan's fingerprint, which the
// operator confirms and the apply compares; the folder preview reports only the people and punch texts the browser
// holds. Both build their people and punch parts with preview_people_and_punches:
//   {"ok":B,"users":U,"punches":P}  U the people import preview, P {"ok":true,"total_unique":T,"new":N,
//   "existing":E,"unknown_users":K,"days":[{"date":"YYYY-MM-DD","new":n,"existing":e},...]}
#include <set>
#include <string>
#include <string_view>
#include <tuple>

#include "backup/legacy_scan.h"
#include "core/db.h"

namespace vorn::backup {

// (date "YYYY-MM-DD", time "HH:MM", user number) of the punches that new card-pass events would make.
using EventPunches = std::set<std::tuple<std::string, std::string, std::uint32_t>>;

// Never fails as a whole: its parts carry their errors.
std::string preview_people_and_punches(core::Db& db, std::string_view people_text, std::string_view punch_text,
                                       bool update_existing, const EventPunches& event_punches);

// The folder preview: the two texts without event punches.
std::string handle_legacy_folder_preview(core::Db& db, std::string_view people_text, std::string_view punch_text,
                                         bool update_existing);

// The install preview's JSON, with "fingerprint" and "sources" after "punches" when both parts passed; or the
// scan's, link check's or lookup's error.
Result<std::string> preview_legacy_install(core::Db& db, const LegacyScanRequest& request, bool update_existing);

// The objects {"month":m,"day":d} joined by commas.
std::string holiday_dates_json(const std::vector<LegacyHolidayEntry>& dates);

}  // namespace vorn::backup
