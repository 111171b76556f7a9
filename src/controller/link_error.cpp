#include "controller/link_error.h"

#include <array>
#include <cerrno>
#include <cstring>
#include <utility>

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
  LinkKind kind = LinkKind::other;
  switch (errno_value) {
    case ETIMEDOUT: kind = LinkKind::timed_out; break;
    case EAGAIN: kind = LinkKind::would_block; break;
    case ECONNREFUSED: kind = LinkKind::refused; break;
    case ECONNRESET: kind = LinkKind::reset; break;
    case ECONNABORTED: kind = LinkKind::aborted; break;
    case ENOTCONN: kind = LinkKind::not_connected; break;
    case EADDRNOTAVAIL: kind = LinkKind::addr_not_available; break;
    case EINVAL: kind = LinkKind::invalid_input; break;
    default: break;
  }
  char buf[256];
  const char* text = strerror_r(errno_value, buf, sizeof buf);
  return link_error(kind, std::string(text) + " (os error " + std::to_string(errno_value) + ")");
}

}  // namespace vorn::controller
