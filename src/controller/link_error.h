#pragma once
// The error of every controller operation: a kind that callers match on and a text shown and stored unchanged.
// A link error is a vorn::Error whose code is the kind (offset so it never meets a database error code).
#include <optional>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace vorn::controller {

enum class LinkKind : int {
  other = 1,
  timed_out,
  would_block,
  refused,
  reset,
  aborted,
  not_connected,
  eof,
  invalid_data,
  invalid_input,
  addr_not_available,
  // Kinds of the command layer only; no exchange produces them, so they never travel over the branch link.
  unsupported,
  already_exists,
};

inline constexpr int kLinkKindBase = 100000;

Error link_error(LinkKind kind, std::string text);
inline std::unexpected<Error> link_fail(LinkKind kind, std::string text) {
  return std::unexpected<Error>(link_error(kind, std::move(text)));
}

// The kind of a link error; other for an error that carries no link kind.
LinkKind link_kind(const Error& e);

// The name under which a kind travels over the branch link ("timed_out", ..., "addr_not_available"); "other"
// for other and for the two command-layer kinds.
std::string_view link_kind_wire_name(LinkKind kind);
// The kind of a wire name; other for any name outside the list.
LinkKind link_kind_from_wire_name(std::string_view name);

// The error of a failed socket call: the system's message, " (os error N)", and the kind that matches the
// system's error number N.
Error os_link_error(int errno_value);

}  // namespace vorn::controller
