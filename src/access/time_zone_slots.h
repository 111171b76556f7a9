#pragma once
// The site's time-zone slots 1 to 63 (table time_zones): the computer is the source from which controllers
// receive them. A row holds the slot's name, holiday pass, link, level and its days as fourteen numbers joined
// by commas without blanks ("0,0,480,1020,...": start and end minutes of Sunday first, then Monday to Saturday).
// No operation here deletes a row: a number the editor removes keeps its row as a closed placeholder until the
// number may be used again.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "controller/zone.h"
#include "core/db.h"

namespace vorn::access {

using controller::TimeZone;
using controller::TimeZoneSlot;
using controller::ZoneSpan;

// Writes one slot with one upsert on idx (name, holiday pass as 0 or 1, link, level, days text). Callers with
// several slots call it once per slot. Runs in the caller's transaction, if any.
Result<void> save_time_zones(core::Db& db, std::uint8_t idx, std::string_view name, const TimeZone& zone);

// Every row in ascending idx as [{"idx":N,"name":"...","holiday_pass":true|false,"link":N,"level":N,
// "days":"..."},...] (no blanks; holiday_pass true for any non-zero value, days the stored text).
Result<std::string> list_time_zones_json(core::Db& db);

// Every row in ascending idx, in the form controllers take. Never refuses a row: see minute_pieces; the numbers
// pair up in order into days 0 to 6, a day without a full pair gets (0, 0), numbers after the fourteenth are
// ignored.
Result<std::vector<TimeZoneSlot>> load_time_zone_slots(core::Db& db);

// The pieces of a text split at commas, each trimmed, that read as decimal numbers 0 to 65535; the others are
// dropped.
std::vector<std::uint16_t> minute_pieces(std::string_view text);

// The stored days text of seven spans.
std::string days_text(const std::array<ZoneSpan, 7>& days);

}  // namespace vorn::access
