#pragma once
// Child processes: a program started with its arguments as a list (no shell ever parses them), its standard input
// empty, its standard output and standard error captured, and a time-out after which it is killed. On Windows the
// list becomes a command line that the child's own splitting gives back word for word, a bare name is looked up
// in PATH with ".exe" added, and the child with whatever it starts runs in a job object that is killed whole.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/result.h"

namespace vorn::platform {

struct ProcessOutput {
  int exit_code = -1;  // -1 when the program was killed or ended by a signal
  bool timed_out = false;
  std::string out;  // standard output, at most kProcessOutputCap bytes kept
  std::string err;  // standard error, the same cap
  bool input_failed = false;  // run_process_with_input: the child's standard input closed before all was written
  int signal = 0;  // POSIX: the signal that ended the program (exit_code is then -1); 0 on Windows
};

inline constexpr std::size_t kProcessOutputCap = 1 << 20;

// How run_process_with runs a program.
struct ProcessOptions {
  std::optional<std::string> input;  // the child's standard input, closed once written; none: empty
  std::filesystem::path working_folder;  // empty: this process's
  // Added to the inherited environment; a name already there takes the new value.
  std::vector<std::pair<std::string, std::string>> environment;
  std::int64_t timeout_ms = -1;  // of real time, then the program is killed; -1: as long as it runs
  std::size_t output_cap = kProcessOutputCap;  // bytes kept of each of its outputs
};

// Runs the program (a path, or a bare name looked up in PATH) with the arguments and waits at most timeout_ms
// of real time for it to end; past that it is killed and timed_out is set. Fails with the system's text and
// " (os error N)" when the program cannot be started.
Result<ProcessOutput> run_process(const std::string& program, const std::vector<std::string>& args,
                                  std::int64_t timeout_ms);
// The same with input: when given, the child's standard input is a pipe that receives the whole text and is
// then closed (SIGPIPE is ignored from the first call on, so a child that stops reading only sets input_failed).
Result<ProcessOutput> run_process_with_input(const std::string& program, const std::vector<std::string>& args,
                                             const std::optional<std::string>& input, std::int64_t timeout_ms);
// The same with every choice of ProcessOptions.
Result<ProcessOutput> run_process_with(const std::string& program, const std::vector<std::string>& args,
                                       const ProcessOptions& options);

// A program started for a test or a tool that watches it: one of its outputs (standard output or standard error)
// is read as it comes, the other goes where this process's goes, its standard input is empty or held open until
// closed. It runs in a process group (a job object on Windows) of its own, which is killed when the object goes.
class WatchedProcess {
 public:
  enum class Watch { output, error };
  // held: its standard input stays open, with nothing written to it, until close_input (a program that runs
  // until its input ends).
  enum class Input { empty, held };
  // program: a path, or a bare name looked up in PATH (".exe" added on Windows).
  static Result<WatchedProcess> start(const std::string& program, const std::vector<std::string>& args,
                                      Watch watch = Watch::output, Input input = Input::empty);
  WatchedProcess(WatchedProcess&&) noexcept;
  WatchedProcess& operator=(WatchedProcess&&) = delete;
  WatchedProcess(const WatchedProcess&) = delete;
  ~WatchedProcess();

  // Up to size bytes of the watched output: waits at most timeout_ms of real time for some. None when nothing
  // came within the time; 0 when the output ended (the program and whatever it started closed it).
  std::optional<std::size_t> read_some(char* buffer, std::size_t size, int timeout_ms);
  // Whether the program ended by itself within timeout_ms of real time; it is not killed.
  bool ended_within(int timeout_ms);
  // Ends the program and its group at once, as a crash would (no clean-up), and waits for it.
  void kill();
  // Ends a held standard input, as the end of typed input would; nothing when it is not held or already ended.
  void close_input();
  // The exit code of a program that ended by itself, once ended_within has seen it end; none before that and
  // when it was killed or ended by a signal.
  std::optional<int> exit_code() const;
  // The program's process id as the system numbers it (to read what it has used).
  int id() const;

  struct System;  // the system's side, in posix/ or windows/

 private:
  explicit WatchedProcess(System* system) : system_(system) {}
  System* system_;
};

// Starts the program in a session of its own and does not wait for it: its standard input is empty and its
// standard output and standard error go to output_file (appended) or nowhere. Gives the child's pid. Fails when
// the program (a path, or a bare name looked up in PATH) cannot be found or started.
Result<int> start_detached_process(const std::string& program, const std::vector<std::string>& args,
                                   const std::optional<std::filesystem::path>& output_file = std::nullopt);
// A long-running child that dies with this process: the program (a path) with its arguments as a list, the
// inherited environment plus the given name=value pairs (a name already there takes the new value), its three
// standard streams on the null device, a process group of its own, and a signal from the system that kills it
// when the thread that started it ends (so the starter must be a thread that lives as long as the process). On
// Windows it runs in a job object that kills it when this process ends, however it ends.
// Gives its pid; fails with the system's text when it cannot be started (a missing or non-executable program
// included).
Result<int> start_child_process(const std::filesystem::path& program, const std::vector<std::string>& args,
                                const std::vector<std::pair<std::string, std::string>>& environment);
// Whether a child of start_child_process has ended, without waiting; an ended child is reaped. An error when
// the system cannot say (the pid is not our child).
Result<bool> child_has_ended(int pid);
// Kills the child's process group and waits for the child; errors are ignored.
void stop_child_process(int pid);

// A write to a pipe or socket whose reader went away fails with an error instead of ending the process (POSIX's
// SIGPIPE is ignored from then on; Windows has no such signal).
void ignore_broken_pipes();

// This process's id as the system numbers it.
int process_id();

// The file of the running program (procfs on POSIX; the module file name on Windows). The error text is the system's.
Result<std::filesystem::path> own_program_path();

// The program's path: a path as given when it is an executable file, a bare name looked up in the folders of
// PATH; none when there is no such program.
std::optional<std::string> find_program(const std::string& program);

}  // namespace vorn::platform
