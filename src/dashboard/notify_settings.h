#pragma once
// The two sets of notification settings and how they combine: the rules the cloud service pushes (NotifySettings,
// the notify member of cloud.json, never edited here) and the operator's local choices (NotifyLocalSettings, five
// keys of app_settings). A kind is active when the cloud offers it and the operator has not switched it off; the
// alarm codes are the cloud's fixed ones plus the operator's additions that the cloud still lists as optional.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cloud/cloud_state.h"
#include "core/db.h"

namespace vorn::dashboard {

// Every kind of notification, in the order they are listed for the user.
inline constexpr std::string_view kNotifyKinds[] = {"offline", "online", "alarm", "backup", "cloud_backup"};

struct NotifySettings {
  std::vector<std::string> events{"offline", "online", "alarm", "backup", "cloud_backup"};
  std::vector<std::string> line_events{"offline", "online", "alarm"};
  std::vector<std::int64_t> alarm_codes{9, 17, 21};
  std::vector<std::int64_t> alarm_codes_optional{20, 22, 25, 27};
  std::int64_t alarm_count = 1;
  std::int64_t alarm_window_minutes = 5;
  std::int64_t alarm_max_age_minutes = 10;
  std::int64_t offline_minutes = 10;
  std::int64_t backup_fails = 1;
  std::int64_t cloud_backup_fails = 3;
  std::int64_t expire_minutes = 60;
  std::uint64_t recipient_max = 6;
  bool operator==(const NotifySettings&) const = default;
};

struct NotifyLocalSettings {
  bool enabled = false;
  std::vector<std::string> off;
  std::vector<std::int64_t> alarm_extra;
  std::vector<std::string> recipients;
  bool admins = false;
};

NotifySettings default_notify_settings();
// The rules of a JSON value: an object by member names, an array of up to twelve values in member order; any
// other value, a member of the wrong type or given twice, or a longer array gives the defaults whole.
NotifySettings notify_settings_from_json(const core::JsonValue& value);
NotifySettings notify_settings_from_cloud(const cloud::CloudState& state);
// The cloud's rules when the site is registered, else the defaults.
NotifySettings effective_notify_settings(const std::string& db_path);

// The local choices; an absent or unreadable key reads as the empty text.
NotifyLocalSettings load_notify_local(core::Db& db);
// The text split at ",", pieces trimmed of Unicode white space, empty ones dropped.
std::vector<std::string> split_notify_list(std::string_view text);
// A decimal signed 64-bit integer: an optional sign, then digits only.
std::optional<std::int64_t> parse_notify_code(std::string_view text);

bool notify_kind_enabled(const std::vector<std::string>& events, const std::vector<std::string>& off,
                         std::string_view kind);
// The alarm codes in use: the fixed ones, then the local additions the rules list as optional; sorted, unique.
std::vector<std::int64_t> notify_alarm_codes(const NotifySettings& rules, const NotifyLocalSettings& local);

// Checks the form against the rules and writes the five keys (and the alarm cursor when enabled); "已儲存" or
// the first failing check's text, in which case nothing is written.
Result<std::string> save_notify_settings(core::Db& db, const std::string& db_path, bool enabled, std::string_view off,
                                         std::string_view extra, std::string_view recipients, bool admins);

// The first 19 bytes of "YYYY-MM-DD HH:MM:SS" as a local time of this PC in Unix seconds: none for a text that
// does not match, or a local time that does not exist; a time that occurs twice gives the earlier instant.
std::optional<std::int64_t> local_text_to_unix(std::string_view text);

}  // namespace vorn::dashboard
