#pragma once
// The dealer's pictures brought in from the cloud service, and the dealer lookup of the sign-up form.
//
// After an accepted heartbeat each picture ("logo", then "line_qr") follows the digest the cloud service pushed:
// an empty digest deletes its file; a file whose SHA-256 already matches stays; otherwise the picture is fetched
// (site credentials, the cloud call's time limit, at most 102,400 bytes, status 200 only) and kept only when its
// SHA-256 equals the digest and its first bytes are PNG, JPEG or WebP: it is written to brand-<kind>.img.tmp,
// flushed and renamed over brand-<kind>.img. Whatever fails leaves the kept file as it was and is tried again at
// the next accepted heartbeat; nothing is reported.
#include <string>
#include <string_view>

#include "cloud/cloud_state.h"
#include "platform/result.h"

namespace vorn::cloud {

inline constexpr std::size_t kBrandImageMaxBytes = 102'400;

// Runs under one process-wide lock: the worker's heartbeat and a manual one would write the same temporary file.
void sync_brand_images(const std::string& db_path, std::string_view base, const CloudState& state);

// The dealer's name for a dealer code (trimmed; 3 to 12 ASCII letters or digits, else "查不到這個代碼" and nothing
// is sent), asked of the cloud service without credentials with a 10 s limit; or the text for the user.
Result<std::string> lookup_dealer(std::string_view code);

}  // namespace vorn::cloud
