/*
 * Builds the JSON by hand without escaping, which holds because only the literals true and false
 * are inserted; one existing folder of the two is enough to count as installed.
 */
#include "service/legacy_detect.h"

#include "platform/windows_paths.h"

namespace vorn::service {

std::string handle_setup_wizard_detect_701() {
  auto installed = [](const char* name) {
    return platform::windows_folder_exists(std::string("C:\\Program Files (x86)\\") + name) ||
           platform::windows_folder_exists(std::string("C:\\Program Files\\") + name);
  };
  return std::string("{\"client_detected\":") + (installed("701Kelvo") ? "true" : "false") +
         ",\"server_detected\":" + (installed("701Voveda") ? "true" : "false") + "}";
}

}  // namespace vorn::service
