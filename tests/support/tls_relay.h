#pragma once
// A TLS relay for the tests of the TLS clients: stunnel4 in the foreground on a loopback port, relaying to a
// plain port, with a server certificate for IP 127.0.0.1 signed by the authority a test names (the test root
// that test builds compile in beside the public roots, or one made here and trusted nowhere).
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

extern char** environ;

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

}  // namespace vorn::test
