#pragma once
// One notification pass, as the cloud worker runs it about once a minute while the site is registered: the four
// detectors (links that went down or came back, alarm events since the stored cursor, failed daily backups,
// failed cloud backup uploads) queue what they find under keys that make each occasion queue once, then the
// sender runs. Every failure ends a step or the pass quietly.
#include <cstdint>
#include <string>
#include <string_view>

namespace vorn::dashboard {

// now: Unix seconds, taken by the caller just before the call.
void notify_tick(const std::string& db_path, std::string_view base, std::int64_t now);

}  // namespace vorn::dashboard
