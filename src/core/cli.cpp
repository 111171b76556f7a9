/*
 * Turns command-line words into typed values and supplies the text shown when they are wrong. Each
 * reader works on one argument and shares no state with the others; a failure comes back as a
 * Result for the caller to report, and nothing here prints or exits.
 */
#include "core/cli.h"

#include "core/parse.h"
#include "core/text.h"

namespace vorn::core {

const std::string& usage_text() {
  // Built on the first call and kept until exit, so the returned reference stays valid for callers
  // that hold it.
  static const std::string text =
      "用法:\n"
      "  vorn-access poll|events|status <ip[:port]> <node>\n"
      "  vorn-access init-db <db>\n"
      "  vorn-access import-users <db> <Default.usr>\n"
      "  vorn-access import-punches <db> <YYYYMMDD.dut>\n"
      "  vorn-access ingest <db> <ip[:port]> <node> [polls]\n"
      "  vorn-access show <db>\n"
      "  vorn-access serve <db> [127.0.0.1:port] [ip@node ...]   （未指定位址時用後台設定的連接埠，預設 7010）\n"
      "  vorn-access service <db> [127.0.0.1:port]   （由 Windows 服務管理員啟動；安裝見 tools/install_service.ps1）\n"
      "  vorn-access reset-admin <db> <帳號>（新密碼由標準輸入讀取）\n"
      "  vorn-access get-user-h|clear-user-h <ip[:port]> <node> <位置>   （H 系列 VK-110H/120H）\n"
      "  vorn-access get-lift-h <ip[:port]> <node> <起始位置> [人數]   （唯讀：H 系列電梯樓層）\n"
      "  vorn-access get-clock <ip[:port]> <node>\n"
      "  vorn-access get-clock-info <ip[:port]> <node>   （唯讀讀取時鐘回覆內的韌體／型別欄位）\n"
      "  vorn-access sync-clock <ip[:port]> <node> [偏移秒數]   （以主機時間校時，會寫入卡機；偏移僅供驗證）\n"
      "  vorn-access deployment-backup <db> <output.sqlite>   （需先停止服務）\n"
      "  vorn-access uninstall-check <db>   （檢查未核對的卡機撤權）\n"
      "  vorn-access face-check <ip[:port]> <node> <位置> [FxL]   （唯讀：讀臉部資料並與 701 檔比對）\n"
      "  vorn-access face-copy|face-delete ...   （測試用，會寫入卡機）\n"
      "  vorn-access build-info";
  return text;
}

Result<void> require_args(std::size_t given, std::size_t required) {
  if (given >= required) return {};
  return fail("參數不足\n" + usage_text());
}

Result<std::uint8_t> parse_node_arg(std::string_view text) {
  // The empty test must come first, since front() on an empty view is undefined. A leading minus
  // is refused here, so even "-0" fails.
  bool ok = !text.empty() && text.front() != '-';
  if (ok) {
    auto r = parse_int<std::uint8_t>(text);
    if (r) return *r;
  }
  return fail("node 須為 0~255: " + std::string(text));
}

Result<std::uint32_t> parse_card_arg(std::string_view text) {
  auto colon = text.find(':');
  if (colon != std::string_view::npos) {
    auto high = TRY(parse_int<std::uint32_t>(trim(text.substr(0, colon))));
    auto low = TRY(parse_int<std::uint32_t>(trim(text.substr(colon + 1))));
    // Masking before the shift keeps the sum within 32 bits: "1:2" gives 65538, while a high half
    // of 65537 wraps to 1 instead of failing.
    return ((high & 0xFFFFu) << 16) + (low & 0xFFFFu);
  }
  if (text.starts_with("0x") || text.starts_with("0X")) return parse_int<std::uint32_t>(text.substr(2), 16);
  return parse_int<std::uint32_t>(text);
}

std::optional<std::string> parse_listen_arg(std::span<const std::string> args_after_first) {
  if (args_after_first.empty()) return std::nullopt;
  const std::string& a = args_after_first.front();
  // An '@' marks a station such as ip:port@node, which also holds a colon; nullopt leaves that
  // argument for the caller to read as a station.
  if (a.find(':') != std::string::npos && a.find('@') == std::string::npos) return a;
  return std::nullopt;
}

}  // namespace vorn::core
