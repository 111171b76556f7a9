#include "web/local_http.h"

#include <fmt/format.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <nlohmann/json.hpp>
#include <shared_mutex>

#include "core/cli.h"
#include "core/parse.h"
#include "core/settings.h"
#include "core/text.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "platform/service_mode.h"
#include "web/form.h"
#include "web/lan_settings.h"
#include "web/server.h"

namespace vorn::web {

namespace {
std::shared_mutex address_lock;
std::optional<SocketAddress> bound_address;
std::atomic<bool> address_fixed{false};
// Two port changes at once could leave runtime.json naming the listener whose loop was already retired.
std::mutex port_change_mutex;

std::mutex policy_mutex;
LocalPortPolicy policy_value;

LocalPortPolicy policy() {
  std::lock_guard lock(policy_mutex);
  return policy_value;
}

// Reads the bound address back, publishes it and hands the listener over; a listener whose address cannot be
// read is closed and the error returned.
Result<TcpListener> publish(TcpListener listener, const std::string& db_path) {
  auto address = listener.local_address();
  if (!address) {
    listener.close();
    return std::unexpected(address.error());
  }
  write_runtime_info(db_path, *address);
  return listener;
}

std::string url_of(const SocketAddress& a) { return "http://" + a.text() + "/"; }

// A listener that could not be had names its address before the system's text, so a failed start says which
// address is taken.
std::unexpected<Error> bind_failure(std::string_view address, const Error& e) {
  return fail(fmt::format("無法在 {} 開啟管理頁：{}", address, e.message), e.code);
}
}  // namespace

void set_local_port_policy(const LocalPortPolicy& p) {
  std::lock_guard lock(policy_mutex);
  policy_value = p;
}

std::optional<std::uint16_t> stored_local_port(core::Db& db) {
  auto v = core::get_setting(db, "local_http_port");
  if (!v || !*v) return std::nullopt;
  auto port = core::parse_int<std::uint16_t>(**v);
  if (!port || *port < 1024) return std::nullopt;
  return *port;
}

std::uint16_t current_local_port(core::Db& db) {
  if (auto a = current_local_address()) return a->port;
  return stored_local_port(db).value_or(kDefaultLocalPort);
}

Result<void> check_port(std::uint16_t port, std::uint16_t lan_port) {
  if (port < 1024) return fail("連接埠需介於 1024～65535");
  if (port == lan_port) return fail(fmt::format("{} 已經是內網 HTTPS 的連接埠，兩者不能相同", port));
  return {};
}

std::optional<SocketAddress> current_local_address() {
  std::shared_lock lock(address_lock);
  return bound_address;
}

bool local_address_fixed() { return address_fixed.load(); }

void write_runtime_info(const std::string& db_path, const SocketAddress& address) {
  {
    std::unique_lock lock(address_lock);
    bound_address = address;
  }
  if (platform::running_as_service()) {
    (void)platform::write_service_registry_value("Port", platform::RegistryValue(std::uint32_t{address.port}));
    (void)platform::write_start_error("");
  }
  std::string json = fmt::format("{{\"pid\":{},\"port\":{},\"url\":\"{}\",\"version\":\"{}\"}}", platform::process_id(),
                                 address.port, url_of(address), core::kProgramVersion);
  (void)platform::write_file_atomic(platform::file_beside(db_path, "runtime.json"), json);
}

Result<TcpListener> bind_local_http(core::Db& db, const std::string& db_path,
                                    const std::optional<std::string>& explicit_address) {
  if (explicit_address) {
    auto addresses = resolve_host_port(*explicit_address);
    if (!addresses) return bind_failure(*explicit_address, addresses.error());
    Result<TcpListener> last = bind_failure(*explicit_address, Error("找不到這個位址"));
    for (const SocketAddress& a : *addresses) {
      last = bind_listener(a);
      if (last) break;
      last = bind_failure(a.text(), last.error());
    }
    if (!last) return last;
    address_fixed.store(true);
    return publish(std::move(*last), db_path);
  }

  const LocalPortPolicy p = policy();
  const std::uint16_t lan_port = lan_settings(db).port;
  const std::optional<std::uint16_t> stored = stored_local_port(db);
  if (stored) {
    if (auto l = bind_listener(loopback_v4(*stored))) return publish(std::move(*l), db_path);
  }
  for (std::uint32_t port = p.first; port <= p.last; ++port) {
    if (port == lan_port || (stored && port == *stored)) continue;
    auto l = bind_listener(loopback_v4(static_cast<std::uint16_t>(port)));
    if (!l) continue;
    (void)core::set_setting(db, "local_http_port", std::to_string(port));
    if (stored)
      (void)core::set_setting(db, "local_http_port_notice",
                              fmt::format("原本的連接埠 {} 被其他程式佔用，啟動時已改用 {}。", *stored, port));
    return publish(std::move(*l), db_path);
  }
  for (int attempt = 0; attempt < p.system_attempts; ++attempt) {
    auto l = bind_listener(loopback_v4(0));
    if (!l) return bind_failure("127.0.0.1", l.error());
    auto address = l->local_address();
    if (!address) return std::unexpected(address.error());
    if (address->port == lan_port) continue;  // the listener closes as it goes out of scope
    std::string extra = stored && (*stored < p.first || *stored > p.last) ? fmt::format(" 與 {}", *stored) : "";
    (void)core::set_setting(
        db, "local_http_port_notice",
        fmt::format("連接埠 {}～{}{} 都被 Windows 保留或其他程式佔用，這次暫時改用 {}；下次啟動會再試原本的連接埠。", p.first,
                    p.last, extra, address->port));
    return publish(std::move(*l), db_path);
  }
  return fail("找不到可用的連接埠，無法開啟管理頁");
}

std::string local_port_json(core::Db& db) {
  auto address = current_local_address();
  auto notice = core::get_setting(db, "local_http_port_notice");
  nlohmann::json doc;
  doc["default_port"] = kDefaultLocalPort;
  doc["fixed"] = local_address_fixed();
  doc["lan_port"] = lan_settings(db).port;
  doc["notice"] = notice && *notice ? **notice : std::string();
  doc["ok"] = true;
  doc["port"] = current_local_port(db);
  doc["url"] = address ? nlohmann::json(url_of(*address)) : nlohmann::json(nullptr);
  return doc.dump();
}

Result<std::optional<HttpReply>> handle_local_port(RouteCall& call) {
  return std::optional<HttpReply>(HttpReply{"200 OK", "application/json", local_port_json(call.db)});
}

Result<std::optional<HttpReply>> handle_local_port_save(RouteCall& call) {
  auto refuse = [](std::string_view text) {
    return std::optional<HttpReply>(json_msg_reply("400 Bad Request", false, text));
  };
  FormFields fields = parse_form_fields(call.request.body_text);
  auto parsed = core::parse_int<std::uint16_t>(core::trim(form_text(fields, "port")));
  if (!parsed) return refuse("請輸入 1024～65535 的連接埠");
  const std::uint16_t port = *parsed;
  core::Db& db = call.db;

  std::uint16_t old_port;
  SocketAddress new_address = loopback_v4(port);
  {
    std::lock_guard change(port_change_mutex);
    old_port = current_local_port(db);
    if (local_address_fixed()) return refuse("這次啟動時以命令列指定了位址，連接埠不能在這裡修改");
    if (auto ok = check_port(port, lan_settings(db).port); !ok) return refuse(ok.error().message);
    std::optional<SocketAddress> old_address = current_local_address();
    if (!(old_address && old_address->port == port)) {
      auto listener = bind_listener(loopback_v4(port));
      if (!listener) return refuse(fmt::format("連接埠 {} 已被其他程式使用，請換一個", port));
      auto address = listener->local_address();
      if (!address) return refuse(address.error().message);
      new_address = *address;
      if (auto stored = core::set_setting(db, "local_http_port", std::to_string(port)); !stored)
        return refuse(stored.error().message);  // the new listener closes as it goes out of scope
      (void)core::set_setting(db, "local_http_port_notice", "");
      std::uint64_t generation = raise_listener_generation();
      if (auto started = start_accept_thread(std::move(*listener), call.db_path, generation); !started)
        return refuse(started.error().message);
      write_runtime_info(call.db_path, new_address);
      if (old_address) {
        // The old loop is blocked in accept: one connection wakes it, it sees the new generation and ends.
        (void)connect_with_timeout(*old_address, policy().wake_timeout_ms);
      }
    }
  }
  (void)auth_hooks()->write_audit(db, call.session ? std::optional<std::int64_t>(call.session->id) : std::nullopt,
                                  "local_port_save", fmt::format("port={}->{}", old_port, port), "ok");
  nlohmann::json doc;
  doc["msg"] = fmt::format("管理頁已改到連接埠 {}", port);
  doc["ok"] = true;
  doc["port"] = port;
  doc["url"] = fmt::format("http://127.0.0.1:{}/", port);
  return std::optional<HttpReply>(HttpReply{"200 OK", "application/json", doc.dump()});
}

namespace testing {
void reset_local_listener_state() {
  std::unique_lock lock(address_lock);
  bound_address.reset();
  address_fixed.store(false);
}
}  // namespace testing

}  // namespace vorn::web
