/*
 * Holds the two halves of the notification settings and decides what they mean together. The rules
 * come from the cloud state as JSON and fall back to built-in defaults as a whole when malformed;
 * the local choices are short texts in the settings table, with lists separated by commas.
 * save_notify_settings checks a form against the rules before it writes, and load_notify_local
 * reads the same texts back for each use. Local choices can narrow the kinds and add optional
 * alarm codes, but not go beyond what the rules allow. The text-to-number and text-to-time helpers
 * serve the detectors as well.
 */
#include "dashboard/notify_settings.h"

#include <algorithm>
#include <charconv>
#include <ctime>
#include <fmt/format.h>

#include "core/settings.h"
#include "core/text.h"
#include "platform/clock.h"
#include "platform/utf8.h"

namespace vorn::dashboard {

namespace {

using core::JsonKind;
using core::JsonValue;

// Member readers: false when the value has the wrong type, which makes the whole rules the defaults.
bool read_texts(const JsonValue& v, std::vector<std::string>& out) {
  if (!v.is_array()) return false;
  // Collected aside and moved at the end, so a wrong item leaves out unchanged.
  std::vector<std::string> r;
  for (const JsonValue& item : v.items) {
    if (!item.is_string()) return false;
    r.push_back(item.text);
  }
  out = std::move(r);
  return true;
}

bool read_codes(const JsonValue& v, std::vector<std::int64_t>& out) {
  if (!v.is_array()) return false;
  std::vector<std::int64_t> r;
  for (const JsonValue& item : v.items) {
    auto n = item.as_int64();
    if (!n) return false;
    r.push_back(*n);
  }
  out = std::move(r);
  return true;
}

bool read_int(const JsonValue& v, std::int64_t& out) {
  auto n = v.as_int64();
  if (!n) return false;
  out = *n;
  return true;
}

// The position in this list is also the index in read_member and the place in the array form of
// the rules. A new member belongs at the end, with its own case there; reordering would put values
// into the wrong fields.
constexpr std::string_view kMembers[] = {"events",         "line_events",           "alarm_codes",
                                         "alarm_codes_optional", "alarm_count",   "alarm_window_minutes",
                                         "alarm_max_age_minutes", "offline_minutes", "backup_fails",
                                         "cloud_backup_fails",    "expire_minutes",  "recipient_max"};

// Callers pass an index below the size of kMembers, so the default case is the last member,
// recipient_max. It is read as unsigned, which refuses a negative number.
bool read_member(NotifySettings& s, std::size_t index, const JsonValue& v) {
  switch (index) {
    case 0: return read_texts(v, s.events);
    case 1: return read_texts(v, s.line_events);
    case 2: return read_codes(v, s.alarm_codes);
    case 3: return read_codes(v, s.alarm_codes_optional);
    case 4: return read_int(v, s.alarm_count);
    case 5: return read_int(v, s.alarm_window_minutes);
    case 6: return read_int(v, s.alarm_max_age_minutes);
    case 7: return read_int(v, s.offline_minutes);
    case 8: return read_int(v, s.backup_fails);
    case 9: return read_int(v, s.cloud_backup_fails);
    case 10: return read_int(v, s.expire_minutes);
    default: {
      auto n = v.as_uint64();
      if (!n) return false;
      s.recipient_max = *n;
      return true;
    }
  }
}

// A missing setting and a failed read both give empty text, which the callers take as off or as an
// empty list.
std::string setting_text(core::Db& db, std::string_view key) {
  auto v = core::get_setting(db, key);
  return v && *v ? **v : std::string();
}

// Lower case of every letter by Unicode's one-to-one mapping, independent of the process locale.
std::string unicode_lower(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    // next_code_point moves i past the character it reads, which is why the loop has no step of
    // its own.
    char32_t c = platform::next_code_point(text, i);
    platform::append_utf8(out, core::simple_lower(c));
  }
  return out;
}

bool notify_email_ok(std::string_view address) {
  const auto at = address.find('@');
  if (at == std::string_view::npos || address.size() > 254 || at == 0) return false;
  const std::string_view domain = address.substr(at + 1);
  // The search for a dot comes first because it also rules out an empty domain, on which front()
  // and back() would be undefined.
  if (domain.find('.') == std::string_view::npos || domain.front() == '.' || domain.back() == '.') return false;
  // The first search stopped at the leftmost @, so a second one can only be in this part.
  if (domain.find('@') != std::string_view::npos) return false;
  for (std::size_t i = 0; i < address.size();) {
    const char32_t c = platform::next_code_point(address, i);
    // A comma would split the address in two when the stored list is read back. Control characters
    // and white space of any script are refused with it.
    if (c == ',' || c < 0x20 || (c >= 0x7F && c <= 0x9F) || core::is_white_space(c)) return false;
  }
  return true;
}

// The counterpart of split_notify_list: trimmed, non-empty items without commas come back
// unchanged.
std::string join(const std::vector<std::string>& items) {
  std::string out;
  for (const auto& s : items) out += (out.empty() ? "" : ",") + s;
  return out;
}

}  // namespace

NotifySettings default_notify_settings() { return NotifySettings{}; }

// Accepts an object with named members or an array with the values in kMembers order. Members not
// given keep their defaults, but one bad value discards everything read so far, so that half-read
// rules are not used.
NotifySettings notify_settings_from_json(const core::JsonValue& value) {
  NotifySettings s;
  if (value.is_object()) {
    bool seen[std::size(kMembers)] = {};
    for (const auto& [name, v] : value.members) {
      auto it = std::find(std::begin(kMembers), std::end(kMembers), name);
      // Unknown names are passed over, so rules with additional members still load.
      if (it == std::end(kMembers)) continue;
      const auto index = static_cast<std::size_t>(it - std::begin(kMembers));
      // A name given twice counts as malformed, just like a wrong type.
      if (seen[index] || !read_member(s, index, v)) return NotifySettings{};
      seen[index] = true;
    }
    return s;
  }
  // A shorter array sets only the leading members: five values reach from events to alarm_count.
  // One longer than the list gives the defaults.
  if (value.is_array() && value.items.size() <= std::size(kMembers)) {
    for (std::size_t i = 0; i < value.items.size(); ++i)
      if (!read_member(s, i, value.items[i])) return NotifySettings{};
    return s;
  }
  return NotifySettings{};
}

NotifySettings notify_settings_from_cloud(const cloud::CloudState& state) {
  return notify_settings_from_json(state.notify);
}

NotifySettings effective_notify_settings(const std::string& db_path) {
  auto state = cloud::load_cloud_state(db_path);
  return state ? notify_settings_from_cloud(*state) : default_notify_settings();
}

std::vector<std::string> split_notify_list(std::string_view text) {
  std::vector<std::string> out;
  for (std::string_view piece : core::split(text, ',')) {
    // Trimming before the test drops blank pieces as well: " a, ,b," gives a and b.
    piece = core::trim_unicode_space(piece);
    if (!piece.empty()) out.emplace_back(piece);
  }
  return out;
}

// Accepts an optional sign and ASCII digits only: "+7" and "007" give 7, while "7a", "-" and a
// number beyond 64 bits give none. The plus sign is taken off by hand because from_chars does not
// accept one.
std::optional<std::int64_t> parse_notify_code(std::string_view text) {
  std::string_view digits = text;
  bool negative = false;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  // Read with the sign so that the smallest value fits.
  const std::string whole = fmt::format("{}{}", negative ? "-" : "", digits);
  std::int64_t n = 0;
  auto [end, ec] = std::from_chars(whole.data(), whole.data() + whole.size(), n);
  if (ec != std::errc() || end != whole.data() + whole.size()) return std::nullopt;
  return n;
}

// Does not fail: unreadable settings leave notifications off and the lists empty, and a piece of
// the extra codes that is no number is skipped.
NotifyLocalSettings load_notify_local(core::Db& db) {
  NotifyLocalSettings l;
  l.enabled = setting_text(db, "notify_enabled") == "1";
  l.off = split_notify_list(setting_text(db, "notify_off"));
  for (const std::string& piece : split_notify_list(setting_text(db, "notify_alarm_extra")))
    if (auto code = parse_notify_code(piece)) l.alarm_extra.push_back(*code);
  l.recipients = split_notify_list(setting_text(db, "notify_recipients"));
  l.admins = setting_text(db, "notify_admins") == "1";
  return l;
}

// The rules must offer the kind and the local list must not switch it off. A kind missing from the
// rules stays off whatever the local list says.
bool notify_kind_enabled(const std::vector<std::string>& events, const std::vector<std::string>& off,
                         std::string_view kind) {
  return std::find(events.begin(), events.end(), kind) != events.end() &&
         std::find(off.begin(), off.end(), kind) == off.end();
}

// The stored extras are checked against the rules on each call, so a code the cloud no longer
// offers stops counting without a new save. Fixed 7 and 3, optional 9, and extras 9 and 12 give 3,
// 7, 9.
std::vector<std::int64_t> notify_alarm_codes(const NotifySettings& rules, const NotifyLocalSettings& local) {
  std::vector<std::int64_t> codes = rules.alarm_codes;
  for (std::int64_t c : local.alarm_extra)
    if (std::find(rules.alarm_codes_optional.begin(), rules.alarm_codes_optional.end(), c) !=
        rules.alarm_codes_optional.end())
      codes.push_back(c);
  // unique removes only neighbouring repeats, so the codes have to be sorted first.
  std::sort(codes.begin(), codes.end());
  codes.erase(std::unique(codes.begin(), codes.end()), codes.end());
  return codes;
}

// All checks come before the first write, so a refused form leaves the stored settings as they
// were. The returned text is the message for the user, in both cases.
Result<std::string> save_notify_settings(core::Db& db, const std::string& db_path, bool enabled, std::string_view off,
                                         std::string_view extra, std::string_view recipients, bool admins) {
  // The limits are those of the cloud state, or the defaults while it cannot be loaded.
  const NotifySettings rules = effective_notify_settings(db_path);
  const std::vector<std::string> off_list = split_notify_list(off);
  for (const std::string& kind : off_list)
    if (std::find(std::begin(kNotifyKinds), std::end(kNotifyKinds), kind) == std::end(kNotifyKinds))
      return std::unexpected(Error{"有不認得的通知項目"});
  std::vector<std::string> codes;
  for (const std::string& piece : split_notify_list(extra)) {
    auto code = parse_notify_code(piece);
    if (!code || std::find(rules.alarm_codes_optional.begin(), rules.alarm_codes_optional.end(), *code) ==
                     rules.alarm_codes_optional.end())
      return std::unexpected(Error{"有不能加選的事件代碼"});
    // Stored in plain form, so "+07" is written as "7".
    codes.push_back(std::to_string(*code));
  }
  std::vector<std::string> to;
  for (const std::string& piece : split_notify_list(recipients)) {
    std::string lower = unicode_lower(piece);
    if (to.empty() || to.back() != lower) to.push_back(std::move(lower));
  }
  if (to.size() > rules.recipient_max)
    return std::unexpected(Error{"收件人最多 " + std::to_string(rules.recipient_max) + " 個"});
  for (const std::string& address : to)
    if (!notify_email_ok(address)) return std::unexpected(Error{"Email 格式不正確：" + address});

  TRY(core::set_setting(db, "notify_enabled", enabled ? "1" : "0"));
  TRY(core::set_setting(db, "notify_off", join(off_list)));
  TRY(core::set_setting(db, "notify_alarm_extra", join(codes)));
  TRY(core::set_setting(db, "notify_recipients", join(to)));
  TRY(core::set_setting(db, "notify_admins", admins ? "1" : "0"));
  if (enabled) {
    // Events stored before notifications were switched on never raise alarms.
    auto newest = TRY(db.query_int("SELECT MAX(id) FROM access_events"));
    // An empty event table stores 0, so the first event recorded later lies after the cursor.
    TRY(core::set_setting(db, "notify_event_cursor", std::to_string(newest.value_or(0))));
  }
  return std::string("已儲存");
}

// Reads local time text such as "2024-05-01 08:30:00" and ignores what follows the 19th byte,
// fractions of a second for example.
std::optional<std::int64_t> local_text_to_unix(std::string_view text) {
  // The length test comes first because the code below indexes fixed positions up to 18.
  if (text.size() < 19) return std::nullopt;
  // The 20th byte continuing a character means the first 19 bytes cut one in two.
  if (text.size() > 19 && (static_cast<unsigned char>(text[19]) & 0xC0) == 0x80) return std::nullopt;
  const std::string_view t = text.substr(0, 19);
  auto digits = [&](std::size_t at, std::size_t n) -> std::optional<int> {
    int v = 0;
    for (std::size_t i = at; i < at + n; ++i) {
      if (t[i] < '0' || t[i] > '9') return std::nullopt;
      v = v * 10 + (t[i] - '0');
    }
    return v;
  };
  if (t[4] != '-' || t[7] != '-' || t[10] != ' ' || t[13] != ':' || t[16] != ':') return std::nullopt;
  // Only the digits are checked here, not their ranges; the round trip below rejects a month 13 or
  // an hour 25.
  auto y = digits(0, 4), mo = digits(5, 2), d = digits(8, 2), h = digits(11, 2), mi = digits(14, 2), s = digits(17, 2);
  if (!y || !mo || !d || !h || !mi || !s) return std::nullopt;
  std::optional<std::int64_t> best;
  // Both readings of the wall time, each kept only when it turns back into the same wall time: a skipped time
  // has none, a repeated one has two and the earlier wins.
  for (int dst : {0, 1}) {
    std::tm tm{};
    tm.tm_year = *y - 1900;
    tm.tm_mon = *mo - 1;
    tm.tm_mday = *d;
    tm.tm_hour = *h;
    tm.tm_min = *mi;
    tm.tm_sec = *s;
    tm.tm_isdst = dst;
    const std::time_t r = std::mktime(&tm);
    // mktime returns -1 for a failure but also for the second before the epoch. A value dated 31
    // December 1969 is therefore let through to the comparison below.
    if (r == static_cast<std::time_t>(-1) && !(tm.tm_year == 69 && tm.tm_mon == 11 && tm.tm_mday == 31)) continue;
    // mktime moves impossible dates on instead of refusing them: 30 February 2024 becomes 1 March,
    // differs from the input here and is dropped.
    const std::tm back = platform::local_tm(static_cast<std::int64_t>(r));
    if (back.tm_year != *y - 1900 || back.tm_mon != *mo - 1 || back.tm_mday != *d || back.tm_hour != *h ||
        back.tm_min != *mi || back.tm_sec != *s)
      continue;
    if (!best || r < *best) best = static_cast<std::int64_t>(r);
  }
  return best;
}

}  // namespace vorn::dashboard
