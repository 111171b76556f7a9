// The whole way from outside, with real programs: a head office (`serve`, the build that trusts the
// development key) registered at the fake cloud service, which grants it a tunnel to 127.0.0.1:<port> and the
// signed fake connector; a branch PC (a second `serve` on its own database) that pairs with the text the head
// office shows, links, and carries the head office's exchanges to a controller simulator on its side; and the
// unpairing at the head office that the branch then reads as a refusal.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include <nlohmann/json.hpp>

#include "cloud/cloud_state.h"
#include "connector_offer.h"
#include "core/database.h"
#include "fake_cloud/fake_cloud.h"
#include "support/background_program.h"
#include "support/http_client.h"
#include "support/sim_harness.h"
#include "support/temp_dir.h"
#include "platform/environment.h"

namespace vorn::remote_test {
namespace {

using Headers = std::vector<std::pair<std::string, std::string>>;

// A `serve` with a signed-in administrator.
class Site {
 public:
  Site(const std::string& program, const std::vector<std::string>& devices) {
    db_ = dir_.file("site.db");
    EXPECT_TRUE(core::open_database(db_));
    port_ = test::free_port();
    std::vector<std::string> args{"serve", db_, "127.0.0.1:" + std::to_string(port_)};
    args.insert(args.end(), devices.begin(), devices.end());
    serve_.emplace(args, program);
    serve_->read_until("Web 介面啟動");
  }
  void sign_in() {
    auto setup = post("/api/auth/setup", "username=admin&password=correct-horse-12&email=a%40b.example");
    ASSERT_EQ(setup.status, "200 OK") << setup.body;
    const std::string set_cookie = setup.header("Set-Cookie").value_or("");
    cookie_ = set_cookie.substr(0, set_cookie.find(';'));
    csrf_ = nlohmann::json::parse(get("/api/auth/me").body).value("csrf", "");
  }
  test::HttpResponse get(const std::string& target) {
    return test::send_raw(port_, test::build_request(port_, "GET", target, {{"Cookie", cookie_}}));
  }
  test::HttpResponse post(const std::string& target, const std::string& form) {
    Headers h{{"Origin", "http://127.0.0.1:" + std::to_string(port_)},
              {"Content-Type", "application/x-www-form-urlencoded"}};
    if (!cookie_.empty()) h.insert(h.end(), {{"Cookie", cookie_}, {"X-CSRF-Token", csrf_}});
    return test::send_raw(port_, test::build_request(port_, "POST", target, h, form));
  }
  nlohmann::json json(const std::string& target) {
    return nlohmann::json::parse(get(target).body, nullptr, false);
  }
  const std::string& db() const { return db_; }

 private:
  test::TempDir dir_;
  std::string db_;
  std::uint16_t port_ = 0;
  std::optional<test::Background> serve_;
  std::string cookie_, csrf_;
};

template <typename Pred>
bool within(int seconds, Pred pred) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (!pred()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

std::string url_encode(const std::string& s) {
  std::string out;
  for (unsigned char c : s) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_') {
      out += static_cast<char>(c);
    } else {
      char b[4];
      std::snprintf(b, sizeof b, "%%%02X", c);
      out += b;
    }
  }
  return out;
}

TEST(ReachFromOutside, TheTunnelTheRemoteListenerAndABranchOnTheOtherSide) {
  fake_cloud::FakeCloud fake;
  fake.add_site_as("s1", "k1", "a@b.example");
  offer_fake_connector(fake);
  platform::set_environment_variable("VORN_ACCESS_CLOUD_URL", fake.base());
  test::SimHarness sim;

  // The head office: registered, web UI and branch links switched on, the branch's controller configured.
  const std::string sim_at_branch = "b1/" + sim.address();
  std::optional<Site> hq;
  hq.emplace("vorn_access_updtest", std::vector<std::string>{sim_at_branch + "@1"});
  cloud::CloudState s;
  s.site_id = "s1";
  s.secret = "k1";
  s.remote_enabled = true;
  s.branch_enabled = true;
  {
    std::lock_guard lock(cloud::cloud_state_lock());
    ASSERT_TRUE(cloud::save_cloud_state(hq->db(), s));
  }
  hq->sign_in();
  // The remote-address switch route wakes the manager; here the record was written behind its back, so the
  // manager finds it on its next pass (about 2 s).
  nlohmann::json cloud;
  ASSERT_TRUE(within(30, [&] {
    cloud = hq->json("/api/cloud");
    return cloud["remote"]["phase"] == "connected";
  })) << cloud.dump();
  const std::uint16_t remote_port = cloud["remote"]["port"];
  ASSERT_NE(remote_port, 0);
  const std::string remote_host = "127.0.0.1:" + std::to_string(remote_port);
  EXPECT_EQ(cloud["remote"]["host"], remote_host);

  // The remote listener answers with the HSTS line right after the status line, and refuses a sign-up.
  auto health = test::send_raw(remote_port, test::build_request(remote_port, "GET", "/api/health"));
  EXPECT_EQ(health.status, "200 OK");
  ASSERT_FALSE(health.headers.empty());
  EXPECT_EQ(health.headers[0].first, "Strict-Transport-Security");
  auto signup = test::send_raw(remote_port, test::build_request(remote_port, "POST", "/api/cloud/register",
                                                                {{"Origin", "https://" + remote_host}}, "email=x"));
  EXPECT_EQ(signup.status, "403 Forbidden");
  EXPECT_NE(signup.body.find("這項設定只能在內網操作"), std::string::npos) << signup.body;

  // A branch at the head office, and a branch PC that pairs with the text the head office shows.
  auto created = hq->post("/api/branches/create", "name=" + url_encode("台中店"));
  ASSERT_EQ(created.status, "200 OK") << created.body;
  const auto made = nlohmann::json::parse(created.body);
  const std::string code = made.value("code", "");
  ASSERT_EQ(code.size(), 9u) << created.body;
  EXPECT_EQ(made.value("pair", ""), remote_host + "/" + code);
  Site branch("vorn_access", {});
  branch.sign_in();
  auto paired = branch.post("/api/branch-host/pair", "text=" + url_encode("http://" + remote_host + "/" + code));
  ASSERT_EQ(paired.status, "200 OK") << paired.body;
  EXPECT_NE(paired.body.find("已和總公司配對為「台中店」"), std::string::npos);
  nlohmann::json host;
  ASSERT_TRUE(within(5, [&] {
    host = branch.json("/api/branch-host");
    return host["phase"] == "connected";
  })) << host.dump();
  EXPECT_EQ(host["hq"], "http://" + remote_host);

  // An event on the branch's controller is collected at the head office through the link.
  sim.sim().with_station(1, [](sim::Station& st) {
    sim::SimEvent e;
    e.user_no = 7;
    e.card = 1234567;
    e.minute = 5;
    st.record_event(e);
  });
  auto collected = [&] {
    auto db = core::open_database(hq->db());
    if (!db) return false;
    auto n = db->query_int("SELECT COUNT(*) FROM access_events WHERE user_no=7");
    return n && *n && **n == 1;
  };
  EXPECT_TRUE(within(30, collected));

  // Unpairing at the head office: the branch's next attempt is refused.
  auto unpaired = hq->post("/api/branches/unpair", "id=" + std::to_string(made.value("id", 0)));
  ASSERT_EQ(unpaired.status, "200 OK") << unpaired.body;
  EXPECT_TRUE(within(10, [&] {
    host = branch.json("/api/branch-host");
    return host["phase"] == "refused";
  })) << host.dump();
  EXPECT_NE(host["detail"].get<std::string>().find("總公司不接受這台"), std::string::npos);
  platform::unset_environment_variable("VORN_ACCESS_CLOUD_URL");
}

}  // namespace
}  // namespace vorn::remote_test
