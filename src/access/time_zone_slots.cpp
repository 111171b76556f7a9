/*
 * Moves time-zone slots between table rows and the forms the routes, the slot list and the
 * controllers use. A slot's seven days travel as one comma-joined text: days_text writes it, and
 * minute_pieces with the pairing in load_time_zone_slots reads it back leniently.
 */
#include "access/time_zone_slots.h"

#include <fmt/format.h>

#include "core/json_text.h"
#include "core/parse.h"
#include "core/text.h"

namespace vorn::access {

std::vector<std::uint16_t> minute_pieces(std::string_view text) {
  std::vector<std::uint16_t> out;
  for (std::string_view piece : core::split(text, ',')) {
    // A dropped piece shifts the later ones: "480,x,1020" gives 480 and 1020. A caller that needs
    // all fourteen must check the count itself.
    auto n = core::parse_int<std::uint16_t>(core::trim(piece));
    if (n) out.push_back(*n);
  }
  return out;
}

std::string days_text(const std::array<ZoneSpan, 7>& days) {
  std::string out;
  for (const auto& [start, end] : days) {
    if (!out.empty()) out += ',';
    out += fmt::format("{},{}", start, end);
  }
  return out;
}

Result<void> save_time_zones(core::Db& db, std::uint8_t idx, std::string_view name, const TimeZone& zone) {
  // The conflict branch updates the existing row in place, so saving a slot again neither fails
  // nor adds a second row.
  TRY(db.run("INSERT INTO time_zones(idx,name,holiday_pass,link,level,days) VALUES(?1,?2,?3,?4,?5,?6) "
             "ON CONFLICT(idx) DO UPDATE SET name=excluded.name,holiday_pass=excluded.holiday_pass,"
             "link=excluded.link,level=excluded.level,days=excluded.days",
             static_cast<int>(idx), name, zone.holiday_pass, static_cast<int>(zone.link),
             static_cast<int>(zone.level), days_text(zone.days)));
  return {};
}

Result<std::string> list_time_zones_json(core::Db& db) {
  auto stmt = TRY(db.prepare("SELECT idx,name,holiday_pass,link,level,days FROM time_zones ORDER BY idx"));
  std::string out = "[";
  while (TRY(stmt.step())) {
    // The text starts as "[", so a size above 1 means a row is already there and a comma is due.
    if (out.size() > 1) out += ',';
    out += fmt::format(R"({{"idx":{},"name":"{}","holiday_pass":{},"link":{},"level":{},"days":"{}"}})",
                       stmt.int64(0), core::json_escape(stmt.text(1)), stmt.int64(2) != 0 ? "true" : "false",
                       stmt.int64(3), stmt.int64(4), core::json_escape(stmt.text(5)));
  }
  out += ']';
  return out;
}

Result<std::vector<TimeZoneSlot>> load_time_zone_slots(core::Db& db) {
  auto stmt = TRY(db.prepare("SELECT idx,holiday_pass,link,level,days FROM time_zones ORDER BY idx"));
  std::vector<TimeZoneSlot> slots;
  while (TRY(stmt.step())) {
    TimeZoneSlot s;
    s.idx = static_cast<std::uint8_t>(stmt.int64(0));
    s.zone.holiday_pass = stmt.int64(1) != 0;
    s.zone.link = static_cast<std::uint8_t>(stmt.int64(2));
    s.zone.level = static_cast<std::uint8_t>(stmt.int64(3));
    const std::vector<std::uint16_t> minutes = minute_pieces(stmt.text(4));
    // With five numbers, days 0 and 1 are filled and the fifth is left over, since day 2 would
    // need index 5.
    for (std::size_t day = 0; day < 7 && 2 * day + 1 < minutes.size(); ++day)
      s.zone.days[day] = {minutes[2 * day], minutes[2 * day + 1]};
    slots.push_back(s);
  }
  return slots;
}

}  // namespace vorn::access
