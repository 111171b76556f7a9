// The request pipeline over real loopback sockets: each case is one request as bytes and the exact reply.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>

#include "test_server.h"
#include "web/pipeline.h"
#include "web/public_routes.h"
#include "web/reply.h"
#include "web/router.h"
#include "platform/environment.h"

namespace vorn::web::test {
namespace {

using Headers = std::vector<std::pair<std::string, std::string>>;

// One row of a request table: how to build the bytes and what must come back. The request is a
// function because the port and origin are known only from the running server. `status` includes
// the reason phrase, and `body_contains` comes last so that rows wanting an exact body can leave
// it out.
struct Case {
  const char* name;
  std::function<std::string(TestServer&)> request;
  std::string status;
  std::string content_type;
  std::string body;  // exact, unless body_contains
  bool body_contains = false;
};

// Expected bodies come from json_ok_msg, so the rows pin the flag and the message, not that
// helper's formatting.
std::string json(bool ok, const char* msg) { return json_ok_msg(ok, msg); }

// A request line of exactly n bytes, line feed included.
std::string request_line_of(std::size_t n) {
  // The fixed parts take 7 and 11 bytes, so n = 8192 gives 8174 letters of padding. n must be at
  // least 18, or the unsigned subtraction wraps.
  std::string head = "GET /x?";
  std::string tail = " HTTP/1.1\r\n";
  return head + std::string(n - head.size() - tail.size(), 'a') + tail;
}

// Header lines totalling exactly n bytes (line ends included), the Host line among them.
std::string headers_of(std::uint16_t port, std::size_t n) {
  // The Host line counts towards n, so its length, which varies with the digits of the port, is
  // taken off first. n must not be smaller than that line, or `left` wraps.
  std::string host = "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
  std::string out = host;
  std::size_t left = n - host.size();
  while (left > 0) {
    // 8000 keeps each line under the 8192-byte line limit, so only the total can trip. With a
    // five-digit port the Host line is 23 bytes, and n = 16384 is filled by lines of 8000, 8000
    // and 361 bytes.
    std::size_t line = std::min<std::size_t>(left, 8000);
    if (left - line > 0 && left - line < 8) line -= 8;  // keep every line long enough for "X-F: v\r\n"
    // The output length grows with each line, which makes every name different. Repeated names
    // could be refused as duplicate headers before the size limit is tested.
    std::string name = "X-F" + std::to_string(out.size()) + ": ";
    // The 2 is for the line end, so name, padding and line end add up to exactly `line` bytes.
    out += name + std::string(line - name.size() - 2, 'v') + "\r\n";
    left -= line;
  }
  return out;
}

// gtest builds a new fixture for each test, so every test has its own server, with an admin
// account already present. Limits and environment variables live outside the server and are reset
// around each test.
class PipelineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Tests start from default-constructed limits, whatever an earlier test in the same process
    // has set.
    set_pipeline_limits({});
    server.add_admin();
  }
  void TearDown() override {
    // The environment outlives the fixture. A leftover proxy or public host setting could change
    // how the next test's Host and Origin are judged.
    platform::unset_environment_variable("VORN_ACCESS_TRUSTED_PROXY");
    platform::unset_environment_variable("VORN_ACCESS_PUBLIC_HOST");
    platform::unset_environment_variable("COMPUTERNAME");
  }
  // Sends the rows in order to the same server, so side effects such as audit rows add up across a
  // table. The checks are EXPECT, not ASSERT: a failing row is reported under its name and the
  // later rows still run.
  void run_cases(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      auto r = server.send(c.request(server));
      EXPECT_EQ(r.status, c.status);
      // A missing header becomes "(none)", which shows up as a plain mismatch instead of reading
      // an empty optional.
      EXPECT_EQ(r.header("Content-Type").value_or("(none)"), c.content_type);
      if (c.body_contains) {
        EXPECT_NE(r.body.find(c.body), std::string::npos) << r.body;
      } else {
        EXPECT_EQ(r.body, c.body);
      }
    }
  }
  TestServer server;
};

// Limits are tested in pairs, the largest accepted size and one byte more. A row that must pass a
// limit expects the answer of a later step, such as 401 from the session check. Lengths that are
// negative or not a number get the same 413 as lengths that are too big, while "+5" is read as 5.
// The long header line is 8 + 8190 + 2 = 8200 bytes.
TEST_F(PipelineTest, HeadLimitsAndBodyCaps) {
  const std::string unauthorized = json(false, "請先登入");
  run_cases({
      {"request line of 8192 bytes is read",
       [](TestServer& s) { return request_line_of(8192) + "Host: 127.0.0.1:" + std::to_string(s.port()) + "\r\n\r\n"; },
       "401 Unauthorized", "application/json", unauthorized},
      {"request line of 8193 bytes", [](TestServer&) { return request_line_of(8193) + "\r\n"; }, "400 Bad Request",
       "text/plain", "Invalid request"},
      {"request line without line feed", [](TestServer&) { return std::string("GET /api/health HTTP/1.1"); },
       "400 Bad Request", "text/plain", "Invalid request"},
      {"empty request", [](TestServer&) { return std::string(); }, "400 Bad Request", "text/plain", "Invalid request"},
      {"header lines of 16384 bytes pass",
       [](TestServer& s) { return "GET /api/health HTTP/1.1\r\n" + headers_of(s.port(), 16384) + "\r\n"; }, "200 OK",
       "application/json", "\"ok\":true", true},
      {"header lines of 16385 bytes",
       [](TestServer& s) { return "GET /api/health HTTP/1.1\r\n" + headers_of(s.port(), 16385) + "\r\n"; },
       "431 Request Header Fields Too Large", "text/plain", "Headers too large"},
      {"header line over 8192 bytes",
       [](TestServer& s) { return s.request("GET", "/api/health", {{"X-Long", std::string(8190, 'v')}}); },
       "431 Request Header Fields Too Large", "text/plain", "Headers too large"},
      {"header line without line feed",
       [](TestServer& s) { return "GET /api/health HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(s.port()); },
       "431 Request Header Fields Too Large", "text/plain", "Headers too large"},
      {"header line without colon",
       [](TestServer& s) { return "GET /api/health HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(s.port()) + "\r\nBad header\r\n\r\n"; },
       "400 Bad Request", "text/plain", "Invalid header"},
      {"Cookie and cookie", [](TestServer& s) { return s.request("GET", "/api/health", {{"Cookie", "a=1"}, {"cookie", "b=2"}}); },
       "400 Bad Request", "text/plain", "Duplicate header"},
      {"transfer encoding", [](TestServer& s) { return s.request("POST", "/api/x", {{"Transfer-Encoding", "chunked"}}); },
       "400 Bad Request", "text/plain", "Unsupported transfer encoding"},
      {"Content-Length 5x", [](TestServer& s) { return s.request("GET", "/api/health", {{"Content-Length", "5x"}}); },
       "413 Content Too Large", "text/plain", "Body too large"},
      {"Content-Length -1", [](TestServer& s) { return s.request("GET", "/api/health", {{"Content-Length", "-1"}}); },
       "413 Content Too Large", "text/plain", "Body too large"},
      {"Content-Length +5 reads five bytes",
       [](TestServer& s) { return s.request("GET", "/api/health", {{"Content-Length", "+5"}}) + "abcde"; }, "200 OK",
       "application/json", "\"ok\":true", true},
      {"body of 65536 bytes to an ordinary route",
       [](TestServer& s) {
         // The full 65536 bytes are sent here. The oversized rows only declare a length and send
         // no body, so their 413 must come from the header alone.
         return s.request("POST", "/api/x", {{"Origin", s.origin()}}, std::string(65536, 'b'));
       },
       "401 Unauthorized", "application/json", unauthorized},
      {"body of 65537 bytes to an ordinary route",
       [](TestServer& s) { return s.request("POST", "/api/x", {{"Origin", s.origin()}, {"Content-Length", "65537"}}); },
       "413 Content Too Large", "text/plain", "Body too large"},
      {"bulk cap compares the whole target",
       [](TestServer& s) {
         // The query makes this target differ from the bulk route's path, so the ordinary cap of
         // 65536 applies and 65537 is one byte too many.
         return s.request("POST", "/api/legacy/backups/import?x=1", {{"Origin", s.origin()}, {"Content-Length", "65537"}});
       },
       "413 Content Too Large", "text/plain", "Body too large"},
      {"above the 1 MiB cap",
       [](TestServer& s) { return s.request("POST", "/api/jobs/create", {{"Origin", s.origin()}, {"Content-Length", "1048577"}}); },
       "413 Content Too Large", "text/plain", "Body too large"},
  });
}

// The rows show the order of the checks: Host first, then Origin for a POST, then the session. A
// request that passes the first two without a cookie ends in 401, unless a public route answers
// it. A localhost Host with the right port is accepted, but the same name as a POST's Origin is
// refused.
TEST_F(PipelineTest, HostOriginAndPublicRoutes) {
  // Host and Origin refusals are both 403, so only the message tells which check answered.
  const std::string host_refused = json(false, "Host 不受信任");
  const std::string origin_refused = json(false, "請從本機管理頁面重新操作");
  const std::string unauthorized = json(false, "請先登入");
  auto port = [](TestServer& s) { return std::to_string(s.port()); };
  // The set-up row relies on the admin added in SetUp: with an account present, first set-up is
  // refused. The health route is compared with its query included, so "/api/health?x=1" is no
  // longer public and falls through to the session check.
  run_cases({
      {"untrusted Host", [](TestServer& s) { return s.request("GET", "/api/health", {{"Host", "evil.example:" + std::to_string(s.port())}}); },
       "403 Forbidden", "application/json", host_refused},
      {"no Host", [](TestServer&) { return std::string("GET /api/health HTTP/1.1\r\n\r\n"); }, "403 Forbidden",
       "application/json", host_refused},
      {"localhost Host", [port](TestServer& s) { return s.request("GET", "/api/health", {{"Host", "localhost:" + port(s)}}); },
       "200 OK", "application/json", "\"ok\":true", true},
      {"[::1] Host", [port](TestServer& s) { return s.request("GET", "/api/health", {{"Host", "[::1]:" + port(s)}}); },
       "200 OK", "application/json", "\"ok\":true", true},
      {"Host with another port", [](TestServer& s) { return s.request("GET", "/api/health", {{"Host", "127.0.0.1:1"}}); },
       "403 Forbidden", "application/json", host_refused},
      {"forwarding header from a peer that is no proxy",
       [](TestServer& s) { return s.request("GET", "/api/health", {{"X-Forwarded-For", "10.0.0.1"}}); }, "403 Forbidden",
       "application/json", host_refused},
      {"tray route behind a forwarding header",
       [](TestServer& s) { return s.request("GET", "/api/tray/status", {{"X-Forwarded-For", "10.0.0.1"}}); },
       "403 Forbidden", "application/json", host_refused},
      {"POST with the page's own origin", [](TestServer& s) { return s.request("POST", "/api/x", {{"Origin", s.origin()}}); },
       "401 Unauthorized", "application/json", unauthorized},
      {"POST from another origin",
       [port](TestServer& s) { return s.request("POST", "/api/x", {{"Origin", "http://localhost:" + port(s)}}); },
       "403 Forbidden", "application/json", origin_refused},
      {"POST without origin", [](TestServer& s) { return s.request("POST", "/api/x"); }, "403 Forbidden",
       "application/json", origin_refused},
      {"POST marked cross-site",
       [](TestServer& s) { return s.request("POST", "/api/x", {{"Origin", s.origin()}, {"Sec-Fetch-Site", "cross-site"}}); },
       "403 Forbidden", "application/json", origin_refused},
      {"tray POST without origin", [](TestServer& s) { return s.request("POST", "/api/tray/prepare-close"); },
       "403 Forbidden", "application/json", origin_refused},
      {"health", [](TestServer& s) { return s.request("GET", "/api/health"); }, "200 OK", "application/json",
       "{\"ok\":true,\"requires_setup\":false,\"remote\":false,\"reset\":false,\"mode\":\"continuous\",\"version\":\"0.2.157\"}"},
      {"health with a query is no health route", [](TestServer& s) { return s.request("GET", "/api/health?x=1"); },
       "401 Unauthorized", "application/json", unauthorized},
      {"HEAD / without session", [](TestServer& s) { return s.request("HEAD", "/"); }, "200 OK",
       "text/html; charset=utf-8", "登入", true},
      {"GET / without session", [](TestServer& s) { return s.request("GET", "/"); }, "200 OK",
       "text/html; charset=utf-8", "登入", true},
      {"OPTIONS without session", [](TestServer& s) { return s.request("OPTIONS", "/api/devices"); },
       "401 Unauthorized", "application/json", unauthorized},
      {"login-code on the local listener",
       [](TestServer& s) { return s.request("POST", "/api/auth/login-code", {{"Origin", s.origin()}}); }, "404 Not Found",
       "application/json", json(false, "沒有這個功能")},
      {"support ticket on the local listener",
       [](TestServer& s) { return s.request("POST", "/api/auth/support", {{"Origin", s.origin()}}); }, "403 Forbidden",
       "text/plain", "請從中央後台開啟遠端協助"},
      {"first set-up once an account exists",
       [](TestServer& s) { return s.request("POST", "/api/auth/setup", {{"Origin", s.origin()}}); }, "403 Forbidden",
       "application/json", json(false, "首次設定僅限本機且只能建立一次")},
  });
}

// The health route with a registration check of its own, as the program's table composes it with the cloud link
// record: the check is asked about the request's database.
std::string g_checked_path;
// A table row names a free function, which cannot carry test state, so the path handed to the
// check leaves through a global. The check returns true, which appears as "reset":true in the
// reply.
Result<std::optional<HttpReply>> registered_health(RouteCall& call) {
  return handle_health(call, [](const std::string& db_path) {
    g_checked_path = db_path;
    return true;
  });
}
// The before_session stage lets the route answer without a cookie. At namespace scope the array
// outlives every server that uses it, so it stays valid even if the table is kept by reference.
constexpr Route kRegisteredHealth[] = {
    {RouteStage::before_session, "GET", RouteMatch::raw_target, "/api/health", registered_health}};

TEST_F(PipelineTest, HealthReportsSetupAndTheRegistrationItIsHanded) {
  // This overrides the admin that SetUp added, and the reply changes to "requires_setup":true.
  server.accounts().needs_first_admin = true;
  // The server's own table knows of no cloud service.
  EXPECT_EQ(server.send(server.request("GET", "/api/health")).body,
            "{\"ok\":true,\"requires_setup\":true,\"remote\":false,\"reset\":false,\"mode\":\"continuous\",\"version\":\"0.2.157\"}");
  // The table is swapped between two identical requests to one server, so the change of "reset"
  // from false to true comes from the new check alone.
  install_route_table(kRegisteredHealth);
  auto r = server.send(server.request("GET", "/api/health"));
  // The check must be asked about the database of the server that took the request, not about some
  // default path.
  EXPECT_EQ(g_checked_path, server.db_path());
  EXPECT_EQ(r.body,
            "{\"ok\":true,\"requires_setup\":true,\"remote\":false,\"reset\":true,\"mode\":\"continuous\",\"version\":\"0.2.157\"}");
  // The fixed headers, in their order, and nothing else.
  EXPECT_EQ(r.header_names(),
            (std::vector<std::string>{"Content-Type", "Content-Length", "Connection", "Cache-Control",
                                      "X-Content-Type-Options", "X-Frame-Options", "Referrer-Policy",
                                      "Content-Security-Policy-Report-Only"}));
  // The length is counted in bytes, as size() does. For text outside ASCII that is more than the
  // number of characters.
  EXPECT_EQ(r.header("Content-Length"), std::to_string(r.body.size()));
  EXPECT_EQ(r.header("Connection"), "close");
  EXPECT_EQ(r.header("Cache-Control"), "no-store");
}

// Sends requests from an admin, an employee and a support session, then compares the whole audit
// table. Because the comparison is exact, it also proves which requests leave no row: the wrong
// CSRF token, plain admin reads, OPTIONS and the support session's look at its own account.
TEST_F(PipelineTest, SignedInGatesAndAudit) {
  WebSession employee;
  employee.username = "emp";
  employee.role = "viewer";
  employee.csrf = "csrf-emp";
  // The person number together with the empty permission list puts this session under the
  // self-service gate.
  employee.person_user_no = 7;
  employee.id = 2;
  server.add_session("emp", employee);
  WebSession support = employee;
  // The copy would otherwise still count as an employee. The support sessions in these tests share
  // a negative id, while their roles and permissions differ.
  support.person_user_no.reset();
  support.id = -5;
  support.csrf = "csrf-support";
  support.permissions = {"system"};
  server.add_session("support", support);
  // Stored without a query, yet the request for "/api/denied?q=1" must hit it: the gate looks at
  // the path alone.
  server.accounts().denied_paths.insert("/api/denied");
  server.set_setting("self_service_leave", "0");

  auto admin = [](TestServer& s, const char* method, const char* target) {
    // The comparison goes through string_view because `method` is a char pointer, and == on two
    // pointers would compare addresses. Only a POST asks signed_in for its write variant.
    return s.request(method, target, s.signed_in("admin", std::string_view(method) == "POST"));
  };
  run_cases({
      {"wrong CSRF token",
       [](TestServer& s) {
         // Cookie and Origin are both right, so the token is the only thing left that can cause
         // the refusal.
         return s.request("POST", "/api/x", {{"Cookie", "vorn_access_session=admin"}, {"Origin", s.origin()}, {"X-CSRF-Token", "nope"}});
       },
       "403 Forbidden", "application/json", json(false, "驗證已失效，請重新整理頁面")},
      {"route gate refuses", [admin](TestServer& s) { return admin(s, "GET", "/api/denied?q=1"); }, "403 Forbidden",
       "application/json", json(false, "需要管理者權限")},
      {"no route for a POST", [admin](TestServer& s) { return admin(s, "POST", "/api/nonexistent"); }, "404 Not Found",
       "text/plain; charset=utf-8", "not found"},
      {"no route for a GET", [admin](TestServer& s) { return admin(s, "GET", "/api/nonexistent"); }, "404 Not Found",
       "text/plain; charset=utf-8", "not found"},
      {"OPTIONS with a session", [admin](TestServer& s) { return admin(s, "OPTIONS", "/api/nonexistent"); },
       "404 Not Found", "text/plain; charset=utf-8", "not found"},
      {"employee's switched-off self-service route",
       [](TestServer& s) { return s.request("POST", "/api/attendance/leave/create", s.signed_in("emp", true)); },
       "403 Forbidden", "application/json", json(false, "員工自助的「請假」目前未開放，請洽管理者")},
      {"support session reading", [](TestServer& s) { return s.request("GET", "/api/overview", s.signed_in("support", false)); },
       "404 Not Found", "text/plain; charset=utf-8", "not found"},
      {"support session's own account", [](TestServer& s) { return s.request("GET", "/api/auth/me", s.signed_in("support", false)); },
       "404 Not Found", "text/plain; charset=utf-8", "not found"},
      {"a signed-in route", [admin](TestServer& s) { return admin(s, "GET", "/api/local-port"); }, "200 OK",
       "application/json", "\"ok\":true", true},
  });
  std::vector<std::string> rows;
  // A row without an actor would print as 0, which matches none of the expected rows.
  for (const AuditRow& r : server.audit_rows())
    rows.push_back(std::to_string(r.actor.value_or(0)) + " " + r.action + " " + r.target + " " + r.outcome);
  // The POST to an unknown route leaves two rows: "started" before the look-up and "not_completed"
  // from the "not found" reply. The employee's refused leave request has only "started", so the
  // self-service gate answers after the first row is written and no result row follows. Targets
  // are stored without their query.
  EXPECT_EQ(rows, (std::vector<std::string>{
                      "1 permission_denied /api/denied denied",
                      "1 request /api/nonexistent started",
                      "1 result /api/nonexistent not_completed",
                      "2 request /api/attendance/leave/create started",
                      "-5 support_request /api/overview started",
                  }));
}

// Even the admin is refused, so the gate does not depend on permissions. Only the attendance
// switch is stored; payroll is refused because it needs attendance. The 404 for
// "/api/attendance-foo" shows that the request passed the gate and simply found no route.
TEST_F(PipelineTest, ModuleGateRefusesSwitchedOffFeatures) {
  server.set_setting("module_attendance", "off");
  // Returns a request builder for the target. It captures only the pointer, which is fine for
  // string literals but would dangle for a temporary string's c_str().
  auto get = [](const char* target) {
    return [target](TestServer& s) { return s.request("GET", target, s.signed_in("admin", false)); };
  };
  const std::string attendance_off = json(false, "考勤功能未啟用；請到「設定 → 使用情境與功能」開啟");
  run_cases({
      {"attendance route", get("/api/attendance/day"), "403 Forbidden", "application/json", attendance_off},
      {"attendance root", get("/api/attendance"), "403 Forbidden", "application/json", attendance_off},
      {"no prefix match", get("/api/attendance-foo"), "404 Not Found", "text/plain; charset=utf-8", "not found"},
      {"payroll follows attendance", get("/api/payroll/runs"), "403 Forbidden", "application/json",
       json(false, "薪資功能未啟用；請到「設定 → 使用情境與功能」開啟")},
  });
}

// An action that must be audited may not run when its row cannot be written. That covers an
// admin's POST and even a support session's GET, each with its own 503 message. An admin's GET
// writes no row and so still works.
TEST_F(PipelineTest, UnwritableAuditStopsEveryWriteAndSupportRequest) {
  WebSession support;
  support.id = -3;
  support.csrf = "c";
  // With the admin role, a refusal of the support session can be put down to the audit failure and
  // not to missing rights.
  support.role = "admin";
  server.add_session("support", support);
  // A trigger makes every audit insert fail, as a full or read-only disk would.
  ASSERT_TRUE(server.db().exec("CREATE TRIGGER audit_fails BEFORE INSERT ON auth_audit BEGIN SELECT RAISE(ABORT,'disk full'); END"));
  run_cases({
      {"POST of the second stage",
       [](TestServer& s) { return s.request("POST", "/api/local-port/save", s.signed_in("admin", true), "port=7444"); },
       "503 Service Unavailable", "application/json", json(false, "無法保存操作紀錄，未執行操作")},
      {"support session", [](TestServer& s) { return s.request("GET", "/api/local-port", s.signed_in("support", false)); },
       "503 Service Unavailable", "application/json", json(false, "無法保存協助操作紀錄")},
      {"GET of the second stage", [](TestServer& s) { return s.request("GET", "/api/local-port", s.signed_in("admin", false)); },
       "200 OK", "application/json", "\"ok\":true", true},
  });
}

TEST_F(PipelineTest, DatabaseFailuresCloseOrRefuse) {
  // The look-up itself fails here, which differs from finding no session: that would be answered
  // with 401.
  server.accounts().session_lookup_fails = true;
  auto r = server.send(server.request("GET", "/api/x", server.signed_in("admin", false)));
  EXPECT_TRUE(r.empty()) << r.raw;  // a failed session look-up ends the request without a reply
}

TEST_F(PipelineTest, TrustedProxyViewUsesThePublicHost) {
  platform::set_environment_variable("VORN_ACCESS_TRUSTED_PROXY", "127.0.0.1");
  // The spaces and capitals are deliberate: the value must still match "access.example.com" after
  // trimming and without regard to case.
  platform::set_environment_variable("VORN_ACCESS_PUBLIC_HOST", " Access.Example.com ");
  Headers proxied{{"Host", "access.example.com"},
                  {"X-Forwarded-Proto", "https"},
                  {"X-Forwarded-Host", "ACCESS.example.com"},
                  {"X-Forwarded-For", "203.0.113.9"}};
  Headers post = proxied;
  // Behind the proxy the origin has to be https with the public host, not the server's loopback
  // origin. The 401 shows that the origin check was passed.
  post.emplace_back("Origin", "https://access.example.com");
  Headers two_hops = proxied;
  // Index 3 is X-Forwarded-For, so this depends on the order of the list above. Two addresses make
  // the whole request untrusted; neither of them is picked.
  two_hops[3].second = "203.0.113.9, 10.0.0.1";
  run_cases({
      {"forwarded request", [proxied](TestServer& s) { return s.request("GET", "/api/health", proxied); }, "200 OK",
       "application/json", "\"ok\":true", true},
      {"forwarded POST with the public origin", [post](TestServer& s) { return s.request("POST", "/api/x", post); },
       "401 Unauthorized", "application/json", json(false, "請先登入")},
      {"two forwarded-for addresses", [two_hops](TestServer& s) { return s.request("GET", "/api/health", two_hops); },
       "403 Forbidden", "application/json", json(false, "Host 不受信任")},
  });
  // The same server must see the change on its next request, so the variable cannot be read once
  // at start-up. With the proxy set but no public host, the same forwarded headers are refused.
  platform::unset_environment_variable("VORN_ACCESS_PUBLIC_HOST");
  run_cases({
      {"only the proxy variable set", [proxied](TestServer& s) { return s.request("GET", "/api/health", proxied); },
       "403 Forbidden", "application/json", json(false, "Host 不受信任")},
  });
}

TEST(ResultAuditOutcome, ChoosesFromTheReplyBody) {
  struct Row {
    const char* body;
    const char* outcome;
  };
  // The last row is not valid JSON and still gives "ok", so the body is searched as text and not
  // parsed. An outer false is not overruled by a nested true, "confirmed":false turns a success
  // into "sent_unconfirmed", and a body without "ok" counts as "not_completed".
  for (const Row& r : std::initializer_list<Row>{
           {R"({"ok":true,"msg":"x"})", "ok"},
           {R"({"ok":false,"msg":"x"})", "not_completed"},
           {R"({"ok":true,"confirmed":false})", "sent_unconfirmed"},
           {R"({"ok":false,"items":[{"ok":true}]})", "not_completed"},
           {R"({"rows":[]})", "not_completed"},
           {"not found", "not_completed"},
           {R"([{"ok":true}])", "ok"},
           {R"(x "ok":true)", "ok"},
       }) {
    EXPECT_EQ(result_audit_outcome(r.body), r.outcome) << r.body;
  }
}

}  // namespace
}  // namespace vorn::web::test
