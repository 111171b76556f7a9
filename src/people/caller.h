#pragma once
// What the people routes ask of the signed-in caller, and how they read a user number field.
#include <cstdint>
#include <optional>
#include <string_view>

#include "core/parse.h"
#include "web/form.h"
#include "web/router.h"

namespace vorn::people {

// Whether the call's session holds the permission word (false without a session).
inline bool caller_has(const web::RouteCall& call, std::string_view word) {
  return call.session && web::has_permission(call.session->permissions, word);
}

// The field as sent as an unsigned 32-bit decimal number (an optional leading '+'); none when absent or not one.
inline std::optional<std::uint32_t> u32_field(const web::FormFields& f, std::string_view key) {
  auto it = f.find(std::string(key));
  if (it == f.end()) return std::nullopt;
  auto n = core::parse_int<std::uint32_t>(it->second);
  if (!n) return std::nullopt;
  return *n;
}

}  // namespace vorn::people
