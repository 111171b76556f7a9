/*
 * Runs the unattended side of the update: a repair at start, then an endless loop of sleeping and
 * running one round. A round opens the database and loads the settings afresh, so a changed mode
 * or window takes effect without a restart. It is a chain of gates, first for the check and then
 * for the install, and a gate that does not pass ends the round quietly until the next one.
 */
#include "cloud/update_checker.h"

#include <filesystem>

#include "cloud/cloud_state.h"
#include "cloud/update_check.h"
#include "cloud/update_install.h"
#include "cloud/update_offer.h"
#include "controller/maintenance.h"
#include "core/cli.h"
#include "core/database.h"
#include "core/hhmm.h"
#include "core/settings.h"
#include "platform/clock.h"

namespace vorn::cloud {

namespace {

constexpr std::int64_t kRoundPauseMs = 60'000;
// Compared with "more than", so a check is due once 21600 s, six full hours, have passed.
constexpr std::int64_t kCheckSpacingSeconds = 21'599;
constexpr std::int64_t kAttemptSpacingSeconds = 900;
constexpr std::int64_t kRepairAgeSeconds = 600;

// After the clock was set back, a stored time can lie in the future; it then counts as 0 s ago, so
// the spacing holds.
std::int64_t since(std::int64_t now, std::uint64_t then) {
  const std::int64_t d = now - static_cast<std::int64_t>(then);
  return d < 0 ? 0 : d;
}

}  // namespace

CheckerActions real_checker_actions() {
  CheckerActions a;
  a.check = [](const std::string& p) { (void)check_for_update(p); };
  a.install = [](const std::string& p) { (void)start_update_install(p, "auto"); };
  return a;
}

void repair_update_state(const std::string& db_path) {
  const std::int64_t now = core::unix_now();
  if (auto db = core::open_database(db_path)) {
    const std::int64_t cutoff = now - kRepairAgeSeconds < 0 ? 0 : now - kRepairAgeSeconds;
    // The updater may still be recording a younger run.
    (void)db->run("UPDATE update_runs SET state=CASE WHEN to_version=?1 THEN 'success' ELSE 'unknown' END,"
                  "detail='更新程式未回報結果，依目前執行版本判定',finished_at=?2 "
                  "WHERE state='applying' AND started_at<?3",
                  std::string(core::kProgramVersion), now, cutoff);
    (void)db->run("DELETE FROM app_settings WHERE key='update_probation_until' AND CAST(value AS INTEGER)<?1", now);
  }
  // The error_code form keeps a file that is still in use from throwing.
  std::error_code ec;
  std::filesystem::remove(update_dir(db_path) / "helper.exe", ec);
}

void update_checker_round(const std::string& db_path, const CheckerActions& actions) {
  auto db = core::open_database(db_path);
  if (!db) return;
  auto settings = load_update_settings(*db);
  if (!settings || settings->mode == "off") return;
  if (!load_cloud_state(db_path)) return;
  const std::int64_t now = core::unix_now();
  // A failed check counts too, and a manual check restarts the six hours.
  if (since(now, get_setting_u64(*db, "update_last_check")) > kCheckSpacingSeconds) actions.check(db_path);
  if (settings->mode != "auto" || controller::update_running()) return;

  auto window = core::parse_hhmm(settings->window);
  if (!window) return;
  const std::tm local = platform::local_tm(now);
  // Minutes since midnight. For a window of 23:30 (1410) at 00:10 (10), the difference -1400 wraps
  // to 40, inside the hour; at 00:30 it wraps to 60, outside.
  const int t = local.tm_hour * 60 + local.tm_min;
  // The hour that starts at the window, running past midnight when it must.
  if (((t - *window) % 1440 + 1440) % 1440 > 59) return;
  // The attempt is stored before the install starts, so a failing install also waits 900 s, which
  // leaves about four tries in the hour.
  if (since(now, get_setting_u64(*db, "update_last_attempt")) < kAttemptSpacingSeconds) return;

  auto blocked = core::get_setting(*db, "update_blocked_version");
  std::optional<std::string_view> blocked_text;
  if (blocked && *blocked) blocked_text = **blocked;
  auto install_id = update_install_id(*db);
  if (!install_id) return;
  auto offer = load_update_offer(*db);
  if (!offer || !*offer) return;
  // The manifest keeps its real rollout here, unlike in a manual install.
  if (!update_applicable((*offer)->manifest, blocked_text, *install_id)) return;
  (void)core::set_setting(*db, "update_last_attempt", std::to_string(now));
  actions.install(db_path);
}

void run_update_checker(const std::string& db_path) {
  repair_update_state(db_path);
  const CheckerActions actions = real_checker_actions();
  while (true) {
    // The sleep comes first, so the first round runs a minute after start.
    platform::sleep_ms(kRoundPauseMs);
    update_checker_round(db_path, actions);
  }
}

}  // namespace vorn::cloud
