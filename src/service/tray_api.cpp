/*
 * Answers the tray's two questions: what state the system is in, and whether it may be closed now.
 * The status gathers device states, to-dos, paused work, an offered update and the share address
 * into one JSON text, taking only the to-do count from a process-wide cache. Preparing to close
 * first asks whether work is in progress, then backs up the database, and allows closing only when
 * both steps pass. Both results go through web::tray_json_reply, where a failed backup is an
 * ordinary refusal, not an error.
 */
#include "service/tray_api.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "backup/restore_points.h"
#include "backup/snapshot.h"
#include "cloud/update_offer.h"
#include "controller/maintenance.h"
#include "core/audit.h"
#include "core/cli.h"
#include "core/settings.h"
#include "dashboard/todo_state.h"
#include "platform/clock.h"
#include "platform/file_errors.h"
#include "platform/files.h"
#include "service/share.h"
#include "web/page_routes.h"
#include "web/permissions.h"

namespace vorn::service {

namespace {

constexpr std::int64_t kTodoCacheSeconds = 29;

// The process's one cache of the to-do count.
TodoCountCache& process_todo_cache() {
  // Never deleted, so a request thread still running while the process exits cannot meet a
  // destroyed cache.
  static auto* cache = new TodoCountCache();
  return *cache;
}

// Counted as the tray sees it: no account, no linked person, the access and system items only.
int count_tray_todos(core::Db& db) {
  web::SessionDomains viewer;
  viewer.access = true;
  viewer.system = true;
  dashboard::TodoCollection collected = dashboard::collect_todos(db, viewer);
  const bool complete = collected.failures.empty();
  auto state = dashboard::apply_todo_state(db, true, true, std::move(collected.items), complete,
                                           platform::unix_ms() / 1000);
  return state ? static_cast<int>(state->todos.size()) : 0;
}

// The version of an offered update newer than this one and not blocked, whatever this install's rollout bucket;
// empty in every other case.
std::string offered_update(core::Db& db) {
  auto offer = cloud::load_update_offer(db);
  if (!offer || !*offer) return "";
  auto blocked = core::get_setting(db, "update_blocked_version");
  auto id = cloud::update_install_id(db);
  if (!blocked || !id) return "";
  cloud::UpdateManifest everyone = (*offer)->manifest;
  // Only the copy is raised to 100, which takes the rollout share out of the decision below; the
  // loaded offer keeps its own value.
  everyone.rollout = 100;
  std::optional<std::string_view> blocked_text;
  // The view points into blocked, which therefore has to outlive the update_applicable call.
  if (*blocked) blocked_text = **blocked;
  return cloud::update_applicable(everyone, blocked_text, *id) ? everyone.version : "";
}

// Invalid UTF-8, for example in a device name or a system error text, is replaced on output; the
// default handler would throw instead.
std::string dump(const nlohmann::json& doc) { return doc.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace); }

// ok stays true because the question was answered; can_close alone carries the refusal.
nlohmann::json refused(std::string_view reason) {
  return {{"ok", true}, {"can_close", false}, {"reason", std::string(reason)}};
}

}  // namespace

int TodoCountCache::count(std::int64_t now_unix_ms, const std::function<int()>& recount) {
  std::unique_lock lock(mutex_, std::defer_lock);
  try {
    lock.lock();
  } catch (const std::system_error&) {
    return recount();  // a lock that cannot be had is neither read nor written
  }
  // The age is cut to whole seconds: a count taken at 100000 ms is reused at 129999 ms (29) and
  // renewed at 130000 ms (30). A clock set back makes the stored time lie in the future, which
  // also forces a recount.
  if (counted_at_ms_ && now_unix_ms >= *counted_at_ms_ && (now_unix_ms - *counted_at_ms_) / 1000 <= kTodoCacheSeconds)
    return count_;
  // The recount runs unlocked so that other callers are not held up by its database work. Two
  // callers may therefore recount at the same time, and the one that stores last wins.
  lock.unlock();
  const int fresh = recount();
  try {
    lock.lock();
  } catch (const std::system_error&) {
    return fresh;
  }
  counted_at_ms_ = now_unix_ms;
  count_ = fresh;
  return fresh;
}

Result<std::string> tray_status(core::Db& db, TodoCountCache& todos) {
  // Column 3 is online: an event transport response within the last 90 seconds, or, for a device
  // with a queue hold, a probe response of that age. Column 4 tells whether such a hold exists.
  auto stmt = TRY(db.prepare(
      "SELECT d.node,d.name,d.retired_at IS NOT NULL,"
      "EXISTS(SELECT 1 FROM event_transport_health h WHERE h.source_device=d.device_key AND h.state='response' "
      "AND h.checked_at>=datetime('now','-90 seconds')) OR (EXISTS(SELECT 1 FROM queue_holds q WHERE "
      "q.device=d.device_key) AND EXISTS(SELECT 1 FROM device_probe_health p WHERE p.device_key=d.device_key AND "
      "p.state='response' AND p.checked_at>=datetime('now','-90 seconds'))),"
      "EXISTS(SELECT 1 FROM queue_holds q WHERE q.device=d.device_key) "
      "FROM configured_devices d ORDER BY d.node,d.name"));
  int online = 0, offline = 0, disabled = 0, held = 0;
  nlohmann::json devices = nlohmann::json::array();
  while (TRY(stmt.step())) {
    std::string state;
    if (stmt.int64(2)) {
      state = "disabled";
      ++disabled;
    } else {
      // held overlaps the other counts: two active devices that both respond, one of them on hold,
      // give online 2 and held 1. A retired device is counted as disabled only.
      if (stmt.int64(4)) ++held;
      state = stmt.int64(3) ? "online" : "offline";
      ++(stmt.int64(3) ? online : offline);
    }
    devices.push_back({{"name", std::to_string(stmt.int64(0)) + "-" + stmt.text(1)}, {"state", state}});
  }
  const int todo_count = todos.count(platform::unix_ms(), [&] { return count_tray_todos(db); });
  const std::int64_t paused =
      TRY(db.query_int("SELECT (SELECT COUNT(*) FROM apply_items WHERE state='paused')+(SELECT COUNT(*) FROM "
                       "fingerprint_job_items WHERE state='paused')+(SELECT COUNT(*) FROM queue_holds)"))
          .value_or(0);
  nlohmann::json status = {
      {"ok", true},
      {"version", core::kProgramVersion},
      {"update", offered_update(db)},
      {"service_state", "running"},
      {"counts",
       {{"online", online},
        {"offline", offline},
        {"disabled", disabled},
        {"held", held},
        {"todos", todo_count},
        {"paused", paused}}},
      {"devices", devices},
      {"share", handle_share(db, false)},
  };
  return dump(status);
}

Result<std::string> tray_prepare_close(core::Db& db) {
  if (auto busy = TRY(controller::update_busy_reason(db))) return dump(refused(*busy));

  // The lambda collects every failure of the backup steps in one Result, so that TRY leaves only
  // the lambda and the caller can still audit the failure and answer with a reason.
  auto backup = [&]() -> Result<std::filesystem::path> {
    auto folder = TRY(backup::database_folder(db, "目前資料庫不支援檔案備份"));
    const std::filesystem::path dir = folder / "backups" / "tray-close";
    if (auto made = platform::create_folders(dir); !made) return fail("無法建立備份資料夾：" + made.error().message);
    const std::tm now = platform::local_tm(platform::unix_ms() / 1000);
    const std::string name = fmt::format("close-{:04}{:02}{:02}-{:02}{:02}{:02}.sqlite", now.tm_year + 1900,
                                         now.tm_mon + 1, now.tm_mday, now.tm_hour, now.tm_min, now.tm_sec);
    const std::filesystem::path file = dir / name;
    // The source is the file this connection really has open as its main database, asked from
    // SQLite itself.
    TRY(backup::backup_database_to_file(platform::utf8_path(sqlite3_db_filename(db.raw(), "main")), file));
    return file;
  };
  auto made = backup();
  if (!made) {
    (void)core::write_audit(db, std::nullopt, "tray_close", "", "backup_failed");
    return dump(refused("關閉前備份失敗：" + made.error().message));
  }
  const std::string path = backup::path_text(*made);
  (void)core::write_audit(db, std::nullopt, "tray_close", path, "backup_ok");
  return dump({{"ok", true}, {"can_close", true}, {"backup", path}});
}

Result<std::optional<web::HttpReply>> handle_tray_status_route(web::RouteCall& call) {
  return web::tray_json_reply(call, tray_status(call.db, process_todo_cache()));
}

Result<std::optional<web::HttpReply>> handle_tray_prepare_close_route(web::RouteCall& call) {
  return web::tray_json_reply(call, tray_prepare_close(call.db));
}

}  // namespace vorn::service
