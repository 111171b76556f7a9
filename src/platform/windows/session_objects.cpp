// The session's named objects are the system's own: mutexes and auto-reset events in the "Local\" namespace,
// and the process table of the Tool Help snapshot.
#include "platform/session_objects.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <set>

#include "platform/windows/win32.h"
// After windows.h, which it builds on.
#include <tlhelp32.h>

namespace vorn::platform {

namespace fs = std::filesystem;

namespace {

// "Local\<name>"; while a test names a session folder of its own, a hash of the folder keeps its objects apart
// from those of the user's session and of other tests.
std::wstring object_name(std::string_view name) {
  std::string clean;
  for (char c : name) clean += (std::isalnum(static_cast<unsigned char>(c)) || c == '-') ? c : '_';
  std::wstring out = L"Local\\" + win32::wide(clean);
  if (const wchar_t* d = _wgetenv(L"VORN_SESSION_DIR"); d && *d) {
    std::uint64_t h = 1469598103934665603ull;
    for (const wchar_t* p = d; *p; ++p) h = (h ^ static_cast<std::uint16_t>(*p)) * 1099511628211ull;
    wchar_t hex[17];
    std::swprintf(hex, 17, L"%016llx", static_cast<unsigned long long>(h));
    out += L"-";
    out += hex;
  }
  return out;
}

std::mutex mutex_claims_lock;
std::set<std::string>& held_mutexes() {
  static auto* held = new std::set<std::string>();
  return *held;
}

std::string start_time_of(HANDLE process) {
  FILETIME created{}, exited{}, kernel{}, user{};
  if (!GetProcessTimes(process, &created, &exited, &kernel, &user)) return "";
  DWORD code = 0;
  if (!GetExitCodeProcess(process, &code) || code != STILL_ACTIVE) return "";
  return std::to_string((static_cast<std::uint64_t>(created.dwHighDateTime) << 32) | created.dwLowDateTime);
}

}  // namespace

fs::path session_dir() {
  if (const wchar_t* d = _wgetenv(L"VORN_SESSION_DIR"); d && *d) return fs::path(d);
  std::error_code ec;
  return fs::temp_directory_path(ec) / "vorn-access";
}

bool claim_session_mutex(std::string_view name) {
  std::lock_guard lock(mutex_claims_lock);
  if (held_mutexes().contains(std::string(name))) return false;
  // The handle is never closed: the claim lasts until the process ends, however it ends.
  HANDLE m = CreateMutexW(nullptr, TRUE, object_name(name).c_str());
  if (!m) return false;  // no mutex can be had at all: this copy runs as the only one
  if (GetLastError() == ERROR_ALREADY_EXISTS) {
    CloseHandle(m);
    return true;
  }
  held_mutexes().insert(std::string(name));
  return false;
}

std::optional<SessionEvent> SessionEvent::open(std::string_view name) {
  HANDLE e = CreateEventW(nullptr, FALSE, FALSE, object_name(name).c_str());
  if (!e) return std::nullopt;
  return SessionEvent(e);
}

SessionEvent::SessionEvent(SessionEvent&& other) noexcept : sem_(other.sem_) { other.sem_ = nullptr; }
SessionEvent& SessionEvent::operator=(SessionEvent&& other) noexcept {
  std::swap(sem_, other.sem_);
  return *this;
}
SessionEvent::~SessionEvent() {
  if (sem_) CloseHandle(static_cast<HANDLE>(sem_));
}

void SessionEvent::set() { SetEvent(static_cast<HANDLE>(sem_)); }

bool SessionEvent::wait(int timeout_ms) {
  return WaitForSingleObject(static_cast<HANDLE>(sem_), timeout_ms <= 0 ? 0 : static_cast<DWORD>(timeout_ms)) ==
         WAIT_OBJECT_0;
}

// An event goes with its last handle.
void SessionEvent::remove(std::string_view) {}

std::string process_start_time(int pid) {
  win32::Handle h(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid)));
  if (!h.valid()) return "";
  return start_time_of(h.get());
}

// The system keeps the table itself.
void register_session_process() {}
void unregister_session_process() {}

std::vector<SessionProcess> session_processes() {
  std::vector<SessionProcess> found;
  win32::Handle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  if (!snapshot.valid()) return found;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = Process32FirstW(snapshot.get(), &entry); more; more = Process32NextW(snapshot.get(), &entry)) {
    SessionProcess p;
    p.pid = static_cast<int>(entry.th32ProcessID);
    p.image = win32::narrow(entry.szExeFile);
    p.started = process_start_time(p.pid);
    if (p.started.empty()) continue;
    found.push_back(std::move(p));
  }
  return found;
}

}  // namespace vorn::platform
