#pragma once
// The background update checker of the service (never of serve): once at start it settles what an earlier
// install left behind, then once a minute it asks the cloud for a new version every six hours and, in automatic
// mode, starts an install inside the daily one-hour window, at most every 900 seconds. It keeps nothing in
// memory: the spacing lives in the settings, so it survives restarts.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace vorn::cloud {

// The thread body: start-up repair, then a round every 60 s for ever.
void run_update_checker(const std::string& db_path);

// Once at start: runs left 'applying' for more than ten minutes become 'success' when their to_version is the
// running version, else 'unknown'; a past update_probation_until is deleted; helper.exe is removed. Failures are
// ignored.
void repair_update_state(const std::string& db_path);

// The steps of one round that reach beyond the settings; the tests replace them.
struct CheckerActions {
  std::function<void(const std::string& db_path)> check;    // check_for_update, its outcome only recorded
  std::function<void(const std::string& db_path)> install;  // start_update_install(…, "auto"), result ignored
};
CheckerActions real_checker_actions();

// One round at the process clock's time: the check when more than 21599 s have passed since update_last_check,
// then, in automatic mode with no install running, inside the window and 900 s after the last attempt, an
// install of an applicable offer (update_last_attempt stored first).
void update_checker_round(const std::string& db_path, const CheckerActions& actions);

}  // namespace vorn::cloud
