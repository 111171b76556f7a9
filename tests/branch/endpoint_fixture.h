#pragma once
// The head office's link endpoint as the endpoint tests drive it: a database with the remote host published, the
// endpoint's limits at their defaults, and the requests and replies of the link's HTTP part.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <string>
#include <thread>

#include "branch/endpoint.h"
#include "branch/links.h"
#include "cloud/remote_state.h"
#include "endpoint_server.h"
#include "support/db_fixture.h"

namespace vorn::branch::testkit {

inline constexpr const char* kHost = "hq.example";

inline std::string reply_text(const std::string& status, const std::string& body) {
  return "HTTP/1.1 " + status + "\r\nContent-Type: application/json\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n" + body;
}

class BranchEndpoint : public vorn::test::DbTest {
 protected:
  void SetUp() override {
    DbTest::SetUp();
    cloud::publish_remote_host(kHost);
    testing::set_branch_endpoint_limits({});
  }
  void TearDown() override {
    testing::set_branch_endpoint_limits({});
    cloud::publish_remote_host("");
  }
  std::string link_request(const std::string& token, bool upgrade = true) {
    return std::string("GET /branch/v1/link HTTP/1.1\r\nHost: ") + kHost + "\r\nAuthorization: Bearer " + token +
           "\r\n" + (upgrade ? "Upgrade: WebSocket\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n" : "") + "\r\n";
  }
  std::string pair_request(const std::string& body, std::size_t length) {
    return std::string("POST /branch/v1/pair HTTP/1.1\r\nHost: HQ.Example\r\nContent-Length: ") +
           std::to_string(length) + "\r\n\r\n" + body;
  }
  // Pairs the branch with its code straight through the endpoint and gives the token.
  std::string pair(Endpoint& e, const std::string& code) {
    const std::string body = "{\"code\":\"" + code + "\"}";
    std::string r = e.ask(pair_request(body, body.size()));
    auto j = nlohmann::json::parse(r.substr(r.find("\r\n\r\n") + 4), nullptr, false);
    EXPECT_EQ(j["ok"], true) << r;
    return j.value("token", "");
  }
};

inline bool online(std::int64_t id) { return lock_live_links()->contains(id); }

// Waits (at most 5 s) until the link's own thread has done what the test looks at next.
template <typename Pred>
bool eventually(Pred pred) {
  for (int i = 0; i < 250 && !pred(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  return pred();
}

}  // namespace vorn::branch::testkit
