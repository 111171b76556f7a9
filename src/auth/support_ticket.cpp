/*
 * Checks a ticket in two stages that must run in this order: the signature over the context line
 * and the decoded payload, then the meaning of the payload that the first stage returns. Neither
 * touches the database or the network; the time, site, host and cut-off come from the caller. Each
 * stage gives one undifferentiated failure, so a caller can't tell which rule was broken.
 */
#include "auth/support_ticket.h"

#include <algorithm>

#include "cloud/manifest.h"
#include "core/json_reader.h"

namespace vorn::auth {

namespace {

bool is_hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// None for a missing member, a non-integer, a value outside 64 unsigned bits or one above max,
// which is itself allowed.
std::optional<std::uint64_t> unsigned_member(const core::JsonValue* v, std::uint64_t max) {
  if (!v || v->kind != core::JsonKind::number || !v->is_integer()) return std::nullopt;
  auto n = v->as_uint64();
  if (!n || *n > max) return std::nullopt;
  return n;
}

std::optional<std::string> text_member(const core::JsonValue* v) {
  if (!v || !v->is_string()) return std::nullopt;
  return v->text;
}

// The range 33 to 126 is printable ASCII without the space, so line breaks and control characters
// can't reach the stored operator name.
bool operator_fits(std::string_view op) {
  if (op.empty() || op.size() > 120) return false;
  if (op.find('@') == std::string_view::npos) return false;
  return std::ranges::all_of(op, [](char c) { return c >= 33 && c <= 126; });
}

}  // namespace

std::string_view support_ticket_context() {
  // Static because the returned view points into it.
  static const std::string line = std::string(VORN_SUPPORT_TICKET_TAG) + "\n";
  return line;
}

Result<std::string> verify_central_signature(std::string_view text, std::string_view context, std::size_t limit,
                                             std::span<const CentralKey> keys) {
  if (text.size() > limit) return fail(kCentralSignatureInvalid);
  const auto dot = text.find('.');
  // 128 digits are the 64 bytes of an Ed25519 signature. The split is at the first dot; a second
  // one would land in the signature part and fail the hex decoding.
  if (dot == std::string_view::npos || text.size() - dot - 1 != 128) return fail(kCentralSignatureInvalid);
  auto payload = cloud::hex_decode(text.substr(0, dot));
  auto signature = cloud::hex_decode(text.substr(dot + 1));
  if (!payload || !signature) return fail(kCentralSignatureInvalid);
  // The signature covers the decoded bytes, so the case of the hex digits doesn't matter.
  std::string message(context);
  message.append(payload->begin(), payload->end());
  for (const CentralKey& key : keys) {
    if (cloud::ed25519_verify_strict(message, *signature, key)) return std::string(payload->begin(), payload->end());
  }
  return fail(kCentralSignatureInvalid);
}

std::optional<SupportTicket> read_support_ticket(std::string_view payload, std::int64_t now, std::string_view site_id,
                                                 std::string_view host, std::int64_t revoked_before) {
  static constexpr std::string_view kNames[] = {"v",         "site_id",    "host",           "operator",
                                                "issued_at", "expires_at", "session_seconds", "jti"};
  auto doc = core::parse_json(payload);
  if (!doc) return std::nullopt;
  // A member missing, given twice or of another name makes the ticket invalid.
  auto members = core::json_record_members(*doc, "ticket", kNames, true);
  if (!members) return std::nullopt;
  const auto& m = *members;
  if (std::ranges::any_of(m, [](const core::JsonValue* v) { return v == nullptr; })) return std::nullopt;

  const auto v = unsigned_member(m[0], 255);
  if (!v || *v != 1) return std::nullopt;
  SupportTicket t;
  auto site = text_member(m[1]);
  if (!site || site_id.empty() || *site != site_id) return std::nullopt;
  auto ticket_host = text_member(m[2]);
  if (!ticket_host || host.empty() || *ticket_host != host) return std::nullopt;
  auto op = text_member(m[3]);
  auto issued = unsigned_member(m[4], UINT64_MAX);
  auto expires = unsigned_member(m[5], UINT64_MAX);
  auto seconds = unsigned_member(m[6], UINT32_MAX);
  auto jti = text_member(m[7]);
  if (!op || !issued || !expires || !seconds || !jti) return std::nullopt;
  // Negative times become 0 before the cast, which would otherwise turn -1 into the largest
  // unsigned value.
  const std::uint64_t now_u = now < 0 ? 0 : static_cast<std::uint64_t>(now);
  const std::uint64_t revoked_u = revoked_before < 0 ? 0 : static_cast<std::uint64_t>(revoked_before);
  // Allows the issuing clock to run 30 seconds ahead: at now 1000, 1030 passes and 1031 fails.
  if (*issued > now_u + 30 || *issued <= revoked_u) return std::nullopt;
  // The order matters: expires must exceed issued before the unsigned subtraction, or it would
  // wrap. At now 1000 the latest possible expiry is 1000 + 30 + 1800 = 2830.
  if (*expires <= now_u || *expires <= *issued || *expires - *issued > 1800) return std::nullopt;
  // One minute to one day; the upper bound also makes the 32-bit cast below lossless.
  if (*seconds < 60 || *seconds > 86400) return std::nullopt;
  if (jti->size() != 32 || !std::ranges::all_of(*jti, is_hex_digit)) return std::nullopt;
  if (!operator_fits(*op)) return std::nullopt;
  t.site_id = std::move(*site);
  t.host = std::move(*ticket_host);
  t.operator_name = std::move(*op);
  t.issued_at = *issued;
  t.expires_at = *expires;
  t.session_seconds = static_cast<std::uint32_t>(*seconds);
  t.jti = std::move(*jti);
  return t;
}

}  // namespace vorn::auth
