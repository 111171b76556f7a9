#include "platform/file_errors.h"

namespace vorn::platform {

Result<void> create_folders(const std::filesystem::path& folder) {
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return fail(file_error_text(ec, folder), ec.value());
  return {};
}

}  // namespace vorn::platform
