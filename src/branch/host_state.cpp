#include "branch/host_state.h"

#include <mutex>

#include <nlohmann/json.hpp>

#include "core/settings.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/read_file.h"

namespace vorn::branch {

std::atomic<bool> branch_link_restart{false};
std::atomic<bool> branch_link_wake{false};

namespace {
std::mutex g_status_mutex;
BranchHostStatus g_status;

void set_phase(std::string_view phase, std::string_view detail) {
  std::lock_guard guard(g_status_mutex);
  if (g_status.phase != phase) {
    g_status.since = static_cast<std::uint64_t>(core::unix_now());
    if (phase != "connected") g_status.rtt.reset();
  }
  g_status.phase = std::string(phase);
  g_status.detail = std::string(detail);
}
}  // namespace

std::filesystem::path host_state_path(const std::string& db_path) {
  return platform::file_beside(db_path, "branch_host.json");
}

std::optional<HostState> read_host_state(std::string_view text) {
  const nlohmann::json j = nlohmann::json::parse(text, nullptr, false);
  if (!j.is_object()) return std::nullopt;
  auto text_member = [&](const char* name) -> const nlohmann::json* {
    auto it = j.find(name);
    return it != j.end() && it->is_string() ? &*it : nullptr;
  };
  auto int_member = [&](const char* name) -> const nlohmann::json* {
    auto it = j.find(name);
    return it != j.end() && it->is_number_integer() ? &*it : nullptr;
  };
  const auto *hq = text_member("hq"), *token = text_member("token"), *name = text_member("branch_name");
  const auto *id = int_member("branch_id"), *at = int_member("paired_at");
  if (!hq || !token || !name || !id || !at) return std::nullopt;
  HostState s;
  s.hq = hq->get<std::string>();
  s.token = token->get<std::string>();
  s.branch_name = name->get<std::string>();
  if (id->is_number_unsigned() && id->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
  if (at->is_number_unsigned() && at->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
  s.branch_id = id->get<std::int64_t>();
  s.paired_at = at->get<std::int64_t>();
  if (s.hq.empty() || s.token.size() != 64) return std::nullopt;
  return s;
}

std::optional<HostState> load_host_state(const std::string& db_path) {
  auto text = platform::read_file(host_state_path(db_path));
  if (!text) return std::nullopt;
  return read_host_state(*text);
}

std::string host_state_json(const HostState& s) {
  nlohmann::ordered_json j;
  j["hq"] = s.hq;
  j["token"] = s.token;
  j["branch_id"] = s.branch_id;
  j["branch_name"] = s.branch_name;
  j["paired_at"] = s.paired_at;
  return j.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
}

Result<void> save_host_state(const std::string& db_path, const HostState& state) {
  const std::filesystem::path path = host_state_path(db_path);
  std::filesystem::path temp = path;
  temp.replace_extension("json.tmp");
  auto written = platform::write_file_through(temp, path, host_state_json(state), platform::FileAccess::owner_only);
  if (!written) return fail("無法寫入分店設定：" + written.error().message);
  return {};
}

void set_link_phase(std::string_view phase) { set_phase(phase, ""); }
void set_link_phase_detail(std::string_view phase, std::string_view detail) { set_phase(phase, detail); }

void set_link_rtt(double ms) {
  std::lock_guard guard(g_status_mutex);
  g_status.rtt = ms;
}

BranchHostStatus branch_host_status() {
  std::lock_guard guard(g_status_mutex);
  return g_status;
}

void sleep_unless_woken(std::uint64_t seconds) {
  const std::int64_t end = platform::steady_ms() + static_cast<std::int64_t>(seconds) * 1000;
  while (platform::steady_ms() < end) {
    if (branch_link_wake.exchange(false)) return;
    platform::sleep_ms(200);
  }
}

}  // namespace vorn::branch
