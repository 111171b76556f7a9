/*
 * Looks up helper programs by bare name and turns what they print into UTF-8 text; a lookup that
 * finds nothing fails with the ENOENT text and code.
 */
#include "platform/system_program.h"

#include <cerrno>

#include "platform/os_error.h"
#include "platform/utf8.h"

namespace vorn::platform {

bool system_programs_are_real() { return false; }

// No system folder here: the stand-in folder first, then PATH.
Result<std::string> system_program_path(std::string_view file_name, const std::filesystem::path& standins) {
  const std::string name(file_name);
  if (name.empty() || name.find('/') != std::string::npos) return fail(os_error_text(ENOENT), ENOENT);
  if (!standins.empty()) {
    if (auto found = find_program((standins / name).string())) return *found;
  }
  if (auto found = find_program(name)) return *found;
  return fail(os_error_text(ENOENT), ENOENT);
}

std::string program_output_text(std::string_view bytes) { return lossy_utf8(bytes); }

}  // namespace vorn::platform
