// The installer's and administrator's subcommands that work on the database file alone: uninstall-check,
// update-block, installer-probation, deployment-backup, reset-admin and build-info. Apart from reset-admin none of
// them creates or migrates the schema.

#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "app/commands.h"
#include "auth/password.h"
#include "backup/full_restore.h"
#include "backup/snapshot.h"
#include "cloud/update_keys.h"
#include "cloud/version.h"
#include "core/audit.h"
#include "core/database.h"
#include "core/groups.h"
#include "core/parse.h"
#include "core/settings.h"
#include "platform/cmdline.h"
#include "platform/console.h"
#include "platform/files.h"

namespace vorn::app {

namespace {

constexpr std::uint64_t kMinProbationSeconds = 30;
constexpr std::uint64_t kMaxProbationSeconds = 3600;

// A read-only open that never creates the file, so a mistyped path is reported instead of answered from an
// empty database.
Result<core::Db> open_read_only(const std::string& path, int busy_ms) {
  auto db = TRY(core::Db::open_raw(path, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX));
  sqlite3_busy_timeout(db.raw(), busy_ms);
  return db;
}

}  // namespace

Result<void> cmd_uninstall_check(Args args) {
  auto db = TRY(open_read_only(args[0], 5000));
  std::int64_t open_clears =
      TRY(db.query_int("SELECT COUNT(*) FROM pending_clear WHERE state!='verified'")).value_or(0);
  if (open_clears >= 1) {
    return fail(fmt::format("仍有 {} 筆卡機撤權尚未讀回核對；請先完成核對後再移除。", open_clears));
  }
  platform::write_stdout("沒有待核對的卡機撤權，可以安全移除服務。\n");
  return {};
}

Result<void> cmd_update_block(Args args) {
  const std::string& version = args[1];
  if (!cloud::parse_version(version)) return fail("版本格式不正確：" + version);
  auto db = TRY(core::open_database_plain(args[0]));
  TRY(core::set_setting(db, "update_blocked_version", version));
  return {};
}

Result<void> cmd_installer_probation(Args args) {
  const std::string& action = args[1];
  if (action != "set" && action != "clear") return fail("動作須為 set 或 clear");
  std::uint64_t seconds = 0;
  if (action == "set") {
    if (args.size() < 3) return fail("set 需要指定秒數");
    seconds = TRY(core::parse_int<std::uint64_t>(args[2]));
  } else if (args.size() >= 3) {
    return fail("clear 不接受秒數");
  }
  auto db = TRY(core::open_database_plain(args[0]));
  if (action == "set") {
    if (seconds < kMinProbationSeconds || seconds > kMaxProbationSeconds) {
      return fail("安裝升級 probation 須為 30～3600 秒");
    }
    auto until = static_cast<std::uint64_t>(core::unix_now()) + seconds;
    TRY(core::set_setting(db, "update_probation_until", std::to_string(until)));
  } else {
    TRY(db.run("DELETE FROM app_settings WHERE key='update_probation_until'"));
  }
  return {};
}

// The first argument is not read: the command line keeps the place the installer passes it in.
Result<void> cmd_restore_snapshot(Args args) {
  return backup::restore_database_file(platform::utf8_path(args[1]), platform::utf8_path(args[2]));
}

Result<void> cmd_deployment_backup(Args args) {
  const std::string& path = args[0];
  {
    auto opened = open_read_only(path, 5000);
    if (!opened) return fail("無法唯讀開啟資料庫：" + opened.error().message);
    core::Db& db = *opened;
    // A queue advance that may have reached its controller but is not confirmed yet would be lost or repeated
    // when the copy is deployed; an advance prepared and never sent is harmless.
    std::int64_t open_advances = 0;
    if (TRY(db.query_int("SELECT EXISTS(SELECT 1 FROM sqlite_master WHERE type='table' AND name='queue_advances')"))
            .value_or(0)) {
      auto columns = TRY(db.table_columns("queue_advances"));
      const bool send_started = std::find(columns.begin(), columns.end(), "send_started") != columns.end();
      open_advances = TRY(db.query_int(
                              send_started ? "SELECT COUNT(*) FROM queue_advances WHERE state NOT IN "
                                             "('confirmed','abandoned') AND NOT (state='prepared' AND send_started=0)"
                                           : "SELECT COUNT(*) FROM queue_advances WHERE state NOT IN "
                                             "('confirmed','abandoned')"))
                          .value_or(0);
    }
    if (open_advances >= 1)
      return fail(fmt::format("有 {} 筆可能已送出的卡機事件移除尚未核對；拒絕建立部署備份", open_advances));
  }
  return backup::backup_database_to_file(platform::utf8_path(path), platform::utf8_path(args[1]));
}

Result<void> cmd_reset_admin(Args args) {
  const std::string& path = args[0];
  std::error_code missing;
  if (!std::filesystem::exists(platform::utf8_path(path), missing)) return fail(fmt::format("找不到資料庫 {}，不建立新檔", path));
  auto db = TRY(core::open_database(path));

  platform::write_stderr("請輸入新登入密碼（至少 12 字元），按 Enter：\n");
  std::string password = platform::read_secret_line().value_or("");
  while (!password.empty() && (password.back() == '\r' || password.back() == '\n')) password.pop_back();
  if (!platform::is_valid_utf8(password)) return fail("stream did not contain valid UTF-8");

  std::string name = TRY(auth::check_login_name(args[1]));
  std::string hash = TRY(auth::hash_password(password));

  auto tx = TRY(core::Transaction::begin(db));
  TRY(db.run("INSERT INTO auth_accounts(username,password_hash,role,enabled) VALUES(?1,?2,'admin',1) "
             "ON CONFLICT(username) DO UPDATE SET password_hash=excluded.password_hash,role='admin',enabled=1",
             name, hash));
  auto account_id = TRY(db.query_int("SELECT id FROM auth_accounts WHERE username=?1", name));
  if (!account_id) return fail("無法讀取帳號 " + name);
  TRY(core::ensure_builtin_groups(db, *account_id));
  TRY(db.run("DELETE FROM auth_sessions WHERE account_id=?1", *account_id));
  TRY(db.run("DELETE FROM auth_account_people WHERE account_id=?1", *account_id));
  TRY(db.run("DELETE FROM approval_people WHERE account_id=?1", *account_id));
  TRY(db.run("DELETE FROM auth_limits WHERE principal=?1", "user:" + name));
  TRY(core::write_audit(db, std::nullopt, "host_reset_admin", name, "ok"));
  TRY(tx.commit());

  platform::write_stdout("已重設管理者 " + name + "：已啟用、原登入已撤銷、登入限制已解除\n");
  return {};
}

Result<void> cmd_build_info(Args) {
  // Neither a development update mode nor trust of the development key for a loopback cloud address exists
  // in this build; only the key list can change from build to build.
  platform::write_stdout(std::string("dev-update=false\n") +
                         "dev-key-in-customer-trust=" + (cloud::development_key_trusted() ? "true" : "false") +
                         "\ndev-key-loopback-trusted=false\n");
  return {};
}

}  // namespace vorn::app
