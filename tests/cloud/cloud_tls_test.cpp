// One cloud call over TLS: a relay (stunnel4) in front of the fake cloud service, with a server certificate
// for 127.0.0.1 signed by the test root the test build compiles in beside the public roots; and a certificate
// from an authority the program does not know, refused.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "cloud/cloud_client.h"
#include "fake_cloud/fake_cloud.h"
#include "support/http_client.h"
#include "support/temp_dir.h"
#include "support/tls_relay.h"

namespace vorn::cloud {
namespace {

using test::make_server_certificate;
using test::Relay;
using test::run_quietly;

TEST(CloudTls, TheCompiledInRootsDecide) {
  if (!run_quietly("command -v stunnel4") || !run_quietly("command -v openssl")) GTEST_SKIP() << "stunnel4 or openssl missing";
  const std::string root = VORN_TEST_ROOT_DIR;
  fake_cloud::FakeCloud fake;
  fake.set_code_required(false);
  test::TempDir dir;
  testing::set_cloud_call_limit(std::chrono::milliseconds(5000));

  ASSERT_TRUE(make_server_certificate(dir.path(), root + "/test-root.pem", root + "/test-root-key.pem"));
  const std::uint16_t port = test::free_port();
  {
    Relay relay(dir.path(), port, fake.port());
    ASSERT_TRUE(relay.ready());
    auto reply = cloud_post("https://127.0.0.1:" + std::to_string(port), "/api/v1/register", std::nullopt,
                            R"({"email":"a@b.example","terms_version":"2026-11-13"})");
    ASSERT_TRUE(reply) << reply.error();
    EXPECT_EQ(cloud_reply_text(*reply, "site_id"), "site1");
  }

  // The same relay with a certificate of an authority made here and trusted nowhere.
  test::TempDir other;
  ASSERT_TRUE(run_quietly("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout " + other.file("ca.key") +
                  " -out " + other.file("ca.pem") + " -days 2 -subj /CN=Stranger -addext basicConstraints=critical,CA:TRUE"));
  ASSERT_TRUE(make_server_certificate(other.path(), other.file("ca.pem"), other.file("ca.key")));
  const std::uint16_t port2 = test::free_port();
  Relay untrusted(other.path(), port2, fake.port());
  ASSERT_TRUE(untrusted.ready());
  const std::size_t before = fake.requests().size();
  auto refused = cloud_post("https://127.0.0.1:" + std::to_string(port2), "/api/v1/register", std::nullopt, "{}");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "無法連線雲端服務，請確認這台電腦可以上網");
  EXPECT_EQ(fake.requests().size(), before);  // nothing got through the refused hand-shake
  testing::set_cloud_call_limit(std::chrono::milliseconds(0));
}

}  // namespace
}  // namespace vorn::cloud
