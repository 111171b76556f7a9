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

// Subcommands, each in the file of its feature.
Result<void> cmd_version(Args args);
Result<void> cmd_init_db(Args args);  // db_commands.cpp
Result<void> cmd_show(Args args);     // db_commands.cpp
Result<void> cmd_serve(Args args);  // serve.cpp
Result<void> cmd_poll(Args args);
Result<void> cmd_events(Args args);
Result<void> cmd_status(Args args);
Result<void> cmd_import_users(Args args);         // legacy_import.cpp
Result<void> cmd_import_punches(Args args);       // legacy_import.cpp
Result<void> cmd_uninstall_check(Args args);      // maintenance_commands.cpp
Result<void> cmd_update_block(Args args);         // maintenance_commands.cpp
Result<void> cmd_installer_probation(Args args);  // maintenance_commands.cpp
Result<void> cmd_reset_admin(Args args);          // maintenance_commands.cpp
Result<void> cmd_build_info(Args args);           // maintenance_commands.cpp
Result<void> cmd_ingest(Args args);  // ingest_command.cpp

}  // namespace vorn::app
