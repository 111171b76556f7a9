#pragma once
// Times as the database keeps them. The link-health writers take the current time from the process clock rather
// than from SQLite's own 'now', so that a test that pins the clock also pins what they store.
#include <string>

namespace vorn::events {

// "YYYY-MM-DD HH:MM:SS" in UTC, the form of datetime('now').
std::string utc_text(long long unix_seconds);

}  // namespace vorn::events
