#pragma once
// A TLS relay for the tests of the TLS clients: stunnel4 in the foreground on a loopback port, relaying to a
// plain port, with a server certificate for IP 127.0.0.1 signed by the authority a test names (the test root
// that test builds compile in beside the public roots, or one made here and trusted nowhere).
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "platform/process.h"

namespace vorn::test {

inline bool run_quietly(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

// A server certificate for IP 127.0.0.1 signed by the named authority (key and PEM in dir).
inline bool make_server_certificate(const std::filesystem::path& dir, const std::string& ca_pem, const std::string& ca_key) {
  std::ofstream(dir / "ext.cnf") << "subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\n";
  const std::string d = dir.string();
  return run_quietly("openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout " + d + "/server.key -out " + d +
             "/server.csr -subj /CN=127.0.0.1") &&
         run_quietly("openssl x509 -req -in " + d + "/server.csr -CA " + ca_pem + " -CAkey " + ca_key + " -CAcreateserial -out " +
             d + "/server.pem -days 2 -extfile " + d + "/ext.cnf");
}

// stunnel4 in the foreground, relaying TLS on `port` to the fake; ready once it logs its configuration.
class Relay {
 public:
  Relay(const std::filesystem::path& dir, std::uint16_t port, std::uint16_t target) {
    const std::string conf = (dir / "stunnel.conf").string();
    std::ofstream(conf) << "foreground = yes\npid =\noutput = /dev/stderr\ndebug = 5\n[relay]\naccept = 127.0.0.1:" << port
                        << "\nconnect = 127.0.0.1:" << target << "\ncert = " << (dir / "server.pem").string()
                        << "\nkey = " << (dir / "server.key").string() << "\n";
    auto started = platform::WatchedProcess::start("stunnel4", {conf}, platform::WatchedProcess::Watch::error);
    if (!started) return;
    relay_.emplace(std::move(*started));
    std::string log;
    char buf[1024];
    while (log.find("Configuration successful") == std::string::npos) {
      auto n = relay_->read_some(buf, sizeof buf, 10000);
      if (!n || *n == 0) break;
      log.append(buf, *n);
    }
    ready_ = log.find("Configuration successful") != std::string::npos;
  }
  bool ready() const { return ready_; }

 private:
  std::optional<platform::WatchedProcess> relay_;  // killed when the relay goes
  bool ready_ = false;
};

}  // namespace vorn::test
