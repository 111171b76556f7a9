#pragma once
// The roster import: an uploaded month workbook judged row by row (new, replace, held, skipped or issue) against
// the people, the shift codes, the day drafts and the arrangements in force, then saved as day drafts once. The
// preview writes nothing and ends in a hash over the caller, the revision, the file, the month, the review and
// every row and change; the apply recomputes the preview under the write lock, requires the same hash, saves the
// changes through save_wb_days and records the request, so that a repeated apply answers the stored reply.
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "attendance/workbench_records.h"
#include "core/db.h"

namespace vorn::attendance {

struct RosterChange {
  std::uint32_t row = 0;
  std::int64_t person_id = 0;
  std::uint32_t user_no = 0;
  std::string date;
  std::optional<Arrangement> arrangement;  // none: back to the plan
  std::optional<Arrangement> effective;    // what the person then has on the day
};

struct RosterPreview {
  std::string preview;  // 64 lower-case hex digits
  nlohmann::json rows = nlohmann::json::array();
  std::vector<RosterChange> changes;
  std::vector<std::pair<std::string, std::string>> shifts;  // code, shift name
  std::int64_t revision = 0;
};

// "未安排", the arrangement word of a day without shifts, or the shift names joined with "＋" ("自動判班 · "
// before them on an auto day).
std::string arrangement_label(const std::optional<Arrangement>& arrangement);

// Judges the upload in the caller's transaction; reads only.
Result<RosterPreview> preview_roster_import(core::Db& db, const Input& input, std::int64_t account_id);
// The preview route's reply object.
nlohmann::json preview_reply(const RosterPreview& preview);
// The apply: its own BEGIN IMMEDIATE transaction; the reply {"count","msg","ok","revision"}.
Result<nlohmann::json> apply_roster_import(core::Db& db, const Apply& apply, std::int64_t account_id);

}  // namespace vorn::attendance
