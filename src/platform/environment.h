#pragma once
// The process's environment variables as UTF-8 texts (the Windows build converts to and from UTF-16).
#include <optional>
#include <string>
#include <string_view>

namespace vorn::platform {

// The variable's value; none when it is not set.
std::optional<std::string> get_environment_variable(std::string_view name);
// Sets the variable for this process and the children it starts from now on.
void set_environment_variable(std::string_view name, std::string_view value);
void unset_environment_variable(std::string_view name);

}  // namespace vorn::platform
