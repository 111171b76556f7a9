#include "platform/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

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

struct Pipe {
  int read = -1;
  int write = -1;
  ~Pipe() {
    if (read >= 0) ::close(read);
    if (write >= 0) ::close(write);
  }
};

}  // namespace

Result<ProcessOutput> run_process(const std::string& program, const std::vector<std::string>& args,
                                  std::int64_t timeout_ms) {
  Pipe out, err;
  int o[2], e[2];
  if (::pipe2(o, O_CLOEXEC) != 0) return fail(os_error_text(errno));
  out.read = o[0], out.write = o[1];
  if (::pipe2(e, O_CLOEXEC) != 0) return fail(os_error_text(errno));
  err.read = e[0], err.write = e[1];

  posix_spawn_file_actions_t actions;
  ::posix_spawn_file_actions_init(&actions);
  ::posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  ::posix_spawn_file_actions_adddup2(&actions, out.write, 1);
  ::posix_spawn_file_actions_adddup2(&actions, err.write, 2);

  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  pid_t pid = 0;
  int rc = program.find('/') != std::string::npos
               ? ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ)
               : ::posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  ::posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return fail(os_error_text(rc));
  ::close(out.write), out.write = -1;
  ::close(err.write), err.write = -1;

  ProcessOutput result;
  const std::int64_t deadline = real_steady_ms() + std::max<std::int64_t>(timeout_ms, 0);
  pollfd fds[2] = {{out.read, POLLIN, 0}, {err.read, POLLIN, 0}};
  std::string* sinks[2] = {&result.out, &result.err};
  int open = 2;
  char chunk[4096];
  while (open > 0) {
    std::int64_t left = deadline - real_steady_ms();
    if (left <= 0) {
      result.timed_out = true;
      break;
    }
    int r = ::poll(fds, 2, static_cast<int>(std::min<std::int64_t>(left, 1'000'000)));
    if (r < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      ssize_t n = ::read(fds[i].fd, chunk, sizeof chunk);
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (n <= 0) {
        fds[i].fd = -1;  // poll skips it from now on
        --open;
        continue;
      }
      std::size_t room = kProcessOutputCap - std::min(kProcessOutputCap, sinks[i]->size());
      sinks[i]->append(chunk, std::min<std::size_t>(room, static_cast<std::size_t>(n)));
    }
  }

  if (result.timed_out) ::kill(pid, SIGKILL);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (!result.timed_out && WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
  return result;
}

}  // namespace vorn::platform
