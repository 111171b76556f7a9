/*
 * Runs the system's ping program once for an address and turns its printed text into a time, no
 * reply or an error. ping_device checks the address before starting anything, then hands the
 * output to parse_ping_output, which splits it into lines and lets line_time read the one that
 * has_ttl picks.
 */
#include "controller/ping.h"

#include <vector>

#include "controller/ip_text.h"
#include "platform/ping_program.h"

namespace vorn::controller {

namespace {

std::optional<std::uint32_t> line_time(std::string_view line) {
  std::size_t ms = line.find("ms");
  if (ms == std::string_view::npos) return std::nullopt;
  // Walks back over the digits: "time=12ms" gives 12, while "time<1ms" stops at "<" and gives 0.
  std::size_t start = ms;
  while (start > 0 && line[start - 1] >= '0' && line[start - 1] <= '9') --start;
  if (start > 0 && line[start - 1] == '<') return 0;
  std::uint64_t value = 0;
  for (std::size_t i = start; i < ms; ++i) {
    value = value * 10 + static_cast<unsigned>(line[i] - '0');
    // Tested after every digit, so the 64-bit value cannot wrap however long the run is.
    if (value > 0xFFFFFFFFu) return 0;
  }
  return static_cast<std::uint32_t>(value);
}

bool has_ttl(std::string_view line) {
  for (std::size_t i = 0; i + 4 <= line.size(); ++i) {
    auto up = [&](std::size_t k) { return static_cast<char>(line[k] >= 'a' && line[k] <= 'z' ? line[k] - 32 : line[k]); };
    if (up(i) == 'T' && up(i + 1) == 'T' && up(i + 2) == 'L' && line[i + 3] == '=') return true;
  }
  return false;
}

}  // namespace

std::optional<std::uint32_t> parse_ping_output(std::string_view output) {
  std::size_t start = 0;
  // Equality is allowed because a final newline leaves start at the end, where substr still gives
  // an empty line.
  while (start <= output.size()) {
    std::size_t nl = output.find('\n', start);
    std::string_view line = output.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (has_ttl(line)) return line_time(line);
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  return std::nullopt;
}

Result<std::optional<std::uint32_t>> ping_device(std::string_view ip) {
  // Only an address literal reaches the program: never a name to resolve, never something read as an option.
  if (ip.empty() || ip.front() == '-' || !is_ip_address_text(ip)) return fail("卡機位址不是有效的 IP");
  auto output = platform::run_ping_program({"-n", "1", "-w", "1000", std::string(ip)});
  if (!output) return fail("無法執行 ping：" + output.error().message);
  return parse_ping_output(*output);
}

}  // namespace vorn::controller
