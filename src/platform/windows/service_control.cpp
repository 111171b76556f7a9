// The Service Control Manager: the dispatcher, the control handler and status reports of the service process,
// and a client's query, start and controls. A client opens the service anew for each call with only the right
// that call needs, so a user who may query but not control a service can still query it.
#include "platform/service_control.h"

#include <mutex>

#include "platform/windows/win32.h"

namespace vorn::platform {

namespace {

struct Dispatch {
  std::mutex mutex;
  std::wstring name;  // the service table's name, kept for as long as the dispatcher runs
  std::function<void()> entry;
  ServiceControlHandler handler;
};
Dispatch& dispatch() {
  static auto* d = new Dispatch();  // never destroyed: the handler may be called while the process ends
  return *d;
}

// The manager calls this on a thread of its own once the dispatcher has connected; its arguments are not used.
void WINAPI service_entry(DWORD, LPWSTR*) {
  std::function<void()> entry;
  {
    std::lock_guard lock(dispatch().mutex);
    entry = dispatch().entry;
  }
  if (entry) entry();
}

// Runs on the dispatcher's thread. The manager itself refuses stop and shutdown while the last report does not
// accept them, so every control that arrives here is the handler's to answer.
DWORD WINAPI control_entry(DWORD control, DWORD, LPVOID, LPVOID) {
  ServiceControlHandler handler;
  {
    std::lock_guard lock(dispatch().mutex);
    handler = dispatch().handler;
  }
  return handler ? handler(control) : static_cast<DWORD>(ERROR_CALL_NOT_IMPLEMENTED);
}

std::unexpected<Error> fail_code(DWORD code) { return fail(win32::error_message(code), static_cast<int>(code)); }

// A service handle closed with its owner, with the manager's handle it came from.
struct OpenedService {
  SC_HANDLE manager = nullptr;
  SC_HANDLE service = nullptr;
  OpenedService() = default;
  OpenedService(const OpenedService&) = delete;
  OpenedService& operator=(const OpenedService&) = delete;
  ~OpenedService() {
    if (service) CloseServiceHandle(service);
    if (manager) CloseServiceHandle(manager);
  }
};

constexpr const char* kNoManager = "無法連上 Windows 服務管理員";

Result<void> open_with(OpenedService& opened, std::string_view name, DWORD rights) {
  opened.manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
  if (!opened.manager) {
    const DWORD code = GetLastError();
    return fail(std::string(kNoManager) + "：" + win32::error_text(code), static_cast<int>(code));
  }
  opened.service = OpenServiceW(opened.manager, win32::wide(name).c_str(), rights);
  if (!opened.service) return fail_code(GetLastError());
  return {};
}

Result<SERVICE_STATUS_PROCESS> status_of(const OpenedService& opened) {
  SERVICE_STATUS_PROCESS p{};
  DWORD needed = 0;
  if (!QueryServiceStatusEx(opened.service, SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(&p), sizeof p,
                            &needed)) {
    return fail_code(GetLastError());
  }
  return p;
}

// The right ControlService needs for the control.
DWORD control_right(std::uint32_t control) {
  switch (control) {
    case kControlStop: return SERVICE_STOP;
    case kControlPause:
    case kControlContinue: return SERVICE_PAUSE_CONTINUE;
    case kControlInterrogate: return SERVICE_INTERROGATE;
    default: return control >= 128 && control <= 255 ? SERVICE_USER_DEFINED_CONTROL : SERVICE_PAUSE_CONTINUE;
  }
}

}  // namespace

std::optional<std::filesystem::path> service_manager_dir() { return std::nullopt; }

Result<void> run_service_dispatcher(std::string_view service_name, std::function<void()> service_main) {
  {
    std::lock_guard lock(dispatch().mutex);
    dispatch().name = win32::wide(service_name);
    dispatch().entry = std::move(service_main);
  }
  SERVICE_TABLE_ENTRYW table[] = {{dispatch().name.data(), service_entry}, {nullptr, nullptr}};
  // Returns once every service of the table has reported stopped; fails at once (1063) in a process the manager
  // did not start.
  if (!StartServiceCtrlDispatcherW(table)) return fail_code(GetLastError());
  return {};
}

Result<ServiceStatusHandle> register_service_control_handler(std::string_view service_name,
                                                             ServiceControlHandler handler) {
  {
    std::lock_guard lock(dispatch().mutex);
    dispatch().handler = std::move(handler);
  }
  SERVICE_STATUS_HANDLE handle = RegisterServiceCtrlHandlerExW(win32::wide(service_name).c_str(), control_entry,
                                                               nullptr);
  if (!handle) {
    const DWORD code = GetLastError();
    std::lock_guard lock(dispatch().mutex);
    dispatch().handler = nullptr;
    return fail_code(code);
  }
  return ServiceStatusHandle{static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(handle))};
}

Result<void> set_service_status(const ServiceStatusHandle& handle, const ServiceStatus& status) {
  SERVICE_STATUS s{};
  s.dwServiceType = status.service_type;
  s.dwCurrentState = status.state;
  s.dwControlsAccepted = status.controls_accepted;
  s.dwWin32ExitCode = status.win32_exit_code;
  s.dwServiceSpecificExitCode = status.service_exit_code;
  s.dwCheckPoint = status.check_point;
  s.dwWaitHint = status.wait_hint_ms;
  auto* h = reinterpret_cast<SERVICE_STATUS_HANDLE>(static_cast<std::uintptr_t>(handle.id));
  if (!SetServiceStatus(h, &s)) return win32::fail_last();
  return {};
}

Result<ServiceHandle> open_service(std::string_view service_name) {
  OpenedService opened;
  TRY(open_with(opened, service_name, SERVICE_QUERY_STATUS));
  return ServiceHandle{{}, std::string(service_name)};
}

std::expected<ServiceHandle, ServiceOpenError> open_service_for_control(std::string_view service_name) {
  OpenedService opened;
  opened.manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
  if (!opened.manager) return std::unexpected(ServiceOpenError{ServiceOpenStep::manager, win32::last_error()});
  opened.service = OpenServiceW(opened.manager, win32::wide(service_name).c_str(),
                                SERVICE_STOP | SERVICE_START | SERVICE_QUERY_STATUS);
  if (!opened.service) return std::unexpected(ServiceOpenError{ServiceOpenStep::service, win32::last_error()});
  return ServiceHandle{{}, std::string(service_name)};
}

Result<ServiceStatus> query_service_status(const ServiceHandle& handle) {
  OpenedService opened;
  TRY(open_with(opened, handle.name, SERVICE_QUERY_STATUS));
  const SERVICE_STATUS_PROCESS p = TRY(status_of(opened));
  ServiceStatus s;
  s.service_type = p.dwServiceType;
  s.state = p.dwCurrentState;
  s.controls_accepted = p.dwControlsAccepted;
  s.win32_exit_code = p.dwWin32ExitCode;
  s.service_exit_code = p.dwServiceSpecificExitCode;
  s.check_point = p.dwCheckPoint;
  s.wait_hint_ms = p.dwWaitHint;
  return s;
}

Result<int> start_service_process(const ServiceHandle& handle) {
  OpenedService opened;
  TRY(open_with(opened, handle.name, SERVICE_START | SERVICE_QUERY_STATUS));
  if (!StartServiceW(opened.service, 0, nullptr)) return fail_code(GetLastError());
  auto p = status_of(opened);
  return p ? static_cast<int>(p->dwProcessId) : 0;
}

Result<void> send_service_control(const ServiceHandle& handle, std::uint32_t control) {
  OpenedService opened;
  TRY(open_with(opened, handle.name, control_right(control)));
  SERVICE_STATUS s{};
  if (!ControlService(opened.service, control, &s)) return fail_code(GetLastError());
  return {};
}

}  // namespace vorn::platform
