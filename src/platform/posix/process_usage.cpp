#include "platform/process_usage.h"

#include <dirent.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/os_error.h"

namespace vorn::platform {
namespace {

double clock_seconds(clockid_t id) {
  timespec t{};
  clock_gettime(id, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// A "Key:   N kB" line of /proc/self/status; -1 when absent.
std::int64_t status_kib(const std::string& key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.starts_with(key)) return std::stoll(line.substr(key.size()));
  return -1;
}

// The parent's id and the processor seconds of a process from /proc/<pid>/stat.
struct ProcStat {
  long parent = 0;
  double cpu_seconds = 0;
};
Result<ProcStat> read_proc_stat(const std::string& pid) {
  std::ifstream in("/proc/" + pid + "/stat");
  std::string text;
  if (!in || !std::getline(in, text)) return fail(os_error_text(ESRCH), ESRCH);
  // The program's name, in parentheses, may hold spaces: the fields are counted after its closing one. The parent
  // is field 4, utime and stime fields 14 and 15.
  const auto close = text.rfind(')');
  if (close == std::string::npos) return fail(os_error_text(EINVAL), EINVAL);
  std::istringstream fields(text.substr(close + 2));
  std::string state, skip;
  ProcStat out;
  fields >> state >> out.parent;
  for (int i = 5; i < 14; ++i) fields >> skip;
  long long utime = 0, stime = 0;
  if (!(fields >> utime >> stime)) return fail(os_error_text(EINVAL), EINVAL);
  out.cpu_seconds = static_cast<double>(utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
  return out;
}

}  // namespace

double process_cpu_seconds() { return clock_seconds(CLOCK_PROCESS_CPUTIME_ID); }

Result<double> process_cpu_seconds_of(int pid) {
  const ProcStat stat = TRY(read_proc_stat(std::to_string(pid)));
  return stat.cpu_seconds;
}

double process_and_children_cpu_seconds(int pid) {
  double total = 0;
  DIR* d = ::opendir("/proc");
  if (!d) return 0;
  while (dirent* e = ::readdir(d)) {
    if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
    auto stat = read_proc_stat(e->d_name);
    if (stat && (std::atol(e->d_name) == pid || stat->parent == pid)) total += stat->cpu_seconds;
  }
  ::closedir(d);
  return total;
}

double thread_cpu_seconds() { return clock_seconds(CLOCK_THREAD_CPUTIME_ID); }


ResidentMemory resident_memory() { return {status_kib("VmRSS:"), status_kib("VmHWM:")}; }

bool restart_resident_peak() {
  std::ofstream out("/proc/self/clear_refs");
  out << "5";
  out.flush();
  return static_cast<bool>(out);
}

int process_thread_count() {
  DIR* d = ::opendir("/proc/self/task");
  if (!d) return -1;
  int n = 0;
  while (dirent* e = ::readdir(d)) n += e->d_name[0] != '.';
  ::closedir(d);
  return n;
}

void raise_open_file_limit() {
  rlimit lim{};
  if (::getrlimit(RLIMIT_NOFILE, &lim) != 0) return;
  lim.rlim_cur = lim.rlim_max;
  (void)::setrlimit(RLIMIT_NOFILE, &lim);
}

void run_at_lowest_priority() { (void)::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), 19); }

}  // namespace vorn::platform
