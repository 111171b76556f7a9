#pragma once
// nginx in the foreground on a free loopback port, answering GET /api/health with given bytes: the same load put
// on a server that is not the program's, so that what the machine itself costs can be told apart.
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bench_support.h"
#include "load_client.h"
#include "platform/process.h"
#include "platform/process_usage.h"

namespace vorn::bench {

inline constexpr const char* kNginx = "/usr/sbin/nginx";

struct Nginx {
  int pid = -1;  // -1 when it is not installed or did not start
  std::uint16_t port = 0;
};

inline void stop_nginx(Nginx& n) {
  if (n.pid <= 0) return;
  platform::stop_child_process(n.pid);
  n.pid = -1;
}

// Started in bench_dir()/nginx; ready once it answers.
inline Nginx start_nginx(const std::string& health_body) {
  Nginx out;
  if (!std::filesystem::exists(kNginx)) return out;
  std::filesystem::path dir = bench_dir() / "nginx";
  std::filesystem::create_directories(dir / "logs");
  out.port = free_loopback_port();
  // The body goes into the configuration as a single-quoted text (the health body holds no quote of that kind).
  std::ofstream(dir / "nginx.conf") << "worker_processes auto;\ndaemon off;\npid " << (dir / "nginx.pid").string()
                                    << ";\nerror_log " << (dir / "logs" / "error.log").string()
                                    << ";\nevents { worker_connections 4096; }\n"
                                    << "http {\n  access_log off;\n  server {\n    listen 127.0.0.1:" << out.port
                                    << ";\n    location = /api/health {\n      default_type application/json;\n"
                                    << "      return 200 '" << health_body << "';\n    }\n  }\n}\n";
  auto started = platform::start_child_process(kNginx, {"-p", dir.string() + "/", "-c", (dir / "nginx.conf").string()}, {});
  if (!started) return out;
  out.pid = *started;
  for (int i = 0; i < 200; ++i) {
    if (loopback_request_status(out.port, health_request_text(out.port)) == 200) return out;
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  // Never answered (a configuration it refused, a port taken meanwhile): not started, so its runs are skipped.
  stop_nginx(out);
  return out;
}

// The one nginx of a benchmark program: started on first use, so that a run filtered to other benchmarks never
// starts it (nor what gives it its body), and stopped by stop_shared_nginx as the program ends.
inline std::optional<Nginx>& shared_nginx_slot() {
  static std::optional<Nginx> n;
  return n;
}

inline const Nginx& shared_nginx(const std::function<std::string()>& health_body) {
  std::optional<Nginx>& n = shared_nginx_slot();
  if (!n) n = std::filesystem::exists(kNginx) ? start_nginx(health_body()) : Nginx{};
  return *n;
}

inline void stop_shared_nginx() {
  if (auto& n = shared_nginx_slot()) stop_nginx(*n);
}

// The user and system CPU of a process and its direct children (nginx's master and workers), in seconds.
inline double process_tree_cpu_seconds(int root) { return platform::process_and_children_cpu_seconds(root); }

}  // namespace vorn::bench
