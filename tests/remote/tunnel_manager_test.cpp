// The tunnel manager, pass by pass on a clock the test moves, against the fake cloud service over loopback: the
// phases and the switches, the one DELETE of a release and its retry, the ports (fixed, busy, changed, the one
// bound last), the tunnel replies it refuses, and the fake connector it downloads, verifies, starts and restarts.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "cloud/remote_state.h"
#include "cloud/tunnel_manager.h"
#include "connector_offer.h"
#include "support/cloud_site.h"
#include "platform/clock.h"
#include "platform/session_objects.h"
#include "support/db_fixture.h"
#include "web/socket.h"

namespace vorn::cloud {
namespace {

using remote_test::offer_fake_connector;

class Tunnel : public test::DbTest {
 protected:
  void SetUp() override {
    DbTest::SetUp();
    site_.emplace(fake_, path_);
    tunnel_wake.store(false);
  }
  void TearDown() override {
    manager_.reset();
    site_.reset();
    remote_web_allowed.store(false);
    remote_branch_allowed.store(false);
  }
  TunnelManager& manager() {
    if (!manager_) {
      TunnelManagerOptions o;
      o.now_ms = [this] { return now_; };
      o.connector_keys = std::span(&development_signing_key(), 1);
      manager_.emplace(path_, o);
    }
    return *manager_;
  }
  void pass() { manager().pass(); }
  TunnelStatus status() { return remote_state_snapshot(); }
  std::size_t calls(const std::string& method) {
    std::size_t n = 0;
    for (const auto& r : fake_.requests_to(kTunnelPath)) n += r.method == method;
    return n;
  }
  // Passes until the phase is reached (the connector is a real process that needs a moment to listen).
  bool passes_until(const std::string& phase) {
    for (int i = 0; i < 300; ++i) {
      pass();
      if (status().phase == phase) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
  // Waits for the connector process to end, without reaping it (the manager does): an ended child has no start
  // time any more, reaped or not.
  static void wait_for_exit(int pid) {
    while (!platform::process_start_time(pid).empty()) platform::sleep_ms(5);
  }
  // The port bound by this test, once the listener that had it has closed (its accept thread does that within
  // one poll).
  static Result<web::TcpListener> bind_when_free(std::uint16_t port) {
    auto l = web::bind_listener(web::loopback_v4(port));
    for (int i = 0; i < 200 && !l; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      l = web::bind_listener(web::loopback_v4(port));
    }
    return l;
  }
  void switch_on() {
    site_->change([](CloudState& s) { s.remote_enabled = true; });
  }

  fake_cloud::FakeCloud fake_;
  std::optional<test::RegisteredCloudSite> site_;
  std::optional<TunnelManager> manager_;
  std::int64_t now_ = 1'000'000;
};

TEST_F(Tunnel, FromOffToConnectedAndBackWithOneRelease) {
  pass();
  EXPECT_EQ(status().phase, "off");
  site_->change([](CloudState& s) {
    s.remote_enabled = true;
    s.status = "disabled";
  });
  pass();
  EXPECT_EQ(status().phase, "blocked");
  EXPECT_EQ(status().detail, kTunnelBlocked);
  EXPECT_EQ(status().port, 0);
  EXPECT_FALSE(remote_web_allowed.load());
  EXPECT_EQ(calls("DELETE"), 0u);

  offer_fake_connector(fake_);
  site_->change([](CloudState& s) {
    s.status = "active";
    s.remote_enabled = false;
    s.branch_enabled = true;
  });
  ASSERT_TRUE(passes_until("connected")) << status().detail;
  const std::uint16_t port = manager().listener_port();
  ASSERT_NE(port, 0);
  EXPECT_EQ(status().port, port);
  EXPECT_FALSE(remote_web_allowed.load());
  EXPECT_TRUE(remote_branch_allowed.load());
  EXPECT_EQ(read_remote_host_text(), "127.0.0.1:" + std::to_string(port));
  ASSERT_EQ(calls("POST"), 1u);
  EXPECT_EQ(fake_.requests_to(kTunnelPath)[0].body, "{\"port\":" + std::to_string(port) + "}");
  const CloudState s = site_->state();
  EXPECT_TRUE(s.tunnel_ready);
  EXPECT_EQ(s.tunnel_port, port);
  EXPECT_EQ(s.remote_bound, port);
  EXPECT_EQ(s.tunnel_token, "ready");
  EXPECT_FALSE(s.connector_manifest.empty());
  ASSERT_TRUE(std::filesystem::is_regular_file(connector_path(path_)));
#ifndef _WIN32
  // Windows has no mode bits: a file it may run is one it can open.
  EXPECT_EQ(std::filesystem::status(connector_path(path_)).permissions(), std::filesystem::perms(0755));
#endif
  const std::string starts = remote_test::read_bytes(std::filesystem::path(connector_path(path_)) += ".starts");
  EXPECT_TRUE(starts.starts_with("tunnel run ready 127.0.0.1:")) << starts;

  // Both switches off: everything stops in the same pass, one DELETE, and nothing more after it.
  const int pid = manager().connector_pid();
  site_->change([](CloudState& c) { c.branch_enabled = false; });
  pass();
  EXPECT_EQ(status().phase, "off");
  EXPECT_EQ(manager().connector_pid(), -1);
  EXPECT_EQ(manager().listener_port(), 0);
  EXPECT_EQ(platform::process_start_time(pid), "");
  EXPECT_EQ(read_remote_host_text(), "");
  EXPECT_EQ(calls("DELETE"), 1u);
  EXPECT_FALSE(site_->state().tunnel_ready);
  EXPECT_EQ(site_->state().tunnel_token, "");
  pass();
  EXPECT_EQ(calls("DELETE"), 1u);

  // A failed release is tried again after 900 s, not sooner.
  site_->change([](CloudState& c) {
    c.tunnel_ready = true;
    c.tunnel_token = "t";
  });
  fake_.set_fault(kTunnelPath, fake_cloud::Fault::refuse_500);
  pass();
  EXPECT_EQ(calls("DELETE"), 2u);
  now_ += 899'000;
  pass();
  EXPECT_EQ(calls("DELETE"), 2u);
  fake_.clear_faults();
  now_ += 1'000;
  pass();
  EXPECT_EQ(calls("DELETE"), 3u);
  EXPECT_FALSE(site_->state().tunnel_ready);
}

TEST_F(Tunnel, TunnelRepliesThatAreRefusedStoreNothingAndWaitAMinute) {
  switch_on();
  fake_.set_tunnel_reply(nlohmann::json{{"ok", true}, {"token", ""}, {"hostname", "a.example"}});
  pass();
  EXPECT_EQ(status().phase, "error");
  EXPECT_EQ(status().detail, "雲端服務的回應缺少遠端網址資料");
  EXPECT_FALSE(site_->state().tunnel_ready);
  fake_.set_tunnel_reply(nlohmann::json{{"ok", false}, {"msg", "這個案場沒有遠端網址方案"}});
  now_ += 59'000;
  pass();
  EXPECT_EQ(calls("POST"), 1u);
  now_ += 1'000;
  pass();
  EXPECT_EQ(calls("POST"), 2u);
  EXPECT_EQ(status().detail, "這個案場沒有遠端網址方案");
  fake_.set_tunnel_reply(nlohmann::json{{"ok", false}});
  now_ += 60'000;
  pass();
  EXPECT_EQ(status().detail, kCloudRefused);

  // Granted with an upper-case host and only half of a connector offer: the host is lowered, the stored
  // manifest and signature stay; without any manifest the connector cannot start.
  site_->change([](CloudState& c) {
    c.connector_manifest = "";
    c.connector_sig = "";
  });
  fake_.set_tunnel_reply(nlohmann::json{
      {"ok", true}, {"token", "ready"}, {"hostname", "Site-1.Tunnel.EXAMPLE"}, {"connector", {{"manifest", "m"}}}});
  now_ += 60'000;
  pass();
  EXPECT_EQ(site_->state().remote_host, "site-1.tunnel.example");
  EXPECT_EQ(read_remote_host_text(), "site-1.tunnel.example");
  EXPECT_EQ(site_->state().connector_manifest, "");
  EXPECT_EQ(status().phase, "error");
  EXPECT_EQ(status().detail, "安裝廠商尚未提供連線程式，請稍後再試");
  EXPECT_EQ(manager().connector_pid(), -1);
}

TEST_F(Tunnel, ManifestsThatDoNotVerifyAreRefusedForFiveMinutes) {
  const std::string manifest = offer_fake_connector(fake_);
  fake_.set_connector_offer(std::nullopt);
  switch_on();
  pass();
  EXPECT_EQ(status().detail, "安裝廠商尚未提供連線程式，請稍後再試");
  struct Row {
    std::string manifest, sig;
    std::string detail;
  };
  const std::vector<Row> rows{
      {manifest, "zz", "連線程式清單簽章格式錯誤"},
      {manifest, std::string(128, '0'), "連線程式清單簽章無效，已拒絕"},
      {manifest, remote_test::dev_connector_signature(manifest + "x"), "連線程式清單簽章無效，已拒絕"},
      {"format=1\nproduct=other\n", "00", "連線程式清單格式不支援"},
  };
  for (const Row& r : rows) {
    site_->change([&](CloudState& c) {
      c.connector_manifest = r.manifest;
      c.connector_sig = r.sig;
    });
    const std::string before = status().detail;
    now_ += 299'999;
    pass();
    EXPECT_EQ(status().detail, before);  // the last failure's five minutes are not over
    now_ += 1;
    pass();
    EXPECT_EQ(status().phase, "error");
    EXPECT_EQ(status().detail, r.detail);
    EXPECT_EQ(manager().connector_pid(), -1);
    EXPECT_TRUE(fake_.requests_to("/files/cloudflared").empty());
  }
}

TEST_F(Tunnel, PortsFixedBusyChangedAndRemembered) {
  offer_fake_connector(fake_);
  auto busy = web::bind_listener(web::loopback_v4(0));
  ASSERT_TRUE(busy);
  const std::uint16_t taken = busy->local_address()->port;
  site_->change([&](CloudState& c) {
    c.remote_enabled = true;
    c.remote_port = taken;
  });
  pass();
  EXPECT_EQ(status().phase, "error");
  EXPECT_EQ(status().detail, "遠端專用埠 " + std::to_string(taken) + " 已被其他程式使用，請換一個或改成自動");
  EXPECT_EQ(status().port, 0);
  busy->close();
  now_ += 29'000;
  pass();
  EXPECT_EQ(manager().listener_port(), 0);
  now_ += 1'000;
  pass();
  EXPECT_EQ(manager().listener_port(), taken);
  EXPECT_EQ(site_->state().tunnel_port, taken);

  // Automatic with a remembered port that is free: it is bound again and the tunnel kept.
  const std::size_t posts = calls("POST");
  site_->change([](CloudState& c) { c.remote_port = 0; });
  pass();
  EXPECT_EQ(manager().listener_port(), taken);
  EXPECT_EQ(calls("POST"), posts);

  // The remembered port taken by another program: a port the system picks, remembered, and a new tunnel.
  manager_.reset();
  auto squatter = bind_when_free(taken);
  ASSERT_TRUE(squatter);
  pass();
  const std::uint16_t picked = manager().listener_port();
  EXPECT_NE(picked, 0);
  EXPECT_NE(picked, taken);
  EXPECT_EQ(site_->state().remote_bound, picked);
  EXPECT_EQ(site_->state().tunnel_port, picked);
  EXPECT_EQ(calls("POST"), posts + 1);

  // A new fixed port while the listener runs: connector and listener stop, and a tunnel for the new port.
  squatter->close();
  auto probe = web::bind_listener(web::loopback_v4(0));
  const std::uint16_t fixed = probe->local_address()->port;
  probe->close();
  site_->change([&](CloudState& c) { c.remote_port = fixed; });
  pass();
  EXPECT_EQ(manager().listener_port(), fixed);
  EXPECT_EQ(site_->state().tunnel_port, fixed);
  EXPECT_EQ(calls("POST"), posts + 2);
}

TEST_F(Tunnel, AConnectorThatEndsIsRestartedWithAGrowingBackoff) {
  offer_fake_connector(fake_);
  fake_.set_tunnel_token("exit");
  switch_on();
  pass();
  EXPECT_EQ(status().phase, "connecting");
  EXPECT_EQ(fake_.requests_to("/files/cloudflared").size(), 1u);
  const std::vector<std::uint64_t> want{5, 10, 20, 40, 80, 160, 300, 300};
  for (std::uint64_t backoff : want) {
    const int pid = manager().connector_pid();
    ASSERT_GT(pid, 0);
    wait_for_exit(pid);
    pass();
    EXPECT_EQ(status().phase, "error");
    EXPECT_EQ(status().detail, "連線程式意外結束，" + std::to_string(backoff) + " 秒後重新啟動");
    now_ += static_cast<std::int64_t>(backoff) * 1000 - 1;
    pass();
    EXPECT_EQ(manager().connector_pid(), -1);
    now_ += 1;
    pass();
    EXPECT_EQ(status().phase, "connecting");
  }
  // The file on disk matched its manifest: no second download.
  EXPECT_EQ(fake_.requests_to("/files/cloudflared").size(), 1u);

  // A wake resets the back-off.
  wait_for_exit(manager().connector_pid());
  pass();
  EXPECT_EQ(manager().backoff_s(), 300u);
  tunnel_wake.store(true);
  EXPECT_TRUE(manager().take_wake());
  EXPECT_FALSE(manager().take_wake());
  EXPECT_EQ(manager().backoff_s(), 0u);
  pass();
  EXPECT_EQ(status().phase, "connecting");

  // Ready for a minute: the next end waits 5 s again. A connector ready late shows "connecting" until then.
  wait_for_exit(manager().connector_pid());
  pass();
  EXPECT_EQ(manager().backoff_s(), 5u);
  site_->change([](CloudState& c) { c.tunnel_token = "late"; });
  now_ += 5'000;
  pass();
  pass();
  EXPECT_EQ(status().phase, "connecting");
  ASSERT_TRUE(passes_until("connected"));
  now_ += 60'000;
  pass();
  EXPECT_EQ(manager().backoff_s(), 0u);
  const std::string starts = remote_test::read_bytes(std::filesystem::path(connector_path(path_)) += ".starts");
  EXPECT_NE(starts.find("tunnel run late 127.0.0.1:"), std::string::npos);
}

TEST_F(Tunnel, AConnectorFileThatMatchesStartsWithoutADownload) {
  const std::string manifest = offer_fake_connector(fake_);
  std::filesystem::create_directories(connector_path(path_).parent_path());
  {
    std::ofstream(connector_path(path_), std::ios::binary) << remote_test::fake_connector_bytes();
  }
  std::filesystem::permissions(connector_path(path_), std::filesystem::perms(0755));
  switch_on();
  pass();
  EXPECT_EQ(status().phase, "connecting");
  EXPECT_TRUE(fake_.requests_to("/files/cloudflared").empty());
  ASSERT_TRUE(passes_until("connected"));

  // A file that no longer matches is fetched again over it.
  manager_.reset();
  {
    std::ofstream(connector_path(path_), std::ios::binary | std::ios::trunc) << "old";
  }
  ASSERT_TRUE(passes_until("connected"));
  EXPECT_EQ(fake_.requests_to("/files/cloudflared").size(), 1u);
}

}  // namespace
}  // namespace vorn::cloud
