// The branch host's link over TLS through a relay (Debian's stunnel4, certificates made with the openssl
// command): the head office's certificate is checked against the roots compiled into the test build, and one
// from an unknown authority fails the hand-shake before anything is sent.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "branch/host_link.h"
#include "branch/host_state.h"
#include "branch/registry.h"
#include "cloud/remote_state.h"
#include "host_link_fixture.h"
#include "support/http_client.h"
#include "support/temp_dir.h"
#include "support/tls_relay.h"

namespace vorn::branch {
namespace {

using testkit::HostLink;

template <typename Pred>
bool eventually(Pred pred) {
  for (int i = 0; i < 500 && !pred(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return pred();
}

TEST_F(HostLink, OverTlsTheHeadOfficeIsCheckedAgainstTheCompiledInRoots) {
  if (!test::run_quietly("command -v stunnel4") || !test::run_quietly("command -v openssl"))
    GTEST_SKIP() << "stunnel4 or openssl missing";
  const std::string root = VORN_TEST_ROOT_DIR;
  auto made = create_branch(db(), "台北店");
  ASSERT_TRUE(made);
  pair(made->code);
  test::TempDir certs;
  ASSERT_TRUE(test::make_server_certificate(certs.path(), root + "/test-root.pem", root + "/test-root-key.pem"));
  const std::uint16_t tls_port = test::free_port();
  test::Relay relay(certs.path(), tls_port, hq_->port());
  ASSERT_TRUE(relay.ready());
  // The head office answers for the name the branch host now sends (the relay's address).
  cloud::publish_custom_host("127.0.0.1:" + std::to_string(tls_port));
  HostState s = *load_host_state(branch_path_);
  s.hq = "https://127.0.0.1:" + std::to_string(tls_port);
  ASSERT_TRUE(save_host_state(branch_path_, s));
  start_link();
  EXPECT_TRUE(eventually([&] { return online(made->id); }));
  stop_link();
  EXPECT_EQ(outcome_.end, LinkEnd::restart);

  // A certificate from an authority the program does not know: the hand-shake fails and nothing is sent.
  test::TempDir other;
  ASSERT_TRUE(test::run_quietly("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout " +
                                other.file("ca.key") + " -out " + other.file("ca.pem") +
                                " -days 2 -subj /CN=Stranger -addext basicConstraints=critical,CA:TRUE"));
  ASSERT_TRUE(test::make_server_certificate(other.path(), other.file("ca.pem"), other.file("ca.key")));
  const std::uint16_t stranger_port = test::free_port();
  test::Relay stranger(other.path(), stranger_port, hq_->port());
  ASSERT_TRUE(stranger.ready());
  s.hq = "https://127.0.0.1:" + std::to_string(stranger_port);
  const LinkOutcome o = connect_head_office(s, branch_path_);
  EXPECT_EQ(o.end, LinkEnd::retry);
  EXPECT_EQ(o.text, "連線中斷");
  cloud::publish_custom_host("");
}

}  // namespace
}  // namespace vorn::branch
