#pragma once
// Small operations shared by the route handlers of every feature: card-number and date texts, a few JSON
// fragments that several routes answer, and look-ups that count a database error as "nothing".
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>

namespace vorn::web {

// A local date and time read from "%Y-%m-%d %H:%M:%S" (trimmed), with its Unix time.
struct LocalDateTime {
  int year, month, day, hour, minute, second;
  std::int64_t unix_seconds;
};
// None when the text does not parse or is not a valid local time.
std::optional<LocalDateTime> parse_db_datetime(std::string_view text);

// "high:low" (each part trimmed; an invalid part counts as 0) or one number; 0 when invalid.
std::uint32_t parse_card_text(std::string_view text);
// The high 16 bits, a colon, the low 16 bits zero-padded to five digits (1234567 is "18:54919").
std::string format_card_text(std::uint32_t card);

// {"ok":true,"job":J,"queued":Q,"offline":O,"unchanged":U,"msg":"..."} in that order.
std::string apply_job_reply(std::int64_t job, std::int64_t queued, std::int64_t offline, std::int64_t unchanged,
                            std::string_view msg);
// {"status":S,"label":"...","detail":"..."}: the status inserted unchanged, label and detail escaped.
std::string diagnose_check_json(std::string_view status, std::string_view label, std::string_view detail);

// Device keys whose link state is 'transport_error'; the empty set on any database error.
std::set<std::string> transport_error_devices(const std::string& db_path);

// The two failure-counter principals of a password reset: "reset:user:" + name and "reset:ip:" + address.
std::pair<std::string, std::string> reset_limit_key(std::string_view login_name, std::string_view client_address);

enum class FillMode { clear, empty };
// The first "&"-separated part equal to "fill=clear" or "fill=empty" decides; none otherwise.
std::optional<FillMode> query_fill_mode(std::string_view query);

}  // namespace vorn::web
