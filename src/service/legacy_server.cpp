#include "service/legacy_server.h"

#include <string_view>

#include "core/text.h"
#include "platform/process.h"
#include "platform/utf8.h"

namespace vorn::service {

namespace {
constexpr std::int64_t kTasklistTimeoutMs = 30'000;
}  // namespace

std::optional<LegacyServerRefusal> legacy_server_refusal() {
  auto run = platform::run_process("tasklist", {"/FI", "IMAGENAME eq VorIvurer.exe", "/FO", "CSV", "/NH"},
                                   kTasklistTimeoutMs);
  if (!run) {
    return LegacyServerRefusal{"503 Service Unavailable",
                               "無法檢查 VorIvurer.exe；事件收取維持暫停：" + run.error().message};
  }
  if (run->exit_code != 0)
    return LegacyServerRefusal{"503 Service Unavailable", "無法確認 Windows 程序清單；事件收取維持暫停。"};
  const std::string out = core::to_lower_ascii(platform::lossy_utf8(run->out));
  for (std::string_view line : core::split(out, '\n')) {
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (line.find("vorivurer.exe") != std::string_view::npos)
      return LegacyServerRefusal{"409 Conflict",
                                 "偵測到 VorIvurer.exe（701Voveda）仍在執行；先停止它再確認，Vorn Access 收取仍暫停。"};
  }
  return std::nullopt;
}

}  // namespace vorn::service
