/*
 * Takes a stored offer to a started updater process. start_update_install claims the running flag
 * and hands run_update_apply to a detached thread; that calls apply_steps, which checks,
 * downloads, self-tests, stages and records before it launches the helper. The steps leave by
 * early return and do not release the flags themselves: run_update_apply does the clean-up in one
 * place. A successful updater stops the service and this process with it, so a return from the
 * steps means that the install failed. Phase and progress are published along the way for the
 * status page.
 */
#include "cloud/update_install.h"

#include <mutex>

#include "cloud/cloud_client.h"
#include "cloud/cloud_state.h"
#include "cloud/manifest.h"
#include "cloud/update_check.h"
#include "cloud/update_offer.h"
#include "controller/maintenance.h"
#include "core/cli.h"
#include "core/database.h"
#include "core/settings.h"
#include "core/text.h"
#include "platform/clock.h"
#include "platform/cmdline.h"
#include "platform/file_errors.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/service_mode.h"
#include "platform/session_objects.h"
#include "platform/thread.h"
#include "web/local_http.h"
#include "web/reply.h"

namespace vorn::cloud {

namespace fs = std::filesystem;

namespace {

constexpr std::int64_t kSelfTestTimeoutMs = 15'000;
constexpr std::int64_t kUpdaterPollMs = 1000;

std::mutex system_mutex;
std::optional<InstallSystem> test_system;

// Returns a copy made under the lock. The install thread keeps its own copy, so a later
// set_install_system affects only installs started after it.
InstallSystem chosen_system() {
  std::lock_guard lock(system_mutex);
  return test_system ? *test_system : real_install_system();
}

// The self-test of step 9: the new program must start, end with 0 and print exactly the offer's version.
Result<void> self_test(const fs::path& program, const std::string& version, const InstallSystem& system) {
  // The limit is counted in polls of 100 ms: the real system's 150 polls give 15000 ms.
  auto run = platform::run_process(platform::path_utf8(program), {"version"}, system.self_test_polls * 100LL);
  if (!run) return fail("新版無法執行：" + run.error().message);
  if (run->timed_out) return fail("新版自我檢查逾時");
  // Output that is not valid UTF-8 becomes an empty text, which cannot match a version and keeps
  // the broken bytes out of the error message, stored later as a setting.
  const std::string said = platform::is_valid_utf8(run->out) ? std::string(core::trim(run->out)) : std::string();
  if (run->exit_code != 0 || said != version) return fail("新版自我檢查失敗（回報 " + said + "）");
  return {};
}

// Steps 1 to 19; every failure comes back as its text. took_flag tells the failure ending whether this install
// holds the maintenance flag.
Result<void> apply_steps(const std::string& db_path, std::string_view trigger, const InstallSystem& system,
                         bool& took_flag) {
  auto db = TRY(core::open_database(db_path));
  auto offer = TRY(load_update_offer(db));
  if (!offer) return fail("還沒有可安裝的版本");
  const auto blocked = TRY(core::get_setting(db, "update_blocked_version"));
  const std::string install_id = TRY(update_install_id(db));
  // Only this copy gets the changed rollout, and only the applicability test uses it; the later
  // steps work from offer->manifest.
  UpdateManifest manifest = offer->manifest;
  // An operator may install an offer whose staged rollout still leaves this site out.
  if (trigger == "manual") manifest.rollout = 100;
  std::optional<std::string_view> blocked_text;
  if (blocked) blocked_text = *blocked;
  if (!update_applicable(manifest, blocked_text, install_id)) return fail("這個版本不符合安裝條件");

  const fs::path folder = update_dir(db_path);
  if (auto made = platform::create_folders(folder); !made) return fail("無法建立更新資料夾：" + made.error().message);

  update_progress = 0;
  set_update_phase("正在下載並驗證新版");
  const fs::path staged = folder / "staged.exe";
  auto authorization = update_download_authorization(db_path, offer->manifest.url);
  std::optional<std::string_view> auth_view;
  if (authorization) auth_view = *authorization;
  // Must come before self_test, which executes the staged file.
  TRY(download_verified(offer->manifest, staged, auth_view));
  update_progress = 80;

  TRY(self_test(staged, offer->manifest.version, system));
  update_progress = 85;

  // The maintenance flag is taken only after the download and the self-test, so those long steps
  // do not keep other maintenance out.
  set_update_phase("正在等待進行中的工作結束");
  update_progress = 88;
  // A restore, clear-all or legacy step that holds the flag is busy work: the install must not release it.
  if (!controller::try_begin_maintenance()) return fail("目前有維護作業進行中，稍後再試");
  // Set at once, because each return from here on relies on the caller to release the flag.
  took_flag = true;
  // Tested with the flag already held, so no other maintenance can begin between this answer and
  // the install.
  if (auto busy = TRY(controller::busy_work_reason(db))) return fail(*busy + "，稍後再試");

  // The manifest and signature are written as stored, since the signature holds only for the exact
  // manifest text.
  if (auto w = platform::write_file_atomic(folder / "staged.manifest", offer->manifest_text); !w) return fail(w.error());
  if (auto w = platform::write_file_atomic(folder / "staged.sig", offer->signature_text); !w) return fail(w.error());

  // The updater has to replace the program at this path, and Windows does not allow a running
  // executable to be overwritten, so it runs from a copy in the update folder.
  const fs::path self = TRY(platform::own_program_path());
  const fs::path helper = folder / "helper.exe";
  if (auto copied = platform::copy_file_replacing(self, helper); !copied)
    return fail("無法準備更新程式：" + copied.error().message);
  std::error_code ec;
  fs::permissions(helper, fs::perms(0755), fs::perm_options::replace, ec);

  // The row must exist before the updater starts, because its id is one of the updater's
  // arguments.
  TRY(db.run("INSERT INTO update_runs(from_version,to_version,trigger,started_at) VALUES(?1,?2,?3,?4)",
             std::string(core::kProgramVersion), offer->manifest.version, std::string(trigger),
             static_cast<std::int64_t>(core::unix_now())));
  // Read straight after the insert, before another insert on this connection can change it.
  const std::int64_t run_id = db.last_insert_rowid();
  (void)core::set_setting(db, "update_last_error", "");

  set_update_phase("正在安裝，服務即將重新啟動");
  update_progress = 95;
  // The run row stays 'applying' here; the checker's start-up repair settles it later.
  auto address = system.listener_address();
  if (!address) return fail("尚未取得管理頁位址，稍後再試");

  auto started = system.start_updater(helper, {"update-apply", db_path, *address, std::to_string(run_id), platform::path_utf8(self)});
  if (!started) {
    // No updater exists to report on the run, so the row is closed as failed here instead of
    // waiting for the start-up repair.
    const std::string text = "無法啟動更新程式：" + started.error().message;
    (void)finish_update_run(db, run_id, "failed", text);
    return fail(text);
  }
  // In a successful install the service is stopped during this wait. Getting past it means the
  // updater ended while the old program was still running, hence the failure that follows.
  system.wait_updater(*started);
  return fail("更新程式提前結束，未更換版本");
}

}  // namespace

std::optional<std::string> update_download_authorization(const std::string& db_path, std::string_view url) {
  auto state = load_cloud_state(db_path);
  if (!state) return std::nullopt;
  // A base that merely shares the prefix ("…:8443" after "…:844") is another address.
  if (!url.starts_with(cloud_base_url() + "/")) return std::nullopt;
  return authorization_value(credentials_of(*state));
}

fs::path update_dir(const std::string& db_path) {
  const fs::path parent = platform::utf8_path(db_path).parent_path();
  return (parent.empty() ? fs::path(".") : parent) / "update";
}

Result<void> finish_update_run(core::Db& db, std::int64_t run_id, std::string_view state, std::string_view detail) {
  TRY(db.run("UPDATE update_runs SET state=?1,detail=?2,finished_at=?3 WHERE id=?4", state, detail,
             static_cast<std::int64_t>(core::unix_now()), run_id));
  return {};
}

InstallSystem real_install_system() {
  InstallSystem s;
  s.listener_address = []() -> std::optional<std::string> {
    auto bound = web::current_local_address();
    if (!bound) return std::nullopt;
    return bound->text();
  };
  // In a session of its own, so the service's stop does not end it.
  s.start_updater = [](const fs::path& program, const std::vector<std::string>& args) {
    return platform::start_detached_process(platform::path_utf8(program), args);
  };
  s.wait_updater = [](int pid) {
    // Windows reuses process ids, so the pid alone could name a stranger. The start time
    // identifies the process: the loop ends when it changes or can no longer be read, and an empty
    // first answer means there is nothing to wait for.
    const std::string started = platform::process_start_time(pid);
    while (!started.empty() && platform::process_start_time(pid) == started) platform::sleep_ms(kUpdaterPollMs);
  };
  s.self_test_polls = static_cast<int>(kSelfTestTimeoutMs / 100);
  return s;
}

void run_update_apply(const std::string& db_path, std::string_view trigger, const InstallSystem& system) {
  bool took_flag = false;
  auto outcome = apply_steps(db_path, trigger, system, took_flag);
  // The failure ending. The flag is released only by the install that took it.
  if (took_flag) controller::end_maintenance();
  set_update_phase(std::nullopt);
  update_progress = 0;
  // Opened anew because the connection of apply_steps ended with it, and may have been the very
  // thing that failed.
  if (auto db = core::open_database(db_path)) {
    (void)core::set_setting(*db, "update_last_error", outcome ? std::string() : outcome.error().message);
  }
  // Cleared last: an install allowed in earlier could have its phase, progress or error text
  // overwritten by this clean-up.
  controller::exchange_update_running(false);
}

Result<void> start_update_install(const std::string& db_path, std::string_view trigger) {
  if (!platform::running_as_service()) return fail("只有以 Windows 服務執行時才能自動更新");
  // The exchange returns the previous value. True means another install owns the flag, so it is
  // left set; false makes this call the owner, with the duty to see it cleared.
  if (controller::exchange_update_running(true)) return fail("更新已在進行中");
  // The thread outlives this call, so it captures copies; the trigger becomes a string because its
  // view may point to text that is gone by then.
  auto started = platform::spawn_detached(
      [db_path, trigger = std::string(trigger), system = chosen_system()] { run_update_apply(db_path, trigger, system); });
  if (!started) {
    // Without a thread run_update_apply never runs, so the flag must be given back here or later
    // installs would be refused.
    controller::exchange_update_running(false);
    return fail(started.error());
  }
  return {};
}

Result<std::optional<web::HttpReply>> handle_update_install_route(web::RouteCall& call) {
  auto started = start_update_install(call.db_path, "manual");
  // Both outcomes answer 200, with the flag in the body telling them apart. True only means that
  // the thread started; a later failure shows up in the status as last_error.
  return std::optional<web::HttpReply>(started ? web::json_msg_reply("200 OK", true, "開始更新；服務會短暫重新啟動")
                                               : web::json_msg_reply("200 OK", false, started.error().message));
}

namespace testing {

void set_install_system(std::optional<InstallSystem> system) {
  std::lock_guard lock(system_mutex);
  test_system = std::move(system);
}

}  // namespace testing

}  // namespace vorn::cloud
