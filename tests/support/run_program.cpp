#include "support/run_program.h"

#include <cstdlib>
#include <stdexcept>

#include "platform/files.h"
#include "platform/process.h"

namespace vorn::test {

std::string bin_dir() {
  const char* d = std::getenv("VORN_TEST_BIN_DIR");
  return d ? d : VORN_BUILD_DIR;
}

ProgramRun run_program(const std::string& program, const std::vector<std::string>& args,
                       const std::string& stdin_text, const std::string& cwd,
                       const std::vector<std::string>& extra_env) {
  std::string path = program.find_first_of("/\\") == std::string::npos ? bin_dir() + "/" + program : program;
  platform::ProcessOptions options;
  // Empty input is an empty standard input, as a pipe closed at once would be.
  options.input = stdin_text;
  if (!cwd.empty()) options.working_folder = platform::utf8_path(cwd);
  for (const std::string& entry : extra_env) {
    const std::size_t eq = entry.find('=');
    options.environment.emplace_back(entry.substr(0, eq), eq == std::string::npos ? "" : entry.substr(eq + 1));
  }
  // Every byte it prints, as a golden test compares it.
  options.output_cap = std::string().max_size();
  auto done = platform::run_process_with(path, args, options);
  if (!done) throw std::runtime_error("cannot start " + path + ": " + done.error().message);
  ProgramRun run;
  run.out = std::move(done->out);
  run.err = std::move(done->err);
  run.exit_code = done->signal ? 128 + done->signal : done->exit_code;
  return run;
}

}  // namespace vorn::test
