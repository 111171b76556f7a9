#pragma once
// The install of an offered update inside the service: the apply thread downloads the new program, proves that
// it starts and names the offer's version, makes sure no controller work is in flight, stages its files in the
// update folder, records the run and starts the updater (`update-apply` of helper.exe, a copy of this program),
// which stops the service and swaps the program. Only the service installs; a failed install changes nothing
// but update_last_error, the update folder and (once recorded) its run row.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/db.h"
#include "platform/result.h"
#include "web/router.h"

namespace vorn::cloud {

// The folder that holds the database file (the working folder when the path has none) joined with "update".
std::filesystem::path update_dir(const std::string& db_path);

// Sets state, detail and finished_at = now on the run row; the caller ignores a failure.
Result<void> finish_update_run(core::Db& db, std::int64_t run_id, std::string_view state, std::string_view detail);

// The Authorization header of an update download: the site's credentials only for a url on the cloud service's
// own base address followed by "/"; none without a cloud link or for any other address.
std::optional<std::string> update_download_authorization(const std::string& db_path, std::string_view url);

// Where the apply thread reaches beyond this process; the tests replace them.
struct InstallSystem {
  // The local listener's bound address, none before it is bound.
  std::function<std::optional<std::string>()> listener_address;
  // Starts the updater detached in a session of its own; gives a handle to wait on, or the system's text.
  std::function<Result<int>(const std::filesystem::path& program, const std::vector<std::string>& args)> start_updater;
  // Returns when the started updater has ended.
  std::function<void(int handle)> wait_updater;
  // The self-test's limits: polls of the child's exit, 100 ms apart.
  int self_test_polls = 150;
};
InstallSystem real_install_system();

// Starts the apply thread: "只有以 Windows 服務執行時才能自動更新" outside the service, "更新已在進行中" while an
// install runs (update_running is taken by an atomic exchange: its taker owns the install).
Result<void> start_update_install(const std::string& db_path, std::string_view trigger);

// The apply thread's body. It ends only by failing: the failure ending clears the phase, the progress, the
// maintenance flag (when this install took it) and update_running, and stores the text in update_last_error.
// Success ends the process, when the updater stops the service.
void run_update_apply(const std::string& db_path, std::string_view trigger, const InstallSystem& system);

// POST /api/update/install.
Result<std::optional<web::HttpReply>> handle_update_install_route(web::RouteCall& call);

namespace testing {
// The system the next start_update_install hands its thread (none: the real one).
void set_install_system(std::optional<InstallSystem> system);
}  // namespace testing

}  // namespace vorn::cloud
