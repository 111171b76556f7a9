// A stand-in for the tunnel connector, served by the fake cloud service under a manifest signed with the
// development key. It insists on being started as "tunnel run" with the three environment values, appends one
// line per start to "<its own path>.starts" (arguments, token, metrics address), and by its token behaves as a
// connector that is ready at once ("ready"), becomes ready after its first two probes ("late"), or fails at
// once ("exit"). It serves GET /ready on the metrics address until it is killed.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

int main(int argc, char** argv) {
  if (argc != 3 || std::string(argv[1]) != "tunnel" || std::string(argv[2]) != "run") return 2;
  const char* token = std::getenv("TUNNEL_TOKEN");
  const char* no_update = std::getenv("NO_AUTOUPDATE");
  const char* metrics = std::getenv("TUNNEL_METRICS");
  if (!token || !no_update || std::string(no_update) != "true" || !metrics) return 3;
  std::ofstream(std::string(argv[0]) + ".starts", std::ios::app)
      << argv[1] << " " << argv[2] << " " << token << " " << metrics << "\n";
  const std::string t = token;
  if (t == "exit") return 1;
  const std::string m = metrics;
  if (!m.starts_with("127.0.0.1:")) return 4;
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<std::uint16_t>(std::atoi(m.c_str() + 10)));
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 8) != 0) return 5;
  int probes = 0;
  for (;;) {
    int c = ::accept(fd, nullptr, nullptr);
    if (c < 0) continue;
    char buf[1024];
    (void)!::recv(c, buf, sizeof buf, 0);
    const bool ready = t == "ready" || (t == "late" && ++probes > 2);
    const char* reply = ready ? "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok"
                              : "HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    (void)!::send(c, reply, std::strlen(reply), MSG_NOSIGNAL);
    ::close(c);
  }
}
