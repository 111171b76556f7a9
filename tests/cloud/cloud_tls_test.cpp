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

namespace vorn::cloud {
namespace {

bool run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

// A server certificate for IP 127.0.0.1 signed by the named authority (key and PEM in dir).
bool make_server_certificate(const std::filesystem::path& dir, const std::string& ca_pem, const std::string& ca_key) {
  std::ofstream(dir / "ext.cnf") << "subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\n";
  const std::string d = dir.string();
  return run("openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout " + d + "/server.key -out " + d +
             "/server.csr -subj /CN=127.0.0.1") &&
         run("openssl x509 -req -in " + d + "/server.csr -CA " + ca_pem + " -CAkey " + ca_key + " -CAcreateserial -out " +
             d + "/server.pem -days 2 -extfile " + d + "/ext.cnf");
}

// stunnel4 in the foreground, relaying TLS on `port` to the fake; ready once it logs its configuration.
class Relay {
 public:
  Relay(const std::filesystem::path& dir, std::uint16_t port, std::uint16_t target) {
    const std::string conf = (dir / "stunnel.conf").string();
    std::ofstream(conf) << "foreground = yes\npid =\noutput = /dev/stderr\ndebug = 5\n[cloud]\naccept = 127.0.0.1:" << port
                        << "\nconnect = 127.0.0.1:" << target << "\ncert = " << (dir / "server.pem").string()
                        << "\nkey = " << (dir / "server.key").string() << "\n";
    int err[2];
    if (::pipe2(err, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    char* argv[] = {const_cast<char*>("stunnel4"), const_cast<char*>(conf.c_str()), nullptr};
    if (posix_spawnp(&pid_, "stunnel4", &actions, nullptr, argv, environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(err[1]);
    std::string log;
    char buf[1024];
    while (pid_ > 0 && log.find("Configuration successful") == std::string::npos) {
      pollfd p{err[0], POLLIN, 0};
      if (::poll(&p, 1, 10000) <= 0) break;
      ssize_t n = ::read(err[0], buf, sizeof buf);
      if (n <= 0) break;
      log.append(buf, static_cast<std::size_t>(n));
    }
    ready_ = log.find("Configuration successful") != std::string::npos;
    err_ = err[0];
  }
  ~Relay() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
    if (err_ >= 0) ::close(err_);
  }
  bool ready() const { return ready_; }

 private:
  pid_t pid_ = -1;
  int err_ = -1;
  bool ready_ = false;
};

TEST(CloudTls, TheCompiledInRootsDecide) {
  if (!run("command -v stunnel4") || !run("command -v openssl")) GTEST_SKIP() << "stunnel4 or openssl missing";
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
  ASSERT_TRUE(run("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout " + other.file("ca.key") +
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
