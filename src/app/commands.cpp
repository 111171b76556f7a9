#include "app/commands.h"

#include <array>

#include "app/update_apply.h"
#include "branch/endpoint.h"
#include "branch/wire.h"
#include "cloud/remote_listener.h"
#include "core/cli.h"
#include "platform/cmdline.h"
#include "platform/console.h"
#include "platform/process.h"

namespace vorn::app {

namespace {
// A null run marks a subcommand whose feature has not landed yet: it answers so, with exit code 1, instead
// of pretending success.
const std::array<Subcommand, 47> kSubcommands{{
    {"poll", 2, cmd_poll},
    {"events", 2, cmd_events},
    {"status", 2, cmd_status},
    {"init-db", 1, cmd_init_db},
    {"import-users", 2, cmd_import_users},
    {"import-punches", 2, cmd_import_punches},
    {"ingest", 3, cmd_ingest},
    {"show", 1, cmd_show},
    {"uninstall-check", 1, cmd_uninstall_check},
    {"update-block", 2, cmd_update_block},
    {"installer-probation", 2, cmd_installer_probation},
    {"restore-snapshot", 3, cmd_restore_snapshot},
    {"deployment-backup", 2, cmd_deployment_backup},
    {"get-user", 3, cmd_get_user},
    {"set-user", 5, cmd_set_user},
    {"set-doors", 4, cmd_set_doors},
    {"upload-user", 6, cmd_upload_user},
    {"get-alias", 3, cmd_get_alias},
    {"get-params", 2, cmd_get_params},
    {"get-fingerprint-count", 2, cmd_get_fingerprint_count},
    {"read-fingerprint-memory", 3, cmd_read_fingerprint_memory},
    {"copy-fingerprint-memory", 4, cmd_copy_fingerprint_memory},
    {"compare-fingerprint-memory", 4, cmd_compare_fingerprint_memory},
    {"set-relay", 6, cmd_set_relay},
    {"get-timezone", 3, cmd_get_timezone},
    {"get-lift-h", 3, cmd_get_lift_h},
    {"get-holidays", 2, cmd_get_holidays},
    {"clear-user", 3, cmd_clear_user},
    {"get-clock", 2, cmd_get_clock},
    {"face-check", 3, cmd_face_check},
    {"face-copy", 4, cmd_face_copy},
    {"face-delete", 3, cmd_face_delete},
    {"get-clock-info", 2, cmd_get_clock_info},
    {"sync-clock", 2, cmd_sync_clock},
    {"get-eeprom-h", 4, cmd_get_eeprom_h},
    {"set-timezone-h", 5, cmd_set_timezone_h},
    {"get-user-h", 3, cmd_get_user_h},
    {"get-users-h", 4, cmd_get_users_h},
    {"clear-user-h", 3, cmd_clear_user_h},
    {"h-selftest", 2, cmd_h_selftest},
    {"options-selftest", 2, cmd_options_selftest},
    {"reset-admin", 2, cmd_reset_admin},
    {"serve", 1, cmd_serve},
    {"version", 0, cmd_version},
    {"build-info", 0, cmd_build_info},
    {"update-apply", 4, cmd_update_apply},
    {"service", 1, cmd_service},
}};
}  // namespace

std::span<const Subcommand> subcommands() { return kSubcommands; }

int run_main(std::span<const std::string> words) {
  std::string name = words.size() > 1 ? words[1] : std::string();
  Args args = words.size() > 2 ? words.subspan(2) : Args();
  for (const Subcommand& sub : kSubcommands) {
    if (name != sub.name) continue;
    Result<void> outcome = core::require_args(args.size(), sub.min_args);
    if (outcome) {
      outcome = sub.run ? sub.run(args) : fail("子命令 " + name + " 尚未提供（not built yet）");
    }
    if (outcome) return 0;
    platform::write_stderr("錯誤: " + outcome.error().message + "\n");
    return 1;
  }
  platform::write_stderr(core::usage_text() + "\n");
  return 2;
}

int program_main(int argc, char** argv) {
  platform::ignore_broken_pipes();
  // The branch link's two ends in the folders below it: the controller exchange's branch path and the remote
  // listener's head-office endpoint.
  branch::install_branch_route();
  cloud::set_branch_endpoint(branch::serve_branch_endpoint);
  auto words = platform::command_line_words(argc, argv);
  if (!words) {
    platform::write_stderr("錯誤: " + words.error().message + "\n");
    return 1;
  }
  return run_main(*words);
}

Result<void> cmd_version(Args) {
  platform::write_stdout(std::string(core::kProgramVersion) + "\n");
  return {};
}

}  // namespace vorn::app
