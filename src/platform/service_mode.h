#pragma once
// Whether this process runs as the Windows service: set once by the service entry after it has registered its
// control handler, never under `serve`. Start-up writers that publish to the tray's registry values test it.
namespace vorn::platform {

bool running_as_service();
void set_running_as_service(bool value);

}  // namespace vorn::platform
