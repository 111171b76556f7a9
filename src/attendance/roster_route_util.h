#pragma once
// What the roster editing routes share: their one reply form and the readers of their form fields.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/parse.h"
#include "web/router.h"

namespace vorn::attendance::roster_detail {

// Every outcome of an edit, refusals and database errors included, is 200 with {"ok":...,"msg":...}.
inline Result<std::optional<web::HttpReply>> edit_reply(const Result<std::string>& outcome) {
  return std::optional<web::HttpReply>(
      web::json_msg_reply("200 OK", outcome.has_value(), outcome ? *outcome : outcome.error().message));
}

// A decimal integer of the field as given, or the refusal text.
inline Result<std::int64_t> required_int(std::string_view text, std::string_view refusal) {
  auto n = core::parse_int<std::int64_t>(text);
  if (!n) return fail(std::string(refusal));
  return *n;
}

// A user position: an unsigned 32-bit decimal number without blanks, a leading '+' accepted.
inline Result<std::uint32_t> user_position(std::string_view text) {
  auto n = core::parse_int<std::uint32_t>(text);
  if (!n) return fail("人員編號無效");
  return *n;
}

inline std::optional<std::int64_t> actor_of(const web::RouteCall& call) {
  return call.session ? std::optional<std::int64_t>(call.session->id) : std::nullopt;
}

}  // namespace vorn::attendance::roster_detail
