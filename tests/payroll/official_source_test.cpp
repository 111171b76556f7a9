// fetch_official_source against a loopback server: the limits it promises (total time, redirects, status, body
// size, schemes) and which of its two messages each failure gets, over plain HTTP and over HTTPS with a
// throw-away certificate.
#include "payroll/official_source.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <fmt/format.h>

#include "support/http_fixture.h"

namespace vorn::payroll {
namespace {

using namespace std::chrono_literals;
using test::FixtureReply;
using test::HttpFixture;

// Each test starts a local server whose handler maps a request target to a reply, fetches from it
// and compares the body or the exact error text. The wording matters because its opening tells
// whether the fetch failed while connecting or while reading the body. Most fetches get five
// seconds, and the stall test gets 300 ms to make the time limit itself the cause. This helper
// turns the returned bytes into a string for comparison.
std::string text_of(const std::vector<std::uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

TEST(OfficialSource, ReturnsTheBodyAfterFollowingRedirects) {
  HttpFixture server([](const std::string& target) {
    if (target == "/start") return test::redirect_to("/middle", 301);
    if (target == "/middle") return test::redirect_to("/data.json", 307);
    return test::json_body(R"([{"a":1}])");
  });
  auto body = fetch_official_source(server.base() + "/start", 5s);
  ASSERT_TRUE(body) << body.error().message;
  EXPECT_EQ(text_of(*body), R"([{"a":1}])");
  // The server's record of targets shows that each hop was requested once and in order, which the
  // body alone would not prove.
  EXPECT_EQ(server.targets(), (std::vector<std::string>{"/start", "/middle", "/data.json"}));
}

TEST(OfficialSource, EachFailureNamesItsStage) {
  // Ten redirects are followed; the eleventh is one too many.
  HttpFixture chain([](const std::string& target) {
    // The target is a number after the slash, and each reply below 20 redirects to the next one.
    // The starting number therefore sets the length of the chain: /10 takes ten redirects to reach
    // /20, and /9 takes eleven.
    const int n = std::stoi(target.substr(1));
    return n < 20 ? test::redirect_to(fmt::format("/{}", n + 1)) : test::json_body("[]");
  });
  EXPECT_TRUE(fetch_official_source(chain.base() + "/10", 5s));
  auto eleven = fetch_official_source(chain.base() + "/9", 5s);
  ASSERT_FALSE(eleven);
  EXPECT_EQ(eleven.error().message, "官方來源連線失敗：轉址超過 10 次");

  HttpFixture statuses([](const std::string& target) {
    if (target == "/missing") return test::status_only(404);
    if (target == "/bad") return test::status_only(400);
    // The remaining target, /to-file, is sent from http to a file URL, so the scheme has to be
    // checked on a redirect as well as on the first URL.
    return test::redirect_to("file:///etc/passwd");
  });
  EXPECT_EQ(fetch_official_source(statuses.base() + "/bad", 5s).error().message, "官方來源連線失敗：伺服器回覆 HTTP 400");
  EXPECT_EQ(fetch_official_source(statuses.base() + "/missing", 5s).error().message,
            "官方來源連線失敗：伺服器回覆 HTTP 404");
  // A reply is outside input: it must not make the service read a local file.
  EXPECT_EQ(fetch_official_source(statuses.base() + "/to-file", 5s).error().message,
            "官方來源連線失敗：網址或轉址不是 http 或 https，已拒絕");
  // The same refusal when the URL handed in already has the wrong scheme, with no server involved.
  EXPECT_EQ(fetch_official_source("file:///etc/passwd", 5s).error().message,
            "官方來源連線失敗：網址或轉址不是 http 或 https，已拒絕");
  EXPECT_EQ(fetch_official_source("ftp://127.0.0.1/x", 5s).error().message,
            "官方來源連線失敗：網址或轉址不是 http 或 https，已拒絕");

  // A port nobody listens on.
  const std::uint16_t closed = [] {
    HttpFixture gone([](const std::string&) { return test::status_only(200); });
    // The port is read before the server is destroyed on leaving the lambda, so the number
    // outlives the listener.
    return gone.port();
  }();
  EXPECT_EQ(fetch_official_source("http://127.0.0.1:" + std::to_string(closed) + "/x", 5s).error().message,
            "官方來源連線失敗：無法連線到主機");
}

TEST(OfficialSource, TheTotalLimitCutsAStalledServerBeforeOrDuringTheBody) {
  HttpFixture server([](const std::string& target) {
    FixtureReply r = test::json_body(std::string(1000, 'x'));
    // A target sets one stall at most: /silent holds back the whole reply, while /slow sends the
    // head and then stalls before the body.
    r.stall_before_head = target == "/silent";
    r.stall_after_head = target == "/slow";
    return r;
  });
  const auto started = std::chrono::steady_clock::now();
  auto silent = fetch_official_source(server.base() + "/silent", 300ms);
  ASSERT_FALSE(silent);
  // The limit of 300 ms appears in the message as 0.3 seconds. This stall is reported as a
  // connection failure and the one after the head as a read failure, though both ran out of the
  // same limit.
  EXPECT_EQ(silent.error().message, "官方來源連線失敗：超過 0.3 秒仍未完成");
  auto slow = fetch_official_source(server.base() + "/slow", 300ms);
  ASSERT_FALSE(slow);
  EXPECT_EQ(slow.error().message, "讀取官方來源失敗：超過 0.3 秒仍未完成");
  // Covers both fetches together: two limits of 300 ms should take about 0.6 seconds, so five
  // leaves room for a slow machine.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
}

TEST(OfficialSource, ABodyOverTwoMebibytesIsRefusedWhileReading) {
  // Both bodies are declared before the server because its handler refers to them and must not
  // outlive them. One is exactly at the limit, the other is 3 MiB.
  const std::string exact(kOfficialSourceMaxBody, 'a');
  const std::string over(3 * 1024 * 1024, 'a');
  HttpFixture server([&](const std::string& target) {
    FixtureReply r;
    r.body = target == "/exact" ? exact : over;
    r.chunked = target == "/chunked";  // no length announced: the cap holds while the body arrives
    return r;
  });
  auto fits = fetch_official_source(server.base() + "/exact", 5s);
  ASSERT_TRUE(fits) << fits.error().message;
  // The limit is inclusive: a body of exactly that size comes back whole.
  EXPECT_EQ(fits->size(), kOfficialSourceMaxBody);
  // The same 3 MiB body is sent twice, once with its length announced and once in chunks, and both
  // must end in the same message.
  for (const char* target : {"/announced", "/chunked"}) {
    auto big = fetch_official_source(server.base() + target, 5s);
    ASSERT_FALSE(big) << target;
    EXPECT_EQ(big.error().message, "讀取官方來源失敗：回覆內容超過 2 MiB") << target;
  }
}

TEST(OfficialSource, HttpsIsReachedOnlyWithTheAuthorityHandedOver) {
  HttpFixture server([](const std::string&) { return test::json_body(R"({"tls":true})"); },
                     HttpFixture::Scheme::https);
  auto untrusted = fetch_official_source(server.base() + "/x", 5s);
  ASSERT_FALSE(untrusted);
  EXPECT_EQ(untrusted.error().message, "官方來源連線失敗：伺服器憑證驗證失敗");
  // The third argument names the authority file to verify against. The same URL that was just
  // refused now succeeds, so the certificate was the only obstacle.
  auto trusted = fetch_official_source(server.base() + "/x", 5s, server.ca_file());
  ASSERT_TRUE(trusted) << trusted.error().message;
  EXPECT_EQ(text_of(*trusted), R"({"tls":true})");
  // The certificate names 127.0.0.1 only: another name for the same host is refused.
  auto other_name = fetch_official_source("https://localhost:" + std::to_string(server.port()) + "/x", 5s,
                                          server.ca_file());
  // Only the refusal is checked here, not its wording.
  EXPECT_FALSE(other_name);
}

}  // namespace
}  // namespace vorn::payroll
