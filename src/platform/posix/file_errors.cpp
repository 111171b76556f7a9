#include "platform/file_errors.h"

#include "platform/os_error.h"

namespace vorn::platform {

// std::filesystem reports errno values here, in either category.
std::string file_error_text(const std::error_code& ec, const std::filesystem::path&) { return os_error_text(ec.value()); }

}  // namespace vorn::platform
