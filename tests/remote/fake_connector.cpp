// A stand-in for the tunnel connector, served by the fake cloud service under a manifest signed with the
// development key. It insists on being started as "tunnel run" with the three environment values, appends one
// line per start to "<its own path>.starts" (arguments, token, metrics address), and by its token behaves as a
// connector that is ready at once ("ready"), becomes ready after its first two probes ("late"), or fails at
// once ("exit"). It serves GET /ready on the metrics address until it is killed.
#include <cstdlib>
#include <fstream>
#include <string>

#include "core/parse.h"
#include "platform/files.h"
#include "platform/process.h"
#include "web/socket.h"

using namespace vorn;

int main(int argc, char** argv) {
  if (argc != 3 || std::string(argv[1]) != "tunnel" || std::string(argv[2]) != "run") return 2;
  const char* token = std::getenv("TUNNEL_TOKEN");
  const char* no_update = std::getenv("NO_AUTOUPDATE");
  const char* metrics = std::getenv("TUNNEL_METRICS");
  if (!token || !no_update || std::string(no_update) != "true" || !metrics) return 3;
  auto self = platform::own_program_path();
  if (!self) return 6;
  std::ofstream(platform::utf8_path(platform::path_utf8(*self) + ".starts"), std::ios::app)
      << argv[1] << " " << argv[2] << " " << token << " " << metrics << "\n";
  const std::string t = token;
  if (t == "exit") return 1;
  const std::string m = metrics;
  if (!m.starts_with("127.0.0.1:")) return 4;
  auto port = core::parse_int<std::uint16_t>(std::string_view(m).substr(10));
  if (!port) return 4;
  auto listener = web::bind_listener(web::loopback_v4(*port));
  if (!listener) return 5;
  int probes = 0;
  for (;;) {
    auto c = listener->accept();
    if (!c) continue;
    char buf[1024];
    (void)(*c)->read_some(buf, sizeof buf);
    const bool ready = t == "ready" || (t == "late" && ++probes > 2);
    (void)(*c)->write_all(ready ? "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok"
                                : "HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
  }
}
