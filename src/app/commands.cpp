#include "app/commands.h"

#include <array>

#include "core/cli.h"
#include "platform/console.h"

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
    {"restore-snapshot", 3, nullptr},
    {"deployment-backup", 2, nullptr},
    {"get-user", 3, nullptr},
    {"set-user", 5, nullptr},
    {"set-doors", 4, nullptr},
    {"upload-user", 6, nullptr},
    {"get-alias", 3, nullptr},
    {"get-params", 2, nullptr},
    {"get-fingerprint-count", 2, nullptr},
    {"read-fingerprint-memory", 3, nullptr},
    {"copy-fingerprint-memory", 4, nullptr},
    {"compare-fingerprint-memory", 4, nullptr},
    {"set-relay", 6, nullptr},
    {"get-timezone", 3, nullptr},
    {"get-lift-h", 3, nullptr},
    {"get-holidays", 2, nullptr},
    {"clear-user", 3, nullptr},
    {"get-clock", 2, nullptr},
    {"face-check", 3, nullptr},
    {"face-copy", 4, nullptr},
    {"face-delete", 3, nullptr},
    {"get-clock-info", 2, nullptr},
    {"sync-clock", 2, nullptr},
    {"get-eeprom-h", 4, nullptr},
    {"set-timezone-h", 5, nullptr},
    {"get-user-h", 3, nullptr},
    {"get-users-h", 4, nullptr},
    {"clear-user-h", 3, nullptr},
    {"h-selftest", 2, nullptr},
    {"options-selftest", 2, nullptr},
    {"reset-admin", 2, cmd_reset_admin},
    {"serve", 1, cmd_serve},
    {"version", 0, cmd_version},
    {"build-info", 0, cmd_build_info},
    {"update-apply", 4, nullptr},
    {"service", 1, nullptr},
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

Result<void> cmd_version(Args) {
  platform::write_stdout(std::string(core::kProgramVersion) + "\n");
  return {};
}

}  // namespace vorn::app
