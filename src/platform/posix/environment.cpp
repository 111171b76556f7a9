/*
 * Reads and changes this process's own environment; a variable that is set but empty still reads
 * as a value, and nullopt means only that it is not set.
 */
#include "platform/environment.h"

#include <stdlib.h>

namespace vorn::platform {

std::optional<std::string> get_environment_variable(std::string_view name) {
  const char* v = ::getenv(std::string(name).c_str());
  if (!v) return std::nullopt;
  return std::string(v);
}

void set_environment_variable(std::string_view name, std::string_view value) {
  ::setenv(std::string(name).c_str(), std::string(value).c_str(), 1);
}

void unset_environment_variable(std::string_view name) { ::unsetenv(std::string(name).c_str()); }

}  // namespace vorn::platform
