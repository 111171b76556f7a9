#pragma once
// The one form of a system error's text: the system's message and its number, "text (os error N)".
#include <string>

namespace vorn::platform {

// "No such file or directory (os error 2)" for err 2.
std::string os_error_text(int err);

}  // namespace vorn::platform
