#include "web/handler_helpers.h"

#include <fmt/format.h>

#include <ctime>

#include "core/database.h"
#include "core/parse.h"
#include "core/text.h"
#include "platform/clock.h"
#include "web/reply.h"

namespace vorn::web {

std::optional<LocalDateTime> parse_db_datetime(std::string_view raw) {
  std::string_view t = core::trim(raw);
  // YYYY-MM-DD HH:MM:SS with exactly these separators; the fields may be of any digit count, as the C
  // library's reader takes them, so they are read one by one.
  int fields[6];
  const char seps[5] = {'-', '-', ' ', ':', ':'};
  std::size_t pos = 0;
  for (int i = 0; i < 6; ++i) {
    std::size_t start = pos;
    while (pos < t.size() && t[pos] >= '0' && t[pos] <= '9') ++pos;
    if (pos == start || pos - start > 9) return std::nullopt;
    auto v = core::parse_int<int>(t.substr(start, pos - start));
    if (!v) return std::nullopt;
    fields[i] = *v;
    if (i < 5) {
      if (pos >= t.size() || t[pos] != seps[i]) return std::nullopt;
      ++pos;
    }
  }
  if (pos != t.size()) return std::nullopt;
  std::tm tm{};
  tm.tm_year = fields[0] - 1900;
  tm.tm_mon = fields[1] - 1;
  tm.tm_mday = fields[2];
  tm.tm_hour = fields[3];
  tm.tm_min = fields[4];
  tm.tm_sec = fields[5];
  tm.tm_isdst = -1;
  std::int64_t unix = platform::local_to_unix(tm);
  if (unix == -1) return std::nullopt;
  // A field out of range (30 February, 24:00) or a time skipped by a clock change does not read back the same.
  std::tm back = platform::local_tm(unix);
  if (back.tm_year != tm.tm_year || back.tm_mon != fields[1] - 1 || back.tm_mday != fields[2] ||
      back.tm_hour != fields[3] || back.tm_min != fields[4] || back.tm_sec != fields[5])
    return std::nullopt;
  return LocalDateTime{fields[0], fields[1], fields[2], fields[3], fields[4], fields[5], unix};
}

std::uint32_t parse_card_text(std::string_view raw) {
  std::string_view t = core::trim(raw);
  auto colon = t.find(':');
  if (colon != std::string_view::npos) {
    std::uint32_t high = core::parse_int<std::uint32_t>(core::trim(t.substr(0, colon))).value_or(0);
    std::uint32_t low = core::parse_int<std::uint32_t>(core::trim(t.substr(colon + 1))).value_or(0);
    return (high << 16) | (low & 0xFFFFu);
  }
  return core::parse_int<std::uint32_t>(t).value_or(0);
}

std::string format_card_text(std::uint32_t card) { return fmt::format("{}:{:05}", card >> 16, card & 0xFFFFu); }

std::string apply_job_reply(std::int64_t job, std::int64_t queued, std::int64_t offline, std::int64_t unchanged,
                            std::string_view msg) {
  return fmt::format("{{\"ok\":true,\"job\":{},\"queued\":{},\"offline\":{},\"unchanged\":{},\"msg\":\"{}\"}}", job,
                     queued, offline, unchanged, json_escape(msg));
}

std::string diagnose_check_json(std::string_view status, std::string_view label, std::string_view detail) {
  return fmt::format("{{\"status\":\"{}\",\"label\":\"{}\",\"detail\":\"{}\"}}", status, json_escape(label),
                     json_escape(detail));
}

std::set<std::string> transport_error_devices(const std::string& db_path) {
  std::set<std::string> keys;
  auto db = core::open_database(db_path);
  if (!db) return keys;
  auto stmt = db->prepare("SELECT source_device FROM event_transport_health WHERE state='transport_error'");
  if (!stmt) return keys;
  std::set<std::string> found;
  while (true) {
    auto row = stmt->step();
    if (!row) return keys;
    if (!*row) break;
    found.insert(stmt->text(0));
  }
  return found;
}

std::pair<std::string, std::string> reset_limit_key(std::string_view login_name, std::string_view client_address) {
  return {"reset:user:" + std::string(login_name), "reset:ip:" + std::string(client_address)};
}

std::optional<FillMode> query_fill_mode(std::string_view query) {
  for (std::string_view part : core::split(query, '&')) {
    if (part == "fill=clear") return FillMode::clear;
    if (part == "fill=empty") return FillMode::empty;
  }
  return std::nullopt;
}

}  // namespace vorn::web
