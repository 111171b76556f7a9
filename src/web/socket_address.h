#pragma once
// The listeners' addresses are the platform's (platform/socket_address.h), under the names web has always used.
#include "platform/socket_address.h"

namespace vorn::web {

using platform::IpAddress;
using platform::parse_ip;
using platform::SocketAddress;

}  // namespace vorn::web
