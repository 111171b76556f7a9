#pragma once
// The settings the cloud service pushes in every reply the system accepts (the checked calls, the heartbeat among
// them, and the sign-up reply): the site's account data, the heartbeat period, the remote-login limits, the
// notification rules, the dealer branding, and whether and under which host names remote access is allowed. They
// land in CloudState only (never in app_settings); the caller saves the record. The remote switches of the tunnel
// manager are not touched here: it derives them on its next pass from what changed.
#include <string>
#include <string_view>

#include "cloud/cloud_state.h"
#include "core/json_reader.h"

namespace vorn::cloud {

// Changes the record as the reply says, each setting on its own (a source that is missing or of another kind
// changes nothing), and finally sets last_ok and last_try to now and empties last_error. Never fails.
void apply_cloud_params(CloudState& state, const core::JsonValue& reply, long long now);
void apply_cloud_params(CloudState& state, const core::JsonValue& reply);

// The dealer branding as stored: name, phone, email and line trimmed and cut to 60, 30, 120 and 200 characters;
// logo and line_qr in lower case when exactly 64 hexadecimal digits, else empty. Always these six texts, in this
// order.
core::JsonValue normalize_brand(const core::JsonValue& value);
// The member when the value is an object and the member a text, else the empty text.
std::string brand_text(const core::JsonValue& value, std::string_view member);

// The custom host record kept in remote_custom for a pushed value: {"host","status","ssl_status","error","active",
// "target"} when the value names a valid host (1 to 253 of a-z, 0-9, "-" and ".", after lower-casing), else null.
core::JsonValue custom_host_record(const core::JsonValue& value);

}  // namespace vorn::cloud
