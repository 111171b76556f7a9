#include "platform/ping_program.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "platform/native.h"
#include "platform/process.h"
#include "platform/system_program.h"

namespace vorn::platform {

namespace {

// Time the ping program may take beyond its own wait for the answer.
constexpr std::int64_t kStartUpAllowanceMs = 4000;

// The value after `key` up to the next blank; empty when the key is missing.
std::string_view value_after(std::string_view line, std::string_view key) {
  std::size_t at = line.find(key);
  if (at == std::string_view::npos) return {};
  std::string_view rest = line.substr(at + key.size());
  return rest.substr(0, rest.find(' '));
}

std::string rewrite_line(std::string_view line) {
  // "<n> bytes from <address>: icmp_seq=1 ttl=<t> time=<ms> ms"
  std::size_t from = line.find(" bytes from ");
  std::string_view ttl = value_after(line, "ttl=");
  std::string_view time = value_after(line, "time=");
  if (from == std::string_view::npos || ttl.empty() || time.empty()) return std::string(line);
  // The address ends at the ": " before the sequence field; an IPv6 address holds single colons only.
  std::size_t seq = line.find(": ", from);
  if (seq == std::string_view::npos) return std::string(line);
  std::string_view bytes = line.substr(0, from);
  std::string_view address = line.substr(from + 12, seq - from - 12);
  std::string time_text(time);
  char* end = nullptr;
  double ms = std::strtod(time_text.c_str(), &end);
  if (end == time_text.c_str() || !(ms >= 0) || ms > 4e9) return std::string(line);
  auto whole = static_cast<unsigned long>(std::floor(ms));
  std::string out = "Reply from " + std::string(address) + ": bytes=" + std::string(bytes);
  out += whole == 0 ? " time<1ms" : " time=" + std::to_string(whole) + "ms";
  out += " TTL=" + std::string(ttl);
  return out;
}

}  // namespace

std::string rewrite_ping_output(std::string_view output) {
  std::string out;
  std::size_t start = 0;
  while (start < output.size()) {
    std::size_t nl = output.find('\n', start);
    std::string_view line = output.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
    bool cr = !line.empty() && line.back() == '\r';
    if (cr) line.remove_suffix(1);
    out += rewrite_line(line);
    if (cr) out += '\r';
    if (nl == std::string_view::npos) break;
    out += '\n';
    start = nl + 1;
  }
  return out;
}

Result<std::string> run_ping_program(const std::vector<std::string>& args) {
  // The Windows arguments: -n count, -w wait in milliseconds, then the address.
  std::string count = "1", address;
  std::int64_t wait_ms = 1000;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "-n" && i + 1 < args.size()) {
      count = args[++i];
    } else if (args[i] == "-w" && i + 1 < args.size()) {
      wait_ms = std::strtoll(args[++i].c_str(), nullptr, 10);
    } else {
      address = args[i];
    }
  }
  wait_ms = std::max<std::int64_t>(wait_ms, 1);
  // The address reaches the program as one argument that cannot be read as an option or split.
  if (auto refused = argument_refusal(address, ArgumentUse::word)) return fail(*refused);

  const char* other = system_programs_are_real() ? nullptr : std::getenv(kPingProgramVariable);
  if (other != nullptr && *other != '\0') {
    auto run = run_process(other, args, wait_ms + kStartUpAllowanceMs);
    if (!run) return fail(run.error());
    return std::move(run->out);
  }
  const native::PingCall call = native::system_ping_call(args, count, wait_ms, address);
  auto run = call.system ? run_system_program(call.program, call.args, wait_ms + kStartUpAllowanceMs)
                         : run_process(call.program, call.args, wait_ms + kStartUpAllowanceMs);
  if (!run) return fail(run.error());
  return call.rewrite ? rewrite_ping_output(run->out) : std::move(run->out);
}

}  // namespace vorn::platform
