#include "platform/environment.h"

#include <cstdlib>

#include "platform/windows/win32.h"

namespace vorn::platform {

std::optional<std::string> get_environment_variable(std::string_view name) {
  const wchar_t* v = _wgetenv(win32::wide(name).c_str());
  if (!v) return std::nullopt;
  return win32::narrow(v);
}

// The C runtime's copy and the process's own (which children inherit) are changed together.
void set_environment_variable(std::string_view name, std::string_view value) {
  _wputenv_s(win32::wide(name).c_str(), win32::wide(value).c_str());
}

void unset_environment_variable(std::string_view name) { _wputenv_s(win32::wide(name).c_str(), L""); }

}  // namespace vorn::platform
