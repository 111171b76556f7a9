#include "controller/link_error.h"

#include <array>
#include <utility>

#include "platform/socket.h"

namespace vorn::controller {

namespace {
constexpr std::array<std::pair<LinkKind, std::string_view>, 10> kWireNames{{
    {LinkKind::timed_out, "timed_out"},
    {LinkKind::would_block, "would_block"},
    {LinkKind::refused, "refused"},
    {LinkKind::reset, "reset"},
    {LinkKind::aborted, "aborted"},
    {LinkKind::not_connected, "not_connected"},
    {LinkKind::eof, "eof"},
    {LinkKind::invalid_data, "invalid_data"},
    {LinkKind::invalid_input, "invalid_input"},
    {LinkKind::addr_not_available, "addr_not_available"},
}};
}  // namespace

Error link_error(LinkKind kind, std::string text) {
  return Error(std::move(text), kLinkKindBase + static_cast<int>(kind));
}

LinkKind link_kind(const Error& e) {
  int k = e.code - kLinkKindBase;
  if (k >= static_cast<int>(LinkKind::other) && k <= static_cast<int>(LinkKind::already_exists)) {
    return static_cast<LinkKind>(k);
  }
  return LinkKind::other;
}

std::string_view link_kind_wire_name(LinkKind kind) {
  for (auto& [k, name] : kWireNames) {
    if (k == kind) return name;
  }
  return "other";
}

LinkKind link_kind_from_wire_name(std::string_view name) {
  for (auto& [k, n] : kWireNames) {
    if (n == name) return k;
  }
  return LinkKind::other;
}

Error os_link_error(int errno_value) {
  using platform::SocketErrorKind;
  LinkKind kind = LinkKind::other;
  switch (platform::socket_error_kind(errno_value)) {
    case SocketErrorKind::timed_out: kind = LinkKind::timed_out; break;
    case SocketErrorKind::would_block: kind = LinkKind::would_block; break;
    case SocketErrorKind::refused: kind = LinkKind::refused; break;
    case SocketErrorKind::reset: kind = LinkKind::reset; break;
    case SocketErrorKind::aborted: kind = LinkKind::aborted; break;
    case SocketErrorKind::not_connected: kind = LinkKind::not_connected; break;
    case SocketErrorKind::address_not_available: kind = LinkKind::addr_not_available; break;
    case SocketErrorKind::invalid_argument: kind = LinkKind::invalid_input; break;
    case SocketErrorKind::other: break;
  }
  return link_error(kind, platform::socket_error(errno_value).message);
}

}  // namespace vorn::controller
