#pragma once
// The subcommands of vorn_access. Each is a plain function over its arguments (numbered from 1, so args[0] is
// the first argument after the subcommand name) that returns success or the error text; main alone prints
// errors and the usage text.
#include <span>
#include <string>

#include "platform/result.h"

namespace vorn::app {

using Args = std::span<const std::string>;
using Command = Result<void> (*)(Args);

struct Subcommand {
  const char* name;
  std::size_t min_args;
  Command run;
};

// The 47 subcommands in the order their names are compared.
std::span<const Subcommand> subcommands();

// Runs the program over its words (word 0 the program, word 1 the subcommand) and gives the exit code.
int run_main(std::span<const std::string> words);

// The whole program from its command line: a peer that closes its socket early gives a write error instead of
// ending the process, controllers on a branch network are reached through the branch link, then run_main.
int program_main(int argc, char** argv);

// Subcommands, each in the file of its feature.
Result<void> cmd_version(Args args);
Result<void> cmd_init_db(Args args);  // db_commands.cpp
Result<void> cmd_show(Args args);     // db_commands.cpp
Result<void> cmd_serve(Args args);  // serve.cpp
Result<void> cmd_service(Args args);  // service_command.cpp
Result<void> cmd_poll(Args args);
Result<void> cmd_events(Args args);
Result<void> cmd_status(Args args);
Result<void> cmd_import_users(Args args);         // legacy_import.cpp
Result<void> cmd_import_punches(Args args);       // legacy_import.cpp
Result<void> cmd_uninstall_check(Args args);      // maintenance_commands.cpp
Result<void> cmd_update_block(Args args);         // maintenance_commands.cpp
Result<void> cmd_installer_probation(Args args);  // maintenance_commands.cpp
Result<void> cmd_restore_snapshot(Args args);     // maintenance_commands.cpp
Result<void> cmd_deployment_backup(Args args);    // maintenance_commands.cpp
Result<void> cmd_reset_admin(Args args);          // maintenance_commands.cpp
Result<void> cmd_build_info(Args args);           // maintenance_commands.cpp
Result<void> cmd_ingest(Args args);  // ingest_command.cpp

// The controller test subcommands (test_commands_*.cpp).
Result<void> cmd_get_user(Args args);
Result<void> cmd_set_user(Args args);
Result<void> cmd_set_doors(Args args);
Result<void> cmd_upload_user(Args args);
Result<void> cmd_get_alias(Args args);
Result<void> cmd_clear_user(Args args);
Result<void> cmd_get_params(Args args);
Result<void> cmd_set_relay(Args args);
Result<void> cmd_get_timezone(Args args);
Result<void> cmd_get_holidays(Args args);
Result<void> cmd_get_clock(Args args);
Result<void> cmd_get_clock_info(Args args);
Result<void> cmd_sync_clock(Args args);
Result<void> cmd_get_fingerprint_count(Args args);
Result<void> cmd_read_fingerprint_memory(Args args);
Result<void> cmd_copy_fingerprint_memory(Args args);
Result<void> cmd_compare_fingerprint_memory(Args args);
Result<void> cmd_face_check(Args args);
Result<void> cmd_face_copy(Args args);
Result<void> cmd_face_delete(Args args);
Result<void> cmd_get_lift_h(Args args);
Result<void> cmd_get_eeprom_h(Args args);
Result<void> cmd_set_timezone_h(Args args);
Result<void> cmd_get_user_h(Args args);
Result<void> cmd_get_users_h(Args args);
Result<void> cmd_clear_user_h(Args args);
Result<void> cmd_h_selftest(Args args);
Result<void> cmd_options_selftest(Args args);

}  // namespace vorn::app
