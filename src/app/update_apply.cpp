#include "app/update_apply.h"

#include <algorithm>
#include <vector>

#include "backup/full_restore.h"
#include "backup/snapshot.h"
#include "cloud/manifest.h"
#include "cloud/update_install.h"
#include "cloud/update_keys.h"
#include "core/cli.h"
#include "core/database.h"
#include "core/parse.h"
#include "core/settings.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/crash_point.h"
#include "platform/files.h"
#include "platform/read_file.h"
#include "platform/service_control.h"
#include "service/service_host.h"
#include "web/socket.h"

namespace vorn::app {

namespace fs = std::filesystem;

namespace updater {

namespace {

// "a.b.c.d:port" or "[v6]:port", without any name lookup.
std::optional<web::SocketAddress> read_socket_address(std::string_view text) {
  std::string_view host;
  std::string_view port;
  if (text.starts_with("[")) {
    auto close = text.find("]:");
    if (close == std::string_view::npos) return std::nullopt;
    host = text.substr(1, close - 1);
    port = text.substr(close + 2);
  } else {
    auto colon = text.rfind(':');
    if (colon == std::string_view::npos) return std::nullopt;
    host = text.substr(0, colon);
    port = text.substr(colon + 1);
  }
  auto ip = web::parse_ip(host);
  auto number = core::parse_int<std::uint16_t>(port);
  if (!ip || !number || port.starts_with("+") || (ip->v6 != text.starts_with("["))) return std::nullopt;
  return web::SocketAddress{*ip, *number};
}

// Stops or starts the service through the platform's service manager (the Service Control Manager on Windows,
// the stand-in's folder elsewhere) and waits for the state.
Result<void> control_service(std::string_view service_name, bool start) {
  auto handle = platform::open_service_for_control(service_name);
  if (!handle) {
    const platform::ServiceOpenError& e = handle.error();
    return fail((e.step == platform::ServiceOpenStep::manager ? "無法連上服務管理員：" : "無法開啟服務：") +
                e.error.message);
  }
  // A running service refuses the start and a stopped one the stop: neither result is looked at.
  if (start) {
    (void)platform::start_service_process(*handle);
  } else {
    (void)platform::send_service_control(*handle, platform::kControlStop);
  }
  if (!service::wait_service_state(*handle, start ? platform::kServiceRunning : platform::kServiceStopped))
    return fail(start ? "服務沒有在 30 秒內啟動" : "服務沒有在 30 秒內停止");
  return {};
}

}  // namespace

Result<void> replace_file(const fs::path& source, const fs::path& target,
                          const std::function<Result<void>(const fs::path& staging)>& check) {
  fs::path staging = target;
  staging.replace_extension("new");
  if (auto copied = platform::copy_file_replacing(source, staging); !copied)
    return fail("無法複製新版：" + copied.error().message);
  std::error_code ec;
  fs::permissions(staging, fs::perms(0755), fs::perm_options::replace, ec);
  if (check) {
    if (auto checked = check(staging); !checked) {
      (void)platform::remove_file(staging);
      return checked;
    }
  }
  if (auto moved = platform::rename_with_retry(staging, target, 20, 500); !moved) {
    (void)platform::remove_file(staging);
    return fail("無法更換執行檔：" + moved.error().message);
  }
  return {};
}

Result<void> stop_service() { return control_service(service::kServiceName, false); }
Result<void> start_service() { return control_service(service::kServiceName, true); }
Result<void> stop_named_service(std::string_view service_name) { return control_service(service_name, false); }
Result<void> start_named_service(std::string_view service_name) { return control_service(service_name, true); }

bool probe_health(std::string_view address, std::string_view version) {
  auto target = read_socket_address(address);
  if (!target) return false;
  if (target->ip == web::IpAddress::v4_any() || (target->ip.v6 && target->ip == web::IpAddress{true, {}}))
    target = web::loopback_v4(target->port);
  auto stream = web::connect_with_timeout(*target, 2000);
  if (!stream) return false;
  (void)(*stream)->set_receive_timeout(3000);
  const std::string request =
      "GET /api/health HTTP/1.1\r\nHost: " + target->text() + "\r\nConnection: close\r\n\r\n";
  if (!(*stream)->write_all(request)) return false;
  std::string reply;
  char buffer[4096];
  while (reply.size() < (1 << 20)) {
    auto n = (*stream)->read_some(buffer, sizeof buffer);
    if (!n || *n == 0) break;
    reply.append(buffer, *n);
  }
  return reply.starts_with("HTTP/1.1 200") &&
         reply.find("\"version\":\"" + std::string(version) + "\"") != std::string::npos;
}

}  // namespace updater

UpdateOutcome restart_after_failed_update(const UpdaterSystem& system, const std::string& error) {
  (void)system.start_service();
  return {"failed", error + "；已啟動原版本"};
}

namespace {

// Sets or deletes one setting through a plain connection; failures are the caller's to ignore.
Result<void> write_plain_setting(const std::string& db_path, std::string_view key, std::optional<std::string> value) {
  auto db = TRY(core::open_database_plain(db_path));
  if (value) {
    TRY(core::set_setting(db, key, *value));
    return {};
  }
  TRY(db.run("DELETE FROM app_settings WHERE key=?1", key));
  return {};
}

// The three newest before- copies stay, by file name.
void prune_pre_update_backups(const fs::path& folder) {
  auto entries = platform::list_folder(folder);
  if (!entries) return;
  std::vector<std::string> names;
  for (const platform::FolderEntry& e : *entries) {
    if (!e.is_folder && e.name.starts_with("before-") && e.name.ends_with(".sqlite")) names.push_back(e.name);
  }
  std::sort(names.begin(), names.end());
  for (std::size_t i = 0; i + 3 < names.size(); ++i)
    (void)platform::remove_file(folder / platform::utf8_path(names[i]));
}

void remove_quietly(const fs::path& path) {
  std::error_code ec;
  fs::remove(path, ec);
}

// Steps 2 to 12; the run row is recorded by the caller.
UpdateOutcome run_flow(const UpdateApplyRequest& req, const UpdaterSystem& system) {
  const fs::path folder = cloud::update_dir(req.db_path);
  const fs::path staged = folder / "staged.exe";
  auto manifest_text = platform::read_file(folder / "staged.manifest");
  if (!manifest_text) return {"failed", "更新清單無法驗證：" + manifest_text.error().message};
  if (auto parsed = cloud::parse_update_manifest(*manifest_text); !parsed)
    return {"failed", "更新清單無法驗證：" + parsed.error().message};

  // Read again: what is verified is what is used from here on.
  auto verified = [&]() -> Result<cloud::UpdateManifest> {
    const std::string text = TRY(platform::read_file(folder / "staged.manifest"));
    const std::string sig = TRY(platform::read_file(folder / "staged.sig"));
    TRY(cloud::verify_manifest_signature(text, sig, cloud::update_signing_keys()));
    auto manifest = TRY(cloud::parse_update_manifest(text));
    TRY(cloud::verify_download(staged, manifest));
    return manifest;
  }();
  if (!verified) return {"failed", "更新檔驗證失敗，未更換：" + verified.error().message};
  const cloud::UpdateManifest& manifest = *verified;
  const std::string& version = manifest.version;

  if (auto stopped = system.stop_service(); !stopped) {
    (void)system.start_service();
    return {"failed", "無法停止服務，未更換：" + stopped.error().message};
  }

  const fs::path copy = folder / ("before-" + std::to_string(core::unix_now()) + "-" + version + ".sqlite");
  // A copy of this name was made by a run of this update killed within the same second: it is a whole, verified
  // snapshot of the stopped database and serves as this run's copy.
  if (std::error_code ec; !fs::is_regular_file(copy, ec)) {
    if (auto backed = backup::backup_database_to_file(platform::utf8_path(req.db_path), copy); !backed)
      return restart_after_failed_update(system, backed.error().message);
  }
  platform::crash_point("update_apply.database_copied");

  fs::path prev = req.program;
  prev.replace_extension("prev");
  // A run again after one that ended past the swap finds the new program in place: the prev copy it made then
  // still holds the old one and must not be overwritten with the new.
  const bool already_swapped = platform::path_exists(prev) && cloud::verify_download(req.program, manifest);
  if (!already_swapped) {
    if (auto kept = platform::copy_file_replacing(req.program, prev); !kept)
      return restart_after_failed_update(system, "無法保留舊版：" + kept.error().message);
    std::error_code ec;
    fs::permissions(prev, fs::perms(0755), fs::perm_options::replace, ec);
  }

  // The copy about to take the program's name is checked once more: a file changed since step 3 never runs.
  auto same_as_verified = [&](const fs::path& staging) { return cloud::verify_download(staging, manifest); };
  if (auto swapped = updater::replace_file(staged, req.program, same_as_verified); !swapped)
    return restart_after_failed_update(system, swapped.error().message);
  platform::crash_point("update_apply.program_swapped");

  bool proven = false;
  if (write_plain_setting(req.db_path, "update_probation_until", std::to_string(core::unix_now() + 180))) {
    if (system.start_service()) {
      int healthy = 0;
      for (int probe = 0; probe < 30; ++probe) {
        healthy = system.probe_health(req.health_address, version) ? healthy + 1 : 0;
        if (healthy == 3) {
          proven = true;
          break;
        }
        platform::sleep_ms(system.probe_pause_ms);
      }
    }
  }
  if (proven) {
    (void)write_plain_setting(req.db_path, "update_probation_until", std::nullopt);
    prune_pre_update_backups(folder);
    remove_quietly(staged);
    return {"success", "已更新到 " + version};
  }

  // Roll-back: the old program and the database as they were before the swap.
  (void)system.stop_service();
  std::optional<std::string> first_error;
  if (auto back = updater::replace_file(prev, req.program); !back) {
    first_error = back.error().message;
  } else {
    const fs::path database = platform::utf8_path(req.db_path);
    const fs::path restoring = platform::path_plus(database, ".restoring");
    remove_quietly(restoring);  // left by a roll-back that ended before its rename
    auto restored = backup::restore_database_file(copy, restoring);
    // The stopped service closed its idle connections before it reported stopped, but its process may still be
    // ending: each step waits for its handles as the program's swap does. A log left beside the restored file
    // would be read as its own, so the file is not put in place while either remains.
    if (restored) {
      for (const char* suffix : {"-wal", "-shm"}) {
        if (auto removed = platform::remove_with_retry(platform::path_plus(database, suffix), 20, 500); !removed) {
          restored = fail("無法還原資料庫：" + removed.error().message);
          break;
        }
      }
    }
    if (restored) {
      if (auto moved = platform::rename_with_retry(restoring, database, 20, 500); !moved)
        restored = fail("無法還原資料庫：" + moved.error().message);
    }
    if (!restored) first_error = restored.error().message;
  }
  (void)write_plain_setting(req.db_path, "update_blocked_version", version);
  remove_quietly(staged);

  if (first_error) {
    (void)system.start_service();
    return {"rollback_failed", "還原未完成：" + *first_error + "；資料庫備份在 " + platform::path_utf8(copy)};
  }
  if (system.start_service()) return {"rolled_back", version + " 啟動檢查未通過，已還原舊版與資料庫，不會再自動安裝此版"};
  return {"rollback_failed", "已還原舊版，但服務無法啟動，請人工檢查"};
}

}  // namespace

UpdateOutcome apply_staged_update(const UpdateApplyRequest& request, const UpdaterSystem& system) {
  UpdateOutcome outcome = run_flow(request, system);
  if (auto db = core::open_database_plain(request.db_path)) {
    (void)cloud::finish_update_run(*db, request.run_id, outcome.state, outcome.detail);
  }
  return outcome;
}

Result<void> cmd_update_apply(Args args) {
  const std::int64_t run_id = TRY(core::parse_int<std::int64_t>(args[2]));
  UpdaterSystem system;
  system.probe_pause_ms = core::kUpdateProbePauseMs;
  UpdateOutcome outcome = apply_staged_update({args[0], args[1], run_id, platform::utf8_path(args[3])}, system);
  if (outcome.state == "success" || outcome.state == "rolled_back") return {};
  return fail(outcome.detail);
}

}  // namespace vorn::app
