/*
 * Starts other programs in four ways and collects what they leave behind. run_process_with feeds
 * and drains a child through pipes until it ends or runs out of time; start_detached_process lets
 * go of the program through a double fork; start_child_process ties it to this process's life;
 * WatchedProcess holds a child whose output is read bit by bit. Pipes are made close-on-exec, so
 * that a child keeps only the ends copied onto its standard descriptors. Apart from the detached
 * program, a started child must be reaped with waitpid, after which its process id must not be
 * used again.
 */
#include "platform/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <linux/close_range.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include "platform/os_error.h"

extern char** environ;

namespace vorn::platform {

namespace {

// Real monotonic time: a child's time-out must run out even when a test has pinned the process clock.
std::int64_t real_steady_ms() {
  timespec ts{};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1'000'000;
}

// Closes whatever ends are still held on every return path. An end set to -1 has been closed or
// handed to another owner.
struct Pipe {
  int read = -1;
  int write = -1;
  ~Pipe() {
    if (read >= 0) ::close(read);
    if (write >= 0) ::close(write);
  }
};

// The environment of a child: ours with the given names taking their new values. The entries point into
// environ and into added, which must outlive the result.
std::vector<char*> child_environment(const std::vector<std::pair<std::string, std::string>>& environment,
                                     std::vector<std::string>& added) {
  // All strings are added before any pointer into them is taken below; a later push_back could
  // move them and leave envp dangling.
  for (const auto& [name, value] : environment) added.push_back(name + "=" + value);
  std::vector<char*> envp;
  for (char** e = environ; e && *e; ++e) {
    const std::string_view entry(*e);
    const bool replaced = std::ranges::any_of(environment, [&](const auto& kv) {
      // The '=' must follow the name directly: a new value for "PATH" replaces "PATH=/bin" but
      // leaves "PATHS=x" alone.
      return entry.size() > kv.first.size() && entry.starts_with(kv.first) && entry[kv.first.size()] == '=';
    });
    if (!replaced) envp.push_back(*e);
  }
  for (std::string& a : added) envp.push_back(a.data());
  envp.push_back(nullptr);
  return envp;
}

}  // namespace

// Output and input are served in one poll loop, because writing all the input first could deadlock
// with a child that is blocked on a full output pipe. An error Result means the program was not
// started; a time-out or a non-zero exit is reported inside ProcessOutput.
Result<ProcessOutput> run_process_with(const std::string& program, const std::vector<std::string>& args,
                                       const ProcessOptions& options) {
  const std::optional<std::string>& input = options.input;
  if (input) {
    // Writing to a child that has closed its input raises SIGPIPE, which by default ends this
    // process. Ignored, it becomes an EPIPE from write. This is done once, and a handler the
    // program has installed is left in place.
    static const bool ignored = [] {
      struct sigaction now{};
      if (::sigaction(SIGPIPE, nullptr, &now) == 0 && now.sa_handler == SIG_DFL) ::signal(SIGPIPE, SIG_IGN);
      return true;
    }();
    (void)ignored;
  }
  Pipe in, out, err;
  int o[2], e[2];
  if (input) {
    int i[2];
    if (::pipe2(i, O_CLOEXEC) != 0) return fail(os_error_text(errno));
    in.read = i[0], in.write = i[1];
  }
  // The copies that dup2 makes in the child lose close-on-exec, so they survive as descriptors 1
  // and 2 while the originals close.
  if (::pipe2(o, O_CLOEXEC) != 0) return fail(os_error_text(errno));
  out.read = o[0], out.write = o[1];
  if (::pipe2(e, O_CLOEXEC) != 0) return fail(os_error_text(errno));
  err.read = e[0], err.write = e[1];

  posix_spawn_file_actions_t actions;
  ::posix_spawn_file_actions_init(&actions);
  if (input) {
    ::posix_spawn_file_actions_adddup2(&actions, in.read, 0);
  } else {
    ::posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  }
  ::posix_spawn_file_actions_adddup2(&actions, out.write, 1);
  ::posix_spawn_file_actions_adddup2(&actions, err.write, 2);
  if (!options.working_folder.empty()) {
    ::posix_spawn_file_actions_addchdir_np(&actions, options.working_folder.c_str());
  }

  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  std::vector<std::string> added;
  std::vector<char*> envp = child_environment(options.environment, added);
  pid_t pid = 0;
  // As in a shell, a name with a slash is a path and any other name is searched for in PATH.
  int rc = program.find('/') != std::string::npos
               ? ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data())
               : ::posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
  ::posix_spawn_file_actions_destroy(&actions);
  // posix_spawn returns the error number itself. After a successful start our write ends must be
  // closed, or the reads below would never see the end of the output.
  if (rc != 0) return fail(os_error_text(rc));
  ::close(out.write), out.write = -1;
  ::close(err.write), err.write = -1;
  if (input) {
    ::close(in.read), in.read = -1;
    // Non-blocking, so a child that never reads cannot hold the wait past its time-out.
    ::fcntl(in.write, F_SETFL, ::fcntl(in.write, F_GETFL) | O_NONBLOCK);
  }

  ProcessOutput result;
  std::size_t written = 0;
  const bool timed = options.timeout_ms >= 0;
  // A negative time-out means no limit; the deadline is then computed but not used.
  const std::int64_t deadline = real_steady_ms() + std::max<std::int64_t>(options.timeout_ms, 0);
  pollfd fds[3] = {{out.read, POLLIN, 0}, {err.read, POLLIN, 0}, {in.write, POLLOUT, 0}};
  std::string* sinks[2] = {&result.out, &result.err};
  // Counts the output streams that have not reached their end.
  int open = 2;
  char chunk[4096];
  auto close_input = [&] {
    ::close(in.write), in.write = -1;
    fds[2].fd = -1;
  };
  // With nothing to send, closing at once gives the child its end of input.
  if (input && input->empty()) close_input();
  while (open > 0 || fds[2].fd >= 0) {
    // Without a limit each poll waits at most 1,000,000 ms and the loop then goes round again.
    // With one, the remaining time is worked out afresh, so a child that keeps writing cannot
    // extend it.
    std::int64_t left = timed ? deadline - real_steady_ms() : 1'000'000;
    if (left <= 0) {
      result.timed_out = true;
      break;
    }
    int r = ::poll(fds, 3, static_cast<int>(std::min<std::int64_t>(left, 1'000'000)));
    if (r < 0) {
      if (errno == EINTR) continue;
      break;
    }
    // Any event counts, errors too: the write then fails and gives the reason.
    if (fds[2].fd >= 0 && fds[2].revents != 0) {
      ssize_t n = ::write(in.write, input->data() + written, input->size() - written);
      if (n > 0) written += static_cast<std::size_t>(n);
      // A full pipe or an interrupted call only means trying again on the next round. Other errors
      // end the input but not the run, and the output is still collected.
      if (n < 0 && errno != EINTR && errno != EAGAIN) {
        result.input_failed = true;
        close_input();
      } else if (written == input->size()) {
        close_input();
      }
    }
    for (int i = 0; i < 2; ++i) {
      // A hang-up without data also leads to the read, which returns 0 and marks the end.
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      ssize_t n = ::read(fds[i].fd, chunk, sizeof chunk);
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (n <= 0) {
        fds[i].fd = -1;  // poll skips it from now on
        --open;
        continue;
      }
      // Output beyond the cap is read and dropped, so the child does not block on a full pipe.
      // With a cap of 5000, a first chunk of 4096 is kept whole and 904 bytes of the next.
      std::size_t room = options.output_cap - std::min(options.output_cap, sinks[i]->size());
      sinks[i]->append(chunk, std::min<std::size_t>(room, static_cast<std::size_t>(n)));
    }
  }

  if (result.timed_out) ::kill(pid, SIGKILL);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // After a time-out neither field is set, so the SIGKILL sent above is not mistaken for the
  // child's own end.
  if (!result.timed_out && WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
  if (!result.timed_out && WIFSIGNALED(status)) result.signal = WTERMSIG(status);
  return result;
}

// Gives the path that would be run, or nullopt when nothing executable is found. A name with a
// slash is checked as it stands, without PATH.
std::optional<std::string> find_program(const std::string& program) {
  if (program.empty()) return std::nullopt;
  if (program.find('/') != std::string::npos) {
    if (::access(program.c_str(), X_OK) == 0) return program;
    return std::nullopt;
  }
  const char* path = std::getenv("PATH");
  std::string_view rest = path ? path : "";
  while (true) {
    auto colon = rest.find(':');
    // An empty PATH element means the current folder: "/usr/bin::/bin" tries /usr/bin, then ".",
    // then /bin. An unset PATH is one empty element.
    std::string_view folder = rest.substr(0, colon);
    std::string candidate = std::string(folder.empty() ? "." : folder) + "/" + program;
    struct stat st{};
    // Folders pass X_OK as well, where it means the right to enter, so only regular files count.
    if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(candidate.c_str(), X_OK) == 0) {
      return candidate;
    }
    if (colon == std::string_view::npos) return std::nullopt;
    rest.remove_prefix(colon + 1);
  }
}

// Returns the process id of a program that this process cannot wait for. The id is sent before the
// exec, so it proves that the fork worked, not that the program ran.
Result<int> start_detached_process(const std::string& program, const std::vector<std::string>& args,
                                   const std::optional<std::filesystem::path>& output_file) {
  auto path = find_program(program);
  if (!path) return fail(os_error_text(ENOENT), ENOENT);
  // Everything the children use is made before the fork: between fork and exec only plain system calls run.
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const std::string out = output_file ? output_file->string() : "/dev/null";
  int p[2];
  if (::pipe2(p, O_CLOEXEC) != 0) return fail(os_error_text(errno));
  Pipe pid_pipe;
  pid_pipe.read = p[0], pid_pipe.write = p[1];

  pid_t middle = ::fork();
  if (middle < 0) return fail(os_error_text(errno));
  if (middle == 0) {
    // The middle process starts the program and ends at once, so the program is nobody's child to wait for.
    ::setsid();
    // If this fork fails, -1 travels through the pipe and the caller gets EAGAIN.
    pid_t child = ::fork();
    if (child == 0) {
      int in = ::open("/dev/null", O_RDONLY);
      int sink = ::open(out.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
      if (in >= 0) ::dup2(in, 0);
      if (sink >= 0) {
        ::dup2(sink, 1);
        ::dup2(sink, 2);
      }
      ::execve(path->c_str(), argv.data(), environ);
      ::_exit(127);
    }
    int sent = static_cast<int>(child);
    ssize_t n = ::write(pid_pipe.write, &sent, sizeof sent);
    ::_exit(n == sizeof sent && child > 0 ? 0 : 1);
  }
  ::close(pid_pipe.write), pid_pipe.write = -1;
  // The middle process ends at once and is reaped here. Its few bytes fit in the pipe, so waiting
  // before reading cannot block it, and they remain readable after it has ended.
  int status = 0;
  while (::waitpid(middle, &status, 0) < 0 && errno == EINTR) {
  }
  int child = -1;
  ssize_t n = 0;
  do {
    n = ::read(pid_pipe.read, &child, sizeof child);
  } while (n < 0 && errno == EINTR);
  if (n != sizeof child || child <= 0) return fail(os_error_text(EAGAIN), EAGAIN);
  return child;
}

// The child leads its own process group, so that stop_child_process can reach its descendants, and
// the kernel kills it when the thread that started it ends. Unlike the detached start, a failed
// exec is returned as an error. On success the caller must reap the child through child_has_ended
// or stop_child_process.
Result<int> start_child_process(const std::filesystem::path& program, const std::vector<std::string>& args,
                                const std::vector<std::pair<std::string, std::string>>& environment) {
  if (::access(program.c_str(), X_OK) != 0) return fail(os_error_text(errno), errno);
  // Everything the child uses is made before the fork: between fork and exec only plain system calls run.
  const std::string path = program.string();
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(path.c_str()));
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<std::string> added;
  std::vector<char*> envp = child_environment(environment, added);
  // The child reports a failed exec through this pipe; a successful exec closes it unwritten.
  int p[2];
  if (::pipe2(p, O_CLOEXEC) != 0) return fail(os_error_text(errno), errno);
  Pipe report;
  report.read = p[0], report.write = p[1];
  // Taken before the fork, so the child can tell whether it has already been handed to another
  // parent.
  const pid_t parent = ::getpid();
  pid_t child = ::fork();
  if (child < 0) return fail(os_error_text(errno), errno);
  if (child == 0) {
    ::setpgid(0, 0);
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // Nothing of ours crosses into the child: listening sockets, the database, the lock file.
    ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
    if (::getppid() != parent) ::_exit(127);  // the starter ended before the signal was armed
    // The descriptors above 2 were marked close-on-exec, not closed, so the report pipe still
    // works if the exec fails.
    int null = ::open("/dev/null", O_RDWR);
    if (null >= 0) {
      ::dup2(null, 0);
      ::dup2(null, 1);
      ::dup2(null, 2);
    }
    ::execve(argv[0], argv.data(), envp.data());
    int e = errno;
    (void)!::write(report.write, &e, sizeof e);
    ::_exit(127);
  }
  ::close(report.write), report.write = -1;
  int child_errno = 0;
  ssize_t n = 0;
  do {
    n = ::read(report.read, &child_errno, sizeof child_errno);
  } while (n < 0 && errno == EINTR);
  // A full errno means the exec failed; end of file with nothing read means the pipe closed on a
  // successful exec.
  if (n == sizeof child_errno) {
    // The failed child has to be reaped here, since the caller never learns its id.
    while (::waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
    }
    return fail(os_error_text(child_errno), child_errno);
  }
  return static_cast<int>(child);
}

// Does not block. A true answer also reaps the child, so asking again about the same id fails with
// ECHILD, and the id may soon belong to another process.
Result<bool> child_has_ended(int pid) {
  int status = 0;
  pid_t r = 0;
  do {
    r = ::waitpid(pid, &status, WNOHANG);
  } while (r < 0 && errno == EINTR);
  if (r < 0) return fail(os_error_text(errno), errno);
  return r == pid;
}

void stop_child_process(int pid) {
  // kill gives 0 and negative ids a wider meaning: 0 is the caller's own group and -1 is every
  // process it may signal.
  if (pid <= 0) return;
  ::kill(-pid, SIGKILL);
  ::kill(pid, SIGKILL);
  // SIGKILL cannot be refused, so this wait is for the kernel to finish the child, and it leaves
  // no zombie.
  while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
}

int process_id() { return static_cast<int>(::getpid()); }

void ignore_broken_pipes() { ::signal(SIGPIPE, SIG_IGN); }

Result<std::filesystem::path> own_program_path() {
  std::error_code ec;
  std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return fail(os_error_text(ec.value()), ec.value());
  return exe;
}

}  // namespace vorn::platform

namespace vorn::platform {

// The state behind a WatchedProcess, owned through a single pointer. pid is -1 once the child has
// been reaped, which keeps later calls from signalling a reused id.
struct WatchedProcess::System {
  pid_t pid = -1;
  int fd = -1;
  int input = -1;  // our end of a held standard input
  // Filled only by ended_within, and only when the child exited by itself and not by a signal.
  std::optional<int> exit_code;
};

// Pipes one stream of the child, standard output or standard error as watch says; the other stays
// the one this process has. Input is /dev/null unless it is held, in which case the child can wait
// on it until close_input.
Result<WatchedProcess> WatchedProcess::start(const std::string& program, const std::vector<std::string>& args,
                                             Watch watch, Input input) {
  int p[2];
  if (::pipe2(p, O_CLOEXEC) != 0) return fail(os_error_text(errno), errno);
  Pipe pipe;
  pipe.read = p[0], pipe.write = p[1];
  Pipe in;
  if (input == Input::held) {
    if (::pipe2(p, O_CLOEXEC) != 0) return fail(os_error_text(errno), errno);
    in.read = p[0], in.write = p[1];
  }
  posix_spawn_file_actions_t actions;
  ::posix_spawn_file_actions_init(&actions);
  if (input == Input::held) ::posix_spawn_file_actions_adddup2(&actions, in.read, 0);
  else ::posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  ::posix_spawn_file_actions_adddup2(&actions, pipe.write, watch == Watch::output ? 1 : 2);
  // Group 0 makes the child the leader of a new group with its own id, which kill() relies on.
  posix_spawnattr_t attributes;
  ::posix_spawnattr_init(&attributes);
  ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
  ::posix_spawnattr_setpgroup(&attributes, 0);
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int rc = program.find('/') != std::string::npos
                     ? ::posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), environ)
                     : ::posix_spawnp(&pid, program.c_str(), &actions, &attributes, argv.data(), environ);
  ::posix_spawn_file_actions_destroy(&actions);
  ::posix_spawnattr_destroy(&attributes);
  if (rc != 0) return fail(os_error_text(rc), rc);
  // The two ends now belong to System; setting them to -1 keeps the Pipe destructors from closing
  // them. Without a held input, in.write is already -1 and input starts out closed.
  auto* system = new System{pid, pipe.read, in.write, std::nullopt};
  pipe.read = -1;
  in.write = -1;
  return WatchedProcess(system);
}

// The source is left with a null system_, so its destructor has nothing to kill or close.
WatchedProcess::WatchedProcess(WatchedProcess&& other) noexcept : system_(std::exchange(other.system_, nullptr)) {}

WatchedProcess::~WatchedProcess() {
  if (!system_) return;
  // The child is killed and reaped first, while system_ still holds its id; a WatchedProcess that
  // goes out of scope never leaves its child running.
  kill();
  if (system_->fd >= 0) ::close(system_->fd);
  close_input();
  delete system_;
}

// Has three outcomes: nullopt when the time ran out with nothing to read, 0 at the end of the
// stream or on an error, otherwise the number of bytes placed in buffer. A negative time-out waits
// without limit.
std::optional<std::size_t> WatchedProcess::read_some(char* buffer, std::size_t size, int timeout_ms) {
  pollfd p{system_->fd, POLLIN, 0};
  int r = 0;
  do {
    r = ::poll(&p, 1, timeout_ms);
  } while (r < 0 && errno == EINTR);
  if (r <= 0) return r == 0 ? std::nullopt : std::optional<std::size_t>(0);
  ssize_t n = 0;
  do {
    n = ::read(system_->fd, buffer, size);
  } while (n < 0 && errno == EINTR);
  return n > 0 ? static_cast<std::size_t>(n) : 0;
}

// Looks every 20 ms, and looks before it checks the clock, so a time-out of 0 still asks once. A
// child that was reaped earlier counts as ended at once.
bool WatchedProcess::ended_within(int timeout_ms) {
  const std::int64_t until = real_steady_ms() + timeout_ms;
  while (system_->pid > 0) {
    int status = 0;
    if (::waitpid(system_->pid, &status, WNOHANG) == system_->pid) {
      system_->pid = -1;
      if (WIFEXITED(status)) system_->exit_code = WEXITSTATUS(status);
      break;
    }
    if (real_steady_ms() >= until) return false;
    ::poll(nullptr, 0, 20);
  }
  return true;
}

void WatchedProcess::kill() {
  if (system_->pid <= 0) return;
  ::kill(-system_->pid, SIGKILL);
  ::kill(system_->pid, SIGKILL);
  // The status is thrown away, so a child ended here has no exit code.
  while (::waitpid(system_->pid, nullptr, 0) < 0 && errno == EINTR) {
  }
  system_->pid = -1;
}

void WatchedProcess::close_input() {
  // Makes a second call harmless, the one from the destructor included. Closing our end is what
  // lets a child reading its input see the end of it.
  if (system_->input < 0) return;
  ::close(system_->input);
  system_->input = -1;
}

std::optional<int> WatchedProcess::exit_code() const { return system_->exit_code; }

// Gives -1 once the child has been reaped by ended_within or kill.
int WatchedProcess::id() const { return static_cast<int>(system_->pid); }

}  // namespace vorn::platform
