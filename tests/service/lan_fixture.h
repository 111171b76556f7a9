#pragma once
// What the LAN tests share: a database in a temp folder, a fixed host name and adapter list, a firewall store of
// their own, listeners on loopback, and a fake netsh on PATH that logs its arguments.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "core/database.h"
#include "core/settings.h"
#include "platform/net_adapters.h"
#include "platform/read_file.h"
#include "service/lan_listener.h"
#include "service/lan_tls.h"
#include "support/temp_dir.h"
#include "web/lan_settings.h"

namespace vorn::service::test {

inline platform::NetworkAdapter adapter(std::string name, std::vector<platform::Ipv4> ipv4, bool up = true,
                                        bool hardware = true) {
  platform::NetworkAdapter a;
  a.name = std::move(name);
  a.up = up;
  a.hardware = hardware;
  a.ipv4 = std::move(ipv4);
  return a;
}

class LanEnv {
 public:
  LanEnv() : db_path_(dir_.file("vorn_access.db")) {
    if (!core::open_database(db_path_)) ADD_FAILURE() << "cannot create the database";
    setenv("COMPUTERNAME", "office-pc", 1);
    setenv("VORN_FIREWALL_DIR", dir_.file("firewall").c_str(), 1);
    set_adapters({adapter("eth0", {{192, 168, 1, 20}})});
    LanListenerPolicy policy;
    policy.bind_host = "127.0.0.1";
    set_lan_listener_policy(policy);
  }
  ~LanEnv() {
    testing::reset_lan_listener();
    store_lan_tls_config(nullptr);
    platform::testing::set_network_adapters(std::nullopt);
    set_lan_listener_policy(LanListenerPolicy{});
    if (!old_path_.empty()) setenv("PATH", old_path_.c_str(), 1);
  }

  const std::string& db_path() const { return db_path_; }
  std::filesystem::path certs() const { return web::lan_cert_folder(db_path_); }
  std::string file(const std::string& name) const { return dir_.file(name); }
  std::string cert_file(const std::string& name) const {
    return platform::read_file(certs() / name).value_or("<unreadable>");
  }

  void set_adapters(std::vector<platform::NetworkAdapter> list) {
    platform::testing::set_network_adapters(Result<std::vector<platform::NetworkAdapter>>(std::move(list)));
  }
  void set(const std::string& key, const std::string& value) {
    auto db = core::open_database(db_path_);
    ASSERT_TRUE(db && core::set_setting(*db, key, value));
  }
  void lan(bool enabled, std::uint16_t port) {
    set("lan_https_enabled", enabled ? "1" : "0");
    set("lan_https_port", std::to_string(port));
  }
  void pass() { run_lan_controller_pass(db_path_, web_handler()); }
  static LanConnectionHandler web_handler();

  // Puts a netsh on PATH that appends each call's arguments, one per line, and "--" after them, to a log.
  std::string fake_netsh() {
    std::string bin = dir_.file("bin");
    std::filesystem::create_directories(bin);
    std::string log = dir_.file("netsh.log");
    std::ofstream(bin + "/netsh") << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done >> '" << log
                                  << "'\necho -- >> '" << log << "'\n";
    std::filesystem::permissions(bin + "/netsh", std::filesystem::perms::owner_all);
    old_path_ = std::getenv("PATH") ? std::getenv("PATH") : "";
    setenv("PATH", (bin + ":" + old_path_).c_str(), 1);
    return log;
  }
  // The calls of the fake netsh, each its argument list.
  std::vector<std::vector<std::string>> netsh_calls() const {
    std::vector<std::vector<std::string>> calls(1);
    std::ifstream in(dir_.file("netsh.log"));
    for (std::string line; std::getline(in, line);) {
      if (line == "--") calls.emplace_back();
      else calls.back().push_back(line);
    }
    calls.pop_back();
    return calls;
  }

 private:
  vorn::test::TempDir dir_;
  std::string db_path_;
  std::string old_path_;
};

}  // namespace vorn::service::test
