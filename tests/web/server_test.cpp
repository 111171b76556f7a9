// The accept loop, the connection slots, the port change and the deadlines, over real loopback sockets.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "core/settings.h"
#include "test_server.h"
#include "web/local_http.h"
#include "web/pipeline.h"
#include "web/reply.h"
#include "web/server.h"

namespace vorn::web::test {
namespace {

using vorn::test::RawClient;

std::int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Sixty-four connections that send nothing, each holding its slot for the long read time-outs set here.
std::vector<std::unique_ptr<RawClient>> hold_every_slot(TestServer& server) {
  std::vector<std::unique_ptr<RawClient>> held;
  EXPECT_TRUE(eventually([] { return active_connections() == 0; }));
  for (int i = 0; i < 64; ++i) held.push_back(std::make_unique<RawClient>(server.port()));
  EXPECT_TRUE(eventually([] { return active_connections() == 64; }));
  return held;
}

PipelineLimits patient_limits() {
  PipelineLimits limits;
  limits.io_timeout_ms = 30000;
  limits.head_deadline_ms = 30000;
  return limits;
}

TEST(ConnectionSlots, TheSixtyFifthConnectionGetsTheBusyReply) {
  set_pipeline_limits(patient_limits());
  TestServer server;
  std::vector<std::unique_ptr<RawClient>> held = hold_every_slot(server);

  RawClient extra(server.port());
  auto r = extra.read_response(5000);
  EXPECT_EQ(r.status, "503 Service Unavailable");
  EXPECT_EQ(r.body, "{\"ok\":false,\"msg\":\"目前連線較忙，請稍後重試\"}");
  EXPECT_EQ(r.header_names(),
            (std::vector<std::string>{"Content-Type", "Content-Length", "Connection", "Cache-Control",
                                      "X-Content-Type-Options", "X-Frame-Options", "Referrer-Policy",
                                      "Content-Security-Policy-Report-Only", "Retry-After"}));
  EXPECT_EQ(r.header("Content-Type"), "application/json");
  EXPECT_EQ(r.header("Retry-After"), "2");
  EXPECT_EQ(active_connections(), 64u);

  // Peers that vanish give their slots back.
  held.clear();
  EXPECT_TRUE(eventually([] { return active_connections() == 0; }));
  set_pipeline_limits({});
  EXPECT_EQ(server.send(server.request("GET", "/api/health")).status, "200 OK");
}

// A client that is still sending its request when the busy reply comes (a body on its way) can send the rest and
// read the reply: the server ends its side and reads on for a moment before it closes, rather than closing on bytes
// it never read, which resets the connection under the client.
TEST(ConnectionSlots, TheBusyReplyReachesAClientStillSendingItsRequest) {
  set_pipeline_limits(patient_limits());
  TestServer server;
  std::vector<std::unique_ptr<RawClient>> held = hold_every_slot(server);

  RawClient extra(server.port());
  ASSERT_TRUE(extra.send(server.request("POST", "/api/x", {{"Origin", server.origin()}, {"Content-Length", "65536"}})));
  ASSERT_TRUE(extra.wait_closed(5000));  // the server has sent the whole reply
  const std::string chunk(1024, 'x');
  int sent = 0;
  while (sent < 64 && extra.send(chunk)) ++sent;
  EXPECT_EQ(sent, 64);
  auto r = extra.read_response(5000);
  EXPECT_EQ(r.status, "503 Service Unavailable");
  EXPECT_EQ(r.body, "{\"ok\":false,\"msg\":\"目前連線較忙，請稍後重試\"}");

  held.clear();
  EXPECT_TRUE(eventually([] { return active_connections() == 0; }));
  set_pipeline_limits({});
}

TEST(ConnectionSlots, TakingAndReleasingNeverPassesSixtyFour) {
  ASSERT_TRUE(eventually([] { return active_connections() == 0; }));
  std::atomic<int> taken{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 20; ++i)
        if (try_enter_connection()) taken.fetch_add(1);
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(taken.load(), 64);
  EXPECT_EQ(active_connections(), 64u);
  for (int i = 0; i < 64; ++i) leave_connection();
  EXPECT_EQ(active_connections(), 0u);
}

TEST(Deadlines, ASlowDripPeerIsCutAtTheHeadDeadline) {
  PipelineLimits limits;
  limits.head_deadline_ms = 300;
  set_pipeline_limits(limits);
  TestServer server;
  RawClient c(server.port());
  ASSERT_TRUE(c.send("GET /api/health HTTP/1.1\r\n"));
  std::int64_t start = now_ms();
  bool closed = false;
  // Each header line arrives well inside the 5-second read time-out, yet the head as a whole takes too long.
  for (int i = 0; !closed && now_ms() - start < 4000; ++i) {
    c.send("X-Drip-" + std::to_string(i) + ": 1\r\n");
    closed = c.wait_closed(50);
  }
  EXPECT_TRUE(closed);
  EXPECT_LT(now_ms() - start, 2000);
  EXPECT_TRUE(c.read_response(100).empty());
  set_pipeline_limits({});
}

TEST(Deadlines, ASlowBodyIsCutAtTheBodyDeadline) {
  PipelineLimits limits;
  limits.body_deadline_base_ms = 300;
  set_pipeline_limits(limits);
  TestServer server;
  RawClient c(server.port());
  ASSERT_TRUE(c.send(server.request("POST", "/api/x", {{"Origin", server.origin()}, {"Content-Length", "1000"}})));
  std::int64_t start = now_ms();
  bool closed = false;
  while (!closed && now_ms() - start < 4000) {
    c.send("b");
    closed = c.wait_closed(50);
  }
  EXPECT_TRUE(closed);
  EXPECT_LT(now_ms() - start, 2000);
  set_pipeline_limits({});
}

TEST(BulkBodies, AHugeLengthWithoutSessionIsRefusedBeforeAnyBodyIsRead) {
  set_pipeline_limits({});
  TestServer server;
  server.add_admin();
  // 128 MiB announced, nothing sent: the refusal comes at once, so the server neither waited for nor took in
  // the body.
  RawClient c(server.port());
  c.send(server.request("POST", "/api/legacy/backups/import",
                        {{"Origin", server.origin()}, {"Content-Length", "134217728"}}));
  auto r = c.read_response(3000);
  EXPECT_EQ(r.status, "401 Unauthorized");
  EXPECT_EQ(r.body, json_ok_msg(false, "請先登入"));

  // The same refusals as for any request come first: a foreign Host or Origin.
  r = server.send(server.request("POST", "/api/legacy/folder/apply",
                                 {{"Origin", "http://evil.example"}, {"Content-Length", "134217728"}}));
  EXPECT_EQ(r.body, json_ok_msg(false, "請從本機管理頁面重新操作"));

  // A signed-in caller who stops sending half-way only loses its own connection.
  RawClient partial(server.port());
  auto headers = server.signed_in("admin", true);
  headers.emplace_back("Content-Length", "134217728");
  partial.send(server.request("POST", "/api/legacy/backups/import", headers) + std::string(100000, 'x'));
  partial.shutdown_send();
  EXPECT_TRUE(partial.read_response(5000).empty());
  EXPECT_EQ(server.send(server.request("GET", "/api/health")).status, "200 OK");
}

class LocalPortTest : public ::testing::Test {
 protected:
  void SetUp() override {
    set_pipeline_limits({});
    testing::reset_local_listener_state();
    // An empty range sends the start-up search straight to a system-chosen port.
    set_local_port_policy({1, 0, 5, 500});
    server.add_admin();
  }
  void TearDown() override {
    set_local_port_policy({});
    testing::reset_local_listener_state();
  }
  // Binds the local listener as start-up does and serves it; gives its port.
  std::uint16_t start_local_listener() {
    auto db = server.db();
    auto listener = bind_local_http(db, server.db_path(), std::nullopt);
    EXPECT_TRUE(listener.has_value());
    std::uint16_t port = listener->local_address()->port;
    EXPECT_TRUE(start_accept_thread(std::move(*listener), server.db_path(), listener_generation()));
    return port;
  }
  vorn::test::HttpResponse save(std::uint16_t port, const std::string& body) {
    auto headers = server.signed_in("admin", true);
    headers[1].second = "http://127.0.0.1:" + std::to_string(port);
    headers.emplace_back("Content-Type", "application/x-www-form-urlencoded");
    return vorn::test::send_raw(port, vorn::test::build_request(port, "POST", "/api/local-port/save", headers, body));
  }
  TestServer server;
};

TEST_F(LocalPortTest, APortChangeRebindsAndRetiresTheOldLoop) {
  std::uint16_t old_port = start_local_listener();
  std::uint16_t new_port = vorn::test::free_port();
  auto r = save(old_port, "port=" + std::to_string(new_port));
  EXPECT_EQ(r.status, "200 OK");
  EXPECT_EQ(r.body, fmt::format("{{\"msg\":\"管理頁已改到連接埠 {}\",\"ok\":true,\"port\":{},\"url\":\"http://127.0.0.1:{}/\"}}",
                                new_port, new_port, new_port));

  auto db = server.db();
  EXPECT_EQ(core::get_setting(db, "local_http_port").value(), std::to_string(new_port));
  EXPECT_EQ(core::get_setting(db, "local_http_port_notice").value(), "");
  std::string runtime = read_file(std::filesystem::path(server.db_path()).parent_path() / "runtime.json");
  EXPECT_NE(runtime.find(fmt::format("\"port\":{},\"url\":\"http://127.0.0.1:{}/\"", new_port, new_port)),
            std::string::npos)
      << runtime;

  // The old address answers nothing any more; the new one serves.
  auto old_reply = vorn::test::send_raw(old_port, vorn::test::build_request(old_port, "GET", "/api/health"), 2000);
  EXPECT_TRUE(old_reply.empty()) << old_reply.raw;
  EXPECT_EQ(vorn::test::send_raw(new_port, vorn::test::build_request(new_port, "GET", "/api/health")).status, "200 OK");

  auto rows = server.audit_rows();
  ASSERT_GE(rows.size(), 1u);
  bool found = false;
  for (const auto& row : rows)
    found = found || (row.action == "local_port_save" && row.target == fmt::format("port={}->{}", old_port, new_port));
  EXPECT_TRUE(found);
}

TEST_F(LocalPortTest, SaveRefusesBadPortsAndKeepsTheListener) {
  std::uint16_t port = start_local_listener();
  server.set_setting("lan_https_port", "8443");
  struct Row {
    std::string body;
    std::string msg;
  };
  for (const Row& row : std::vector<Row>{
           {"port=70000", "請輸入 1024～65535 的連接埠"},
           {"port=abc", "請輸入 1024～65535 的連接埠"},
           {"port=", "請輸入 1024～65535 的連接埠"},
           {"x=1", "請輸入 1024～65535 的連接埠"},
           {"port=1023", "連接埠需介於 1024～65535"},
           {"port=8443", "8443 已經是內網 HTTPS 的連接埠，兩者不能相同"},
       }) {
    auto r = save(port, row.body);
    EXPECT_EQ(r.status, "400 Bad Request") << row.body;
    EXPECT_EQ(r.body, json_ok_msg(false, row.msg)) << row.body;
  }
  // Saving the port in use succeeds without rebinding; its audit row is still written.
  auto r = save(port, "port=+" + std::to_string(port));
  EXPECT_EQ(r.status, "200 OK");
  EXPECT_EQ(vorn::test::send_raw(port, vorn::test::build_request(port, "GET", "/api/health")).status, "200 OK");
  int saves = 0;
  for (const auto& row : server.audit_rows()) saves += row.action == "local_port_save";
  EXPECT_EQ(saves, 1);
}

TEST_F(LocalPortTest, AnAddressFromTheCommandLineCannotBeChanged) {
  auto db = server.db();
  auto listener = bind_local_http(db, server.db_path(), std::string("127.0.0.1:0"));
  ASSERT_TRUE(listener.has_value());
  std::uint16_t port = listener->local_address()->port;
  ASSERT_TRUE(start_accept_thread(std::move(*listener), server.db_path(), listener_generation()));
  auto r = save(port, "port=7999");
  EXPECT_EQ(r.body, json_ok_msg(false, "這次啟動時以命令列指定了位址，連接埠不能在這裡修改"));
  auto headers = server.signed_in("admin", false);
  auto get = vorn::test::send_raw(port, vorn::test::build_request(port, "GET", "/api/local-port", headers));
  EXPECT_EQ(get.body, fmt::format("{{\"default_port\":7010,\"fixed\":true,\"lan_port\":8443,\"notice\":\"\",\"ok\":true,"
                                  "\"port\":{},\"url\":\"http://127.0.0.1:{}/\"}}",
                                  port, port));
}

}  // namespace
}  // namespace vorn::web::test
