#pragma once
// Thread B, the cloud worker: it starts the remote-access tunnel manager and the branch-host link on threads of
// their own, waits 30 s, then once a minute, while the site is registered at the top of the pass, sends the
// heartbeat when it is due (always on the first pass), deletes the cloud copies while a deletion is owed (no
// sooner than an hour after the last attempt) or else uploads the newest successful daily backup when its day
// is newer than the last one uploaded (no sooner than an hour after a failed upload), and runs the notification
// pass. Its only state across passes is the first-pass flag; the schedule lives in cloud.json, so it survives a
// restart. It holds no lock while it sleeps.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "cloud/cloud_state.h"

namespace vorn::cloud {

inline constexpr std::int64_t kCloudWorkerStartMs = 30'000;
inline constexpr std::int64_t kCloudWorkerPassMs = 60'000;

// The notification pass, run last in every pass: the database path, the cloud service's base address and now (Unix
// seconds). The notifications belong to the dashboard, a folder above this one: the start-up wiring hands it in.
using NotifyPass = std::function<void(const std::string& db_path, std::string_view base, std::int64_t now)>;

struct CloudWorkerHooks {
  // The thread bodies of the tunnel manager and of the branch-host link (each given the database path).
  std::function<void(const std::string&)> run_remote_tunnel;
  std::function<void(const std::string&)> run_branch_host_link;
  // The notification pass of every pass; none runs without one.
  NotifyPass notify_pass;
  // Waits the milliseconds; false ends the worker (tests only). The default sleeps on the process clock.
  std::function<bool(std::int64_t ms)> sleep_ms;
};

// Whether the heartbeat is due at now (Unix seconds): with elapsed = now - last_try (0 when last_try lies in the
// future), after a failure (last_error set) at 900 s, else at heartbeat_hours hours, or 6 hours while none was
// pushed.
bool heartbeat_due(const CloudState& state, std::uint64_t now);

// One pass of the loop, with the notification pass when one is given.
void cloud_worker_pass(const std::string& db_path, bool first_pass, const NotifyPass& notify_pass = {});

// The thread body: never returns unless hooks.sleep_ms says so.
void run_cloud_worker(const std::string& db_path, const CloudWorkerHooks& hooks);

}  // namespace vorn::cloud
