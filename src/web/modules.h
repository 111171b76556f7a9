#pragma once
// The usage scenario and the attendance and payroll switches: the routes of a switched-off feature are
// refused, its permission words leave every session, and the seven self-service switches decide what
// employees (accounts linked to a person) may do for themselves. Settings are read per request, never cached.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/db.h"
#include "web/session.h"

namespace vorn::web {

struct ModuleState {
  std::string scenario = "company";  // "company", "community" or "lodging"
  bool attendance = true;
  bool payroll = true;  // already combined with attendance
};

// Never fails: an absent or unreadable setting takes its default.
ModuleState read_usage_scenario(core::Db& db);
// {"attendance":B,"payroll":B,"scenario":"..."}.
std::string modules_json(const ModuleState& state);
// Stores the three settings; the audit target text "scenario=a->b; attendance=on->off; payroll=on->off", or
// the rule or database error (the caller's transaction rolls back).
Result<std::string> save_modules(core::Db& db, std::string_view scenario, bool attendance, bool payroll);
// The refusal text for a path of a switched-off feature (the query ignored); none otherwise.
std::optional<std::string> module_gate(bool attendance, bool payroll, std::string_view path);
// Whether a request refused by the route gate may pass anyway: the four legacy folder and install POSTs of an
// account with "people" while attendance is off.
bool legacy_route_allowed(bool attendance, const std::vector<std::string>& words, std::string_view method,
                          std::string_view path);
// The text of the route gate's refusal: "需要人員權限" for an account without "people" on the routes whose own
// check asks for that word with that text, "需要管理者權限" otherwise.
std::string_view route_gate_refusal(const std::vector<std::string>& words, std::string_view method,
                                    std::string_view path);
// Drops "attendance" (and the manager flag) while attendance is off, "payroll" while payroll is off; a viewer
// whose words all went becomes "restricted".
WebSession apply_modules_to_session(WebSession session, bool attendance, bool payroll);

// Self-service switches by name (log, leave, view, correction, overtime, photos, photo_upload); a name outside
// the table is off.
bool self_service_switches(core::Db& db, std::string_view name);
// Stores the named switches ("1"/"0") and the audit row "self_service_save" in one transaction; names that are
// not switches are ignored.
Result<void> save_self_service(core::Db& db, std::optional<std::int64_t> actor,
                               const std::vector<std::pair<std::string, bool>>& switches);
// The same inside the caller's transaction (transactions do not nest), for a save that stores more with them.
Result<void> write_self_service(core::Db& db, std::optional<std::int64_t> actor,
                                const std::vector<std::pair<std::string, bool>>& switches);
// The permission domain of a settings key: "people" for photos and photo_upload, "attendance" for the other
// switches and the two approval settings; none for any other key.
std::optional<std::string> settings_domain(std::string_view key);
// The refusal text of the self-service gate for a session linked to a person; none to pass.
std::optional<std::string> employee_route_gate(core::Db& db, const WebSession& session, std::string_view method,
                                               std::string_view path);

}  // namespace vorn::web
