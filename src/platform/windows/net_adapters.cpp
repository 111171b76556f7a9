#include "platform/net_adapters.h"

#include <cstring>

#include "platform/native.h"
#include "platform/windows/win32.h"
// After winsock2.h, whose records it converts.
#include "platform/sockaddr_convert.h"
// After winsock2.h and windows.h, which they build on.
#include <iphlpapi.h>

namespace vorn::platform {

Result<std::vector<NetworkAdapter>> native::system_network_adapters() {
  win32::ensure_winsock();
  // The list's size is known only by asking; an adapter may come between the two calls, so ask again then.
  ULONG size = 16 * 1024;
  std::vector<unsigned char> buffer;
  ULONG rc = ERROR_BUFFER_OVERFLOW;
  for (int attempt = 0; attempt < 4 && rc == ERROR_BUFFER_OVERFLOW; ++attempt) {
    buffer.resize(size);
    rc = GetAdaptersAddresses(AF_INET, GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_SKIP_DNS_SERVER,
                              nullptr, reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()), &size);
  }
  if (rc == ERROR_NO_DATA) return std::vector<NetworkAdapter>();
  if (rc != NO_ERROR) return fail(win32::error_text(rc), static_cast<int>(rc));
  std::vector<NetworkAdapter> out;
  for (auto* a = reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()); a; a = a->Next) {
    NetworkAdapter adapter;
    adapter.name = a->FriendlyName ? win32::narrow(a->FriendlyName) : std::string(a->AdapterName);
    adapter.up = a->OperStatus == IfOperStatusUp;
    adapter.hardware = a->IfType == IF_TYPE_ETHERNET_CSMACD || a->IfType == IF_TYPE_IEEE80211;
    for (auto* u = a->FirstUnicastAddress; u; u = u->Next) {
      if (u->Address.lpSockaddr && u->Address.lpSockaddr->sa_family == AF_INET) {
        const auto* sin = reinterpret_cast<const sockaddr_in*>(u->Address.lpSockaddr);
        adapter.ipv4.push_back(sockaddr_convert::ipv4_of(sin));
      }
    }
    if (!adapter.ipv4.empty()) out.push_back(std::move(adapter));
  }
  return out;
}

std::vector<Ipv4> resolve_host_ipv4(const std::string& host) {
  win32::ensure_winsock();
  ADDRINFOW hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  ADDRINFOW* found = nullptr;
  std::vector<Ipv4> out;
  if (GetAddrInfoW(win32::wide(host).c_str(), L"0", &hints, &found) != 0) return out;
  for (ADDRINFOW* p = found; p; p = p->ai_next) {
    if (p->ai_family == AF_INET && p->ai_addrlen >= sizeof(sockaddr_in)) {
      out.push_back(sockaddr_convert::ipv4_of(reinterpret_cast<const sockaddr_in*>(p->ai_addr)));
    }
  }
  FreeAddrInfoW(found);
  return out;
}

}  // namespace vorn::platform
