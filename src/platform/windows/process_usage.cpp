#include "platform/process_usage.h"

#include "win32.h"
// After windows.h, which defines the types it uses.
#include <psapi.h>
#include <tlhelp32.h>

namespace vorn::platform {
namespace {

double seconds_of(const FILETIME& t) {
  ULARGE_INTEGER u;
  u.LowPart = t.dwLowDateTime;
  u.HighPart = t.dwHighDateTime;
  return static_cast<double>(u.QuadPart) / 1e7;  // in units of 100 ns
}

}  // namespace

double process_cpu_seconds() {
  FILETIME created, ended, kernel, user;
  if (!GetProcessTimes(GetCurrentProcess(), &created, &ended, &kernel, &user)) return 0;
  return seconds_of(kernel) + seconds_of(user);
}

double thread_cpu_seconds() {
  FILETIME created, ended, kernel, user;
  if (!GetThreadTimes(GetCurrentThread(), &created, &ended, &kernel, &user)) return 0;
  return seconds_of(kernel) + seconds_of(user);
}

Result<double> process_cpu_seconds_of(int pid) {
  HANDLE h = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid));
  if (!h) return win32::fail_last();
  FILETIME created, ended, kernel, user;
  if (!GetProcessTimes(h, &created, &ended, &kernel, &user)) {
    Error failure = win32::last_error();
    CloseHandle(h);
    return std::unexpected(std::move(failure));
  }
  CloseHandle(h);
  return seconds_of(kernel) + seconds_of(user);
}

double process_and_children_cpu_seconds(int pid) {
  double total = process_cpu_seconds_of(pid).value_or(0);
  HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snap == INVALID_HANDLE_VALUE) return total;
  PROCESSENTRY32W e{};
  e.dwSize = sizeof e;
  for (BOOL more = Process32FirstW(snap, &e); more; more = Process32NextW(snap, &e))
    if (e.th32ParentProcessID == static_cast<DWORD>(pid))
      total += process_cpu_seconds_of(static_cast<int>(e.th32ProcessID)).value_or(0);
  CloseHandle(snap);
  return total;
}

ResidentMemory resident_memory() {
  PROCESS_MEMORY_COUNTERS c{};
  c.cb = sizeof c;
  // K32GetProcessMemoryInfo lives in kernel32 itself, so no psapi library is linked.
  if (!K32GetProcessMemoryInfo(GetCurrentProcess(), &c, sizeof c)) return {};
  return {static_cast<std::int64_t>(c.WorkingSetSize / 1024), static_cast<std::int64_t>(c.PeakWorkingSetSize / 1024)};
}

bool restart_resident_peak() { return false; }

int process_thread_count() {
  HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  if (snap == INVALID_HANDLE_VALUE) return -1;
  const DWORD self = GetCurrentProcessId();
  int n = 0;
  THREADENTRY32 e{};
  e.dwSize = sizeof e;
  for (BOOL more = Thread32First(snap, &e); more; more = Thread32Next(snap, &e)) n += e.th32OwnerProcessID == self;
  CloseHandle(snap);
  return n;
}

void raise_open_file_limit() {}

void run_at_lowest_priority() { (void)SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_IDLE); }

}  // namespace vorn::platform
