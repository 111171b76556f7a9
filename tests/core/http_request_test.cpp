// The HTTP client's other methods and its cloud-call options, against the loopback fixture: a redirect answered
// as it came when none may be followed, an error status read as a reply, and the body cap.
#include <gtest/gtest.h>

#include "core/http_client.h"
#include "support/http_fixture.h"

namespace vorn::core {
namespace {

TEST(HttpRequest, CloudCallOptions) {
  test::HttpFixture fixture([](const std::string& target) {
    if (target == "/moved") return test::redirect_to("/elsewhere");
    if (target == "/refused") {
      test::FixtureReply r = test::json_body(R"({"ok":false})");
      r.status = 500;
      return r;
    }
    if (target == "/big") return test::json_body(std::string(1025, 'x'));
    return test::json_body(R"({"ok":true})");
  });
  HttpGetOptions options;
  options.total = std::chrono::milliseconds(3000);
  options.max_redirects = 0;
  options.error_status_fails = false;
  options.max_body = 1024;
  options.headers = {{"X-One", "1"}, {"Content-Type", "application/json"}};

  auto moved = http_request("POST", fixture.base() + "/moved", "{}", options);
  ASSERT_TRUE(moved) << moved.error().text;
  EXPECT_EQ(moved->status, 302);
  EXPECT_EQ(fixture.targets(), std::vector<std::string>{"/moved"});  // not followed

  auto refused = http_request("POST", fixture.base() + "/refused", "{}", options);
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 500);
  EXPECT_EQ(std::string(refused->body.begin(), refused->body.end()), R"({"ok":false})");

  auto big = http_request("DELETE", fixture.base() + "/big", "", options);
  ASSERT_FALSE(big);
  EXPECT_EQ(big.error().stage, HttpStage::body);

  // The defaults of a download stay: an error status fails the request.
  auto failed = http_get(fixture.base() + "/refused", HttpGetOptions{});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().stage, HttpStage::request);
}

}  // namespace
}  // namespace vorn::core
