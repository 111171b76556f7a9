/*
 * Builds preview answers by joining JSON texts made separately, so their exact first and last
 * characters matter. A people part and a punch part each carry their own ok flag and are wrapped
 * into one object; the install preview then reopens that object and adds what the folder scan
 * found. Punches are judged against the state the import would leave: users the people text would
 * write and punches that new events would make are worked out first and passed in.
 */
#include "backup/legacy_preview.h"

#include <fmt/format.h>

#include <map>
#include <unordered_set>

#include "backup/legacy_apply.h"
#include "core/text.h"
#include "events/event_text.h"
#include "people_io/import_preview.h"
#include "web/reply.h"

namespace vorn::backup {

namespace {

// The "ok" member must stay first in both constants, because preview_people_and_punches recognises
// success by the opening characters.
constexpr std::string_view kEmptyUsers = R"({"ok":true,"total":0,"create":0,"update":0,"skip":0,"rows":[]})";
constexpr std::string_view kEmptyPunches =
    R"({"ok":true,"total_unique":0,"new":0,"existing":0,"unknown_users":0,"days":[]})";

// Its opening differs from the success prefix, which is what turns the combined "ok" to false.
std::string punches_error(std::string_view msg) { return R"({"ok":false,"msg":")" + web::json_escape(msg) + "\"}"; }

// The user numbers the import would write to (rows whose position the system chooses carry none).
std::unordered_set<std::uint32_t> import_user_numbers(core::Db& db, std::string_view text, bool update_existing) {
  std::unordered_set<std::uint32_t> out;
  auto rows = people_io::parse_people_table(db, text);
  // A people text that cannot be read or classified gives an empty set, not an error; the people
  // part of the preview is made separately from the same text. Its users then count as unknown
  // unless they are already stored.
  if (!rows) return out;
  auto planned = people_io::classify_import_rows(db, *rows, update_existing, std::nullopt);
  if (!planned) return out;
  for (const people_io::PreviewRow& r : planned->rows)
    if (r.row && r.row->user_no) out.insert(*r.row->user_no);
  return out;
}

Result<std::string> punches_json(core::Db& db, std::string_view punch_text, const EventPunches& event_punches,
                                 const std::unordered_set<std::uint32_t>& import_users) {
  const std::vector<LegacyPunchRow> rows = TRY(parse_legacy_punch_text(punch_text));
  std::unordered_set<std::uint32_t> stored_users;
  {
    // All stored user numbers are loaded once, so the loop below needs no user query for each
    // punch.
    auto stmt = TRY(db.prepare("SELECT user_no FROM users"));
    while (TRY(stmt.step())) stored_users.insert(static_cast<std::uint32_t>(stmt.int64(0)));
  }
  std::map<std::string, std::pair<std::size_t, std::size_t>> days;  // date -> (new, existing)
  std::unordered_set<std::uint32_t> unknown;
  std::size_t existing = 0;
  for (const LegacyPunchRow& r : rows) {
    // A punch that a new card event would make counts as existing, since the import gets it from
    // the event. Testing the set first also spares the database query.
    bool exists = event_punches.contains({r.date, r.time, r.user_no});
    if (!exists)
      exists = TRY(db.query_int("SELECT 1 FROM punches WHERE user_no=?1 AND date=?2 AND time=?3",
                                static_cast<std::int64_t>(r.user_no), r.date, r.time))
                   .has_value();
    // This is independent of whether the punch exists, and the set counts a user with several
    // punches once.
    if (!stored_users.contains(r.user_no) && !import_users.contains(r.user_no)) unknown.insert(r.user_no);
    // The first access creates the pair (0, 0). The map's text order is also date order for
    // YYYY-MM-DD.
    auto& day = days[r.date];
    if (exists) {
      ++existing;
      ++day.second;
    } else {
      ++day.first;
    }
  }
  // Every row is either new or existing, so 10 rows with 3 existing report 7 new.
  std::string out = fmt::format(R"({{"ok":true,"total_unique":{},"new":{},"existing":{},"unknown_users":{},"days":[)",
                                rows.size(), rows.size() - existing, existing, unknown.size());
  bool first = true;
  for (const auto& [date, counts] : days) {
    if (!first) out += ',';
    first = false;
    out += fmt::format(R"({{"date":"{}","new":{},"existing":{}}})", date, counts.first, counts.second);
  }
  out += "]}";
  return out;
}

// Items past the limit are dropped without a mark in the array, so a caller that needs the full
// number must write it separately, as other_count does.
void append_text_array(std::string& out, const std::vector<std::string>& items, std::size_t limit) {
  out += '[';
  for (std::size_t i = 0; i < items.size() && i < limit; ++i) {
    if (i) out += ',';
    out += web::json_quoted(items[i]);
  }
  out += ']';
}

}  // namespace

// The brackets are left to the caller, so an empty list gives an empty text and becomes [] there.
std::string holiday_dates_json(const std::vector<LegacyHolidayEntry>& dates) {
  std::string out;
  for (std::size_t i = 0; i < dates.size(); ++i) {
    if (i) out += ',';
    out += fmt::format(R"({{"month":{},"day":{}}})", dates[i].month, dates[i].day);
  }
  return out;
}

std::string preview_people_and_punches(core::Db& db, std::string_view people_text, std::string_view punch_text,
                                       bool update_existing, const EventPunches& event_punches) {
  // A blank text means there is nothing of that kind to import and gives zero counts with "ok"
  // true, not an error.
  const bool people_blank = core::trim(people_text).empty();
  const std::string users = people_blank ? std::string(kEmptyUsers)
                                         : people_io::preview_people_import(db, people_text, update_existing, std::nullopt);
  std::string punches;
  if (core::trim(punch_text).empty()) {
    punches = kEmptyPunches;
  } else {
    const auto import_users = people_blank ? std::unordered_set<std::uint32_t>{}
                                           : import_user_numbers(db, people_text, update_existing);
    auto p = punches_json(db, punch_text, event_punches, import_users);
    // A punch error becomes JSON inside its own part, so the people part still reaches the
    // operator.
    punches = p ? std::move(*p) : punches_error(p.error().message);
  }
  const bool ok = users.starts_with(R"({"ok":true)") && punches.starts_with(R"({"ok":true)");
  return fmt::format(R"({{"ok":{},"users":{},"punches":{}}})", ok ? "true" : "false", users, punches);
}

std::string handle_legacy_folder_preview(core::Db& db, std::string_view people_text, std::string_view punch_text,
                                         bool update_existing) {
  // With no events in this import, only the punches table can make a punch existing.
  return preview_people_and_punches(db, people_text, punch_text, update_existing, {});
}

Result<std::string> preview_legacy_install(core::Db& db, const LegacyScanRequest& request, bool update_existing) {
  const LegacyScan scan = TRY(scan_legacy_folders(request));
  // Links between time zones are checked before any counting, so a bad link returns an error and
  // no preview.
  TRY(check_legacy_zone_links(db, scan.time_zones));
  // One lookup per event serves both the punches of new card passes and the count of new events.
  EventPunches event_punches;
  std::size_t event_new = 0;
  for (const controller::EventRecord& e : scan.events) {
    // An event already stored adds no key to event_punches, so its punch counts as existing only
    // if the punches table holds it.
    if (TRY(legacy_event_exists(db, e))) continue;
    ++event_new;
    // New events with other function codes are counted, but add no punch.
    if (e.func_code == 11)
      event_punches.insert({events::format_event_date(e), events::format_event_hhmm(e), e.user_no});
  }
  std::string out = preview_people_and_punches(db, scan.people_text, scan.attendance_text, update_existing, event_punches);
  // A failed part is returned as it stands, as a successful Result whose JSON says "ok" false;
  // without the fingerprint and sources, the operator has nothing to confirm.
  if (!out.starts_with(R"({"ok":true)")) return out;
  if (!out.ends_with('}')) return fail("遷移預覽格式錯誤");
  // Dropping the closing brace reopens the object so members can be appended. The "}}" at the end
  // closes sources and then the whole object.
  out.pop_back();

  std::vector<std::string> days = scan.days;
  // Sorting first is required, because unique removes only neighbouring repeats. dut_count is
  // therefore the number of distinct days.
  std::sort(days.begin(), days.end());
  days.erase(std::unique(days.begin(), days.end()), days.end());

  out += ",\"fingerprint\":" + web::json_quoted(scan.fingerprint);
  out += ",\"sources\":{\"client_dir\":" + web::json_quoted(scan.client_dir);
  out += ",\"server_dir\":" + web::json_quoted(scan.server_dir);
  out += ",\"date_from\":" + web::json_quoted(request.date_from.value_or(""));
  out += ",\"date_to\":" + web::json_quoted(request.date_to.value_or(""));
  out += ",\"user_file\":\"Default.usr\"";
  out += fmt::format(",\"dut_count\":{},\"days\":", days.size());
  append_text_array(out, days, days.size());
  out += ",\"time_zones\":[";
  for (std::size_t i = 0; i < scan.time_zones.size(); ++i) {
    const LegacyZoneEntry& z = scan.time_zones[i];
    if (i) out += ',';
    out += fmt::format(R"({{"idx":{},"name":"701 時段 {:02}","holiday_pass":{},"link":{},"level":{},"days":[)", z.idx,
                       z.idx, z.holiday_pass ? "true" : "false", z.link, z.level);
    // Times stay as minutes of the day, Sunday first: 08:00 to 17:30 is written [480,1050].
    for (std::size_t d = 0; d < 7; ++d)
      out += fmt::format("{}[{},{}]", d ? "," : "", z.days[d].first, z.days[d].second);
    out += "]}";
  }
  out += fmt::format("],\"time_zone_count\":{},\"holidays\":[{}],\"holiday_count\":{}", scan.time_zones.size(),
                     holiday_dates_json(scan.holidays), scan.holidays.size());
  out += fmt::format(",\"special_holidays\":[{}],\"special_holiday_count\":{}", holiday_dates_json(scan.special_holidays),
                     scan.special_holidays.size());
  out += fmt::format(",\"message_records\":{},\"event_count\":{},\"event_new\":{},\"event_existing\":{}",
                     scan.message_records, scan.events.size(), event_new, scan.events.size() - event_new);
  out += fmt::format(",\"other_count\":{},\"other_files\":", scan.other_files.size());
  // At most 40 names are listed, while other_count above gives the full number.
  append_text_array(out, scan.other_files, 40);
  out += ",\"empty_settings\":";
  append_text_array(out, scan.empty_settings, 40);
  out += "}}";
  return out;
}

}  // namespace vorn::backup
