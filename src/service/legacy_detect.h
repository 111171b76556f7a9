#pragma once
// Whether the legacy client (701Kelvo) and server (701Voveda) programs are installed in their default
// folders, for the set-up wizard's installation-mode step.
#include <string>

namespace vorn::service {

// {"client_detected":B,"server_detected":B}: a default folder under "C:\Program Files (x86)" or
// "C:\Program Files" exists. Never fails.
std::string handle_setup_wizard_detect_701();

}  // namespace vorn::service
