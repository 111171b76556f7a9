#pragma once
// Whether controllers can be reached and what answers at an address, all read-only towards the controllers: the
// ping of every configured host at once and of one controller (the system's ping program, never the controller
// port), the connection test of one address and station (which records its outcome as the probe health), and the
// scan of a /24 subnet for controllers.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "controller/device_addresses.h"
#include "core/db.h"

namespace vorn::devices {

// The host of an address: the text before its last colon, one leading "[" and one trailing "]" removed.
std::string address_host(std::string_view address);

inline constexpr std::size_t kPingBatch = 32;

// {"ok":true,"results":[...]}: one ping per distinct host of the active controllers (branch controllers left
// out), in ascending host order, at most kPingBatch ping programs at a time.
Result<std::string> ping_all_devices(core::Db& db);

// {"ok":true,"reply":true,"ms":N} or {"ok":true,"reply":false} for the controller of key; "找不到這台卡機", "分店的卡機
// 無法從總公司 ping" or the ping's own text otherwise.
Result<std::string> ping_one_device(core::Db& db, std::string_view key);

// Probes the station at the address and records the outcome for its device key; the reply of an answer, else
// "無法收到此站號的有效回應；…" (also when the recording fails, "測試已完成，但無法保存結果：…").
Result<std::string> test_device_connection(core::Db& db, std::string_view branch, std::string_view host,
                                           std::string_view port, std::string_view node);

// The fields of POST /api/devices/scan as sent (absent fields empty).
struct ScanForm {
  std::string subnet, port, node_from, node_to;
};
// What a scan will visit, or its refusal text. An empty subnet is the one of this computer's IPv4 address.
struct ScanPlan {
  std::string subnet;  // three parts
  std::uint16_t port = 0;
  std::uint8_t node_from = 1, node_to = 8;
};
Result<ScanPlan> plan_scan(const ScanForm& form);

// {"ok":true,"subnet":"S","port":P,"count":C,"results":[...]}: every station that answered on addresses 1 to 254
// of the subnet, sorted by address, each marked existing when an active controller has exactly its address text
// and node.
std::string scan_subnet(const ScanPlan& plan, const std::vector<controller::DeviceAddressNode>& active);

// The limits of the station probe and the connection test (per exchange) and of the scan, which tests shorten,
// and the public address the subnet detection "connects" its UDP socket to (nothing is sent), which tests replace.
struct ReachabilityLimits {
  std::int64_t probe_exchange_ms = 1200;
  std::int64_t scan_connect_ms = 400;
  std::int64_t scan_probe_ms = 900;
  std::string subnet_probe_ip = "8.8.8.8";
};
ReachabilityLimits reachability_limits();
void set_reachability_limits(ReachabilityLimits limits);

// The first three octets of this computer's IPv4 address towards the public network; none when it cannot tell.
std::optional<std::string> detect_local_subnet();

}  // namespace vorn::devices
