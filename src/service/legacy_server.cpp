#include "service/legacy_server.h"

#include "platform/system_program.h"

namespace vorn::service {

namespace {
constexpr std::int64_t kTasklistTimeoutMs = 30'000;
}  // namespace

std::optional<LegacyServerRefusal> legacy_server_refusal() {
  // The legacy server is a Windows program: a system without a program list of that kind cannot be running it.
  if (!platform::system_programs_are_real() && !platform::system_program_path("tasklist")) return std::nullopt;
  auto run = platform::run_system_program("tasklist", {"/FI", "IMAGENAME eq VorIvurer.exe", "/FO", "CSV", "/NH"},
                                          kTasklistTimeoutMs);
  if (!run) {
    return LegacyServerRefusal{"503 Service Unavailable",
                               "無法檢查 VorIvurer.exe；事件收取維持暫停：" + run.error().message};
  }
  if (run->exit_code != 0)
    return LegacyServerRefusal{"503 Service Unavailable", "無法確認 Windows 程序清單；事件收取維持暫停。"};
  if (platform::tasklist_lists_image(run->out, "vorivurer.exe"))
    return LegacyServerRefusal{"409 Conflict",
                               "偵測到 VorIvurer.exe（701Voveda）仍在執行；先停止它再確認，Vorn Access 收取仍暫停。"};
  return std::nullopt;
}

}  // namespace vorn::service
