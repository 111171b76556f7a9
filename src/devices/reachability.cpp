#include "devices/reachability.h"

#include <algorithm>
#include <mutex>
#include <set>

#include "controller/address.h"
#include "controller/address_check.h"
#include "controller/health.h"
#include "controller/model_detect.h"
#include "controller/ping.h"
#include "controller/scan.h"
#include "core/json_text.h"
#include "core/parse.h"
#include "core/text.h"
#include "devices/door_probe.h"
#include "devices/param_forms.h"
#include "platform/socket.h"
#include "platform/thread.h"

namespace vorn::devices {

namespace {

std::mutex g_limits_mutex;
ReachabilityLimits g_limits;

constexpr std::string_view kNoAnswerText = controller::kProbeNoReplyDetail;

std::string ping_element(const std::string& host, const Result<std::optional<std::uint32_t>>& outcome) {
  std::string out = "{\"host\":\"" + core::json_escape(host) + "\",\"reply\":";
  if (!outcome) return out + "false,\"error\":\"" + core::json_escape(outcome.error().message) + "\"}";
  if (!*outcome) return out + "false}";
  return out + "true,\"ms\":" + std::to_string(**outcome) + "}";
}

// Pings the hosts, at most kPingBatch at a time; a batch is complete before the next starts. A ping whose
// thread cannot be started runs on this one, so the request always ends.
std::vector<Result<std::optional<std::uint32_t>>> ping_hosts(const std::vector<std::string>& hosts) {
  std::vector<Result<std::optional<std::uint32_t>>> results(hosts.size(), std::optional<std::uint32_t>());
  for (std::size_t first = 0; first < hosts.size(); first += kPingBatch) {
    const std::size_t end = std::min(hosts.size(), first + kPingBatch);
    std::vector<platform::Thread> batch;
    for (std::size_t i = first; i < end; ++i) {
      auto body = [&hosts, &results, i] { results[i] = controller::ping_device(hosts[i]); };
      auto thread = platform::spawn_thread(body);
      if (thread)
        batch.push_back(std::move(*thread));
      else
        body();
    }
    for (platform::Thread& t : batch) t.join();
  }
  return results;
}

// (IPv4 address, port) of "a.b.c.d:port"; none for any other text.
std::optional<std::pair<std::uint32_t, std::uint32_t>> ipv4_socket_address(std::string_view text) {
  const auto colon = text.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  const std::string_view host = text.substr(0, colon);
  const auto ip = host.find('\0') == std::string_view::npos ? platform::parse_ip(host) : std::nullopt;
  if (!ip || ip->v6) return std::nullopt;
  auto port = core::parse_int<std::uint16_t>(text.substr(colon + 1));
  if (!port || text[colon + 1] == '+') return std::nullopt;
  const std::uint32_t value = (std::uint32_t{ip->bytes[0]} << 24) | (std::uint32_t{ip->bytes[1]} << 16) |
                              (std::uint32_t{ip->bytes[2]} << 8) | ip->bytes[3];
  return std::pair<std::uint32_t, std::uint32_t>(value, *port);
}

template <typename Int>
std::optional<Int> whole_number(std::string_view text) {
  auto n = core::parse_int<Int>(core::trim_unicode_space(text));
  if (!n) return std::nullopt;
  return *n;
}

}  // namespace

ReachabilityLimits reachability_limits() {
  std::lock_guard guard(g_limits_mutex);
  return g_limits;
}

void set_reachability_limits(ReachabilityLimits limits) {
  std::lock_guard guard(g_limits_mutex);
  g_limits = std::move(limits);
}

std::string address_host(std::string_view address) {
  std::string_view host = address.substr(0, std::min(address.rfind(':'), address.size()));
  if (host.starts_with('[')) host.remove_prefix(1);
  if (host.ends_with(']')) host.remove_suffix(1);
  return std::string(host);
}

Result<std::string> ping_all_devices(core::Db& db) {
  std::set<std::string> unique;
  for (const controller::DeviceAddressNode& d : TRY(controller::list_device_addresses(db)))
    if (!controller::split_branch_address(d.address)) unique.insert(address_host(d.address));
  const std::vector<std::string> hosts(unique.begin(), unique.end());
  const auto outcomes = ping_hosts(hosts);
  std::string results;
  for (std::size_t i = 0; i < hosts.size(); ++i) {
    if (i) results += ',';
    results += ping_element(hosts[i], outcomes[i]);
  }
  return "{\"ok\":true,\"results\":[" + results + "]}";
}

Result<std::string> ping_one_device(core::Db& db, std::string_view key) {
  auto address = TRY(db.query_text("SELECT address FROM configured_devices WHERE device_key=?1", key));
  if (!address) return fail("找不到這台卡機");
  if (address->starts_with('b') && address->find('/') != std::string::npos) return fail("分店的卡機無法從總公司 ping");
  auto outcome = controller::ping_device(address_host(*address));
  if (!outcome) return std::unexpected(outcome.error());
  if (!*outcome) return std::string("{\"ok\":true,\"reply\":false}");
  return "{\"ok\":true,\"reply\":true,\"ms\":" + std::to_string(**outcome) + "}";
}

Result<std::string> test_device_connection(core::Db& db, std::string_view branch, std::string_view host,
                                           std::string_view port, std::string_view node) {
  auto target = controller::validate_device_address(branch, host, port, node);
  if (!target) return std::unexpected(target.error());
  auto found = controller::detect_device_model(target->address, target->node, reachability_limits().probe_exchange_ms);
  auto recorded = controller::record_probe_health(db, controller::format_device_key(target->address, target->node),
                                                  found.has_value(), found ? found->label : kNoAnswerText);
  if (!recorded) return fail("測試已完成，但無法保存結果：" + recorded.error().message);
  if (!found) return fail(std::string(kNoAnswerText));
  return detected_json(target->node, found->series, found->label);
}

std::optional<std::string> detect_local_subnet() {
  const auto target = platform::parse_ip(reachability_limits().subnet_probe_ip);
  if (!target || target->v6) return std::nullopt;
  const auto local = platform::route_source_ipv4(*target);
  if (!local) return std::nullopt;
  return std::to_string(local->bytes[0]) + "." + std::to_string(local->bytes[1]) + "." +
         std::to_string(local->bytes[2]);
}

Result<ScanPlan> plan_scan(const ScanForm& form) {
  ScanPlan plan;
  std::string_view subnet = core::trim_unicode_space(form.subnet);
  while (subnet.ends_with('.')) subnet.remove_suffix(1);
  if (subnet.empty()) {
    auto detected = detect_local_subnet();
    if (!detected) return fail("無法自動判斷網段，請手動輸入（例如 192.168.1）");
    plan.subnet = *detected;
  } else {
    plan.subnet = std::string(subnet);
  }
  const auto parts = core::split(plan.subnet, '.');
  if (parts.size() != 3 || !std::all_of(parts.begin(), parts.end(), [](std::string_view p) {
        return core::parse_int<std::uint8_t>(p).has_value();
      }))
    return fail("網段格式需為三段數字，例如 192.168.1");
  plan.port = whole_number<std::uint16_t>(form.port).value_or(controller::kDefaultControllerPort);
  const auto from = whole_number<std::uint8_t>(form.node_from);
  plan.node_from = from && *from >= 2 ? *from : 1;
  const auto to = whole_number<std::uint8_t>(form.node_to);
  plan.node_to = !to ? 8 : *to == 0 ? 1 : *to == 255 ? 254 : *to;
  if (plan.node_to < plan.node_from) return fail("站號範圍無效：起始站號不可大於結束站號");
  return plan;
}

std::string scan_subnet(const ScanPlan& plan, const std::vector<controller::DeviceAddressNode>& active) {
  const ReachabilityLimits limits = reachability_limits();
  controller::ScanJob job;
  for (int n = 1; n <= 254; ++n) push_scan_address(job.queue, plan.subnet, n, plan.port);
  job.connect_timeout_ms = limits.scan_connect_ms;
  job.probe_timeout_ms = limits.scan_probe_ms;
  job.first_station = plan.node_from;
  job.last_station = plan.node_to;
  std::vector<controller::ScanHit> hits = controller::run_scan(job, controller::kScanThreads);
  // By socket address; the hits of one target keep their ascending station order.
  std::stable_sort(hits.begin(), hits.end(), [](const controller::ScanHit& a, const controller::ScanHit& b) {
    return ipv4_socket_address(a.address) < ipv4_socket_address(b.address);
  });
  std::string results;
  for (const controller::ScanHit& hit : hits) {
    const bool existing = std::any_of(active.begin(), active.end(), [&](const controller::DeviceAddressNode& d) {
      return d.address == hit.address && d.node == hit.station;
    });
    if (!results.empty()) results += ',';
    results += "{\"address\":\"" + core::json_escape(hit.address) + "\",\"node\":" + std::to_string(hit.station) +
               ",\"model\":\"" + core::json_escape(hit.series) + "\",\"info\":\"" + core::json_escape(hit.label) +
               "\",\"existing\":" + (existing ? "true" : "false") + "}";
  }
  return "{\"ok\":true,\"subnet\":\"" + core::json_escape(plan.subnet) + "\",\"port\":" + std::to_string(plan.port) +
         ",\"count\":" + std::to_string(hits.size()) + ",\"results\":[" + results + "]}";
}

}  // namespace vorn::devices
