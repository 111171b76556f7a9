/*
 * Lists the machine's IPv4 adapters from getifaddrs and resolves host names to IPv4 addresses. The
 * system call failing is an error for the adapter list, while a name that does not resolve simply
 * gives an empty list.
 */
#include "platform/net_adapters.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>

#include "platform/native.h"
#include "platform/os_error.h"
#include "platform/sockaddr_convert.h"

namespace vorn::platform {

Result<std::vector<NetworkAdapter>> native::system_network_adapters() {
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return fail(os_error_text(errno), errno);
  std::vector<NetworkAdapter> out;
  std::map<std::string, std::size_t> index;
  for (ifaddrs* p = list; p; p = p->ifa_next) {
    if (!p->ifa_addr || p->ifa_addr->sa_family != AF_INET || !p->ifa_name) continue;
    // getifaddrs gives one entry per address, so the map ties each name to its place in out: a
    // second address on the first adapter finds index 0 and is added there.
    auto [at, added] = index.try_emplace(p->ifa_name, out.size());
    if (added) {
      NetworkAdapter a;
      a.name = p->ifa_name;
      a.up = (p->ifa_flags & IFF_UP) && (p->ifa_flags & IFF_RUNNING);
      std::error_code ec;
      // In sysfs only an interface backed by a device has a "device" entry; bridges and tunnels
      // lack it.
      a.hardware = !(p->ifa_flags & IFF_LOOPBACK) &&
                   std::filesystem::exists(std::filesystem::path("/sys/class/net") / a.name / "device", ec);
      out.push_back(std::move(a));
    }
    out[at->second].ipv4.push_back(sockaddr_convert::ipv4_of(reinterpret_cast<const sockaddr_in*>(p->ifa_addr)));
  }
  ::freeifaddrs(list);
  return out;
}

std::vector<Ipv4> resolve_host_ipv4(const std::string& host) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  // Without a socket type, each address would come back once per type.
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  std::vector<Ipv4> out;
  if (::getaddrinfo(host.c_str(), "0", &hints, &found) != 0) return out;
  for (addrinfo* p = found; p; p = p->ai_next) {
    if (p->ai_family == AF_INET && p->ai_addrlen >= sizeof(sockaddr_in))
      out.push_back(sockaddr_convert::ipv4_of(reinterpret_cast<const sockaddr_in*>(p->ai_addr)));
  }
  ::freeaddrinfo(found);
  return out;
}

}  // namespace vorn::platform
