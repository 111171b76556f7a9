#pragma once
// Whether the legacy server program (VorIvurer.exe of 701Voveda) still runs: after a legacy import event
// collection may resume only once it has stopped, or two programs would empty the same controller queues.
// The Windows program list is asked through tasklist (of the system folder) with the image-name filter.
#include <optional>
#include <string>

namespace vorn::service {

// Why collection must stay paused: the HTTP status and the message for the user.
struct LegacyServerRefusal {
  std::string status;
  std::string message;
};

// None when no line of tasklist's output names vorivurer.exe (in any letter case), and where the system's programs
// are stand-ins and no tasklist is found (the legacy server runs on Windows only). Otherwise "503 Service
// Unavailable" with "無法檢查 VorIvurer.exe；事件收取維持暫停：" and the system's text when tasklist cannot be
// started, or "無法確認 Windows 程序清單；事件收取維持暫停。" when it exits with another code than 0; "409
// Conflict" with "偵測到 VorIvurer.exe（701Voveda）仍在執行；先停止它再確認，Vorn Access 收取仍暫停。" while it runs.
std::optional<LegacyServerRefusal> legacy_server_refusal();

}  // namespace vorn::service
