/*
 * Answers time-zone and holiday requests for both series, checking a request in full before
 * anything is stored, so a refused one changes nothing. The E series keeps these tables in the
 * station's own members and can read them back here. The H series only writes here, straight into
 * its EEPROM image, and the EEPROM read returns those bytes.
 */
#include "controller_sim/station_parts.h"

#include <algorithm>

namespace vorn::sim {

namespace {

constexpr std::uint8_t kRead = 0x52;  // 'R'
constexpr std::size_t kHZones = 8832, kHHolidays = 9216;

std::optional<Bytes> time_zone(Station& st, const Bytes& d, bool apply) {
  if (st.series == Series::E) {
    if (d.size() == 3 && d[1] == 0x01 && d[2] == kRead) {
      // Looks up with find so that reading an unset zone answers 30 zeros without adding a map
      // entry.
      auto it = st.time_zones.find(d[0]);
      std::array<std::uint8_t, 30> record{};
      if (it != st.time_zones.end()) record = it->second;
      return short_frame(0, 0x03, record);  // the record itself, no station byte
    }
    if (d.size() != 32 || d[1] != 0x01) return nack_reply();
    if (apply) std::copy(d.begin() + 2, d.end(), st.time_zones[d[0]].begin());
    return ack_reply();
  }
  // H: index 1..11, 0x01, the 32-byte form, kept in the EEPROM.
  if (d.size() != 34 || d[1] != 0x01 || d[0] < 1 || d[0] > 11) return nack_reply();
  // Index 11 starts at 8832 + 352 = 9184 and ends at 9216, exactly where the holiday image begins,
  // so a higher index would overwrite holidays.
  if (apply) std::copy(d.begin() + 2, d.end(), st.eeprom.begin() + static_cast<std::ptrdiff_t>(kHZones + 32 * d[0]));
  return ack_reply();
}

std::optional<Bytes> holidays(Station& st, const Bytes& d, bool apply) {
  if (st.series == Series::E) {
    if (d.size() == 3 && d[2] == kRead) {
      std::size_t first = d[0], count = d[1];
      if (first + count > 120) return nack_reply();
      // Each entry takes two bytes: first 118 with count 2 gives bytes 236 to 239, the table's
      // end.
      return short_frame(0, 0x03, ByteView(st.holidays).subspan(2 * first, 2 * count));  // no station byte
    }
    if (d.size() != 242 || d[0] != 0 || d[1] != 120) return nack_reply();
    if (apply) std::copy(d.begin() + 2, d.end(), st.holidays.begin());
    return ack_reply();
  }
  // H: first entry, entries in the piece (1..16), the piece, kept in the EEPROM's holiday image.
  if (d.size() < 4) return nack_reply();
  std::size_t first = d[0], count = d[1];
  if (count < 1 || count > 16 || first + count > 120 || d.size() != 2 + 2 * count) return nack_reply();
  if (apply) {
    std::copy(d.begin() + 2, d.end(), st.eeprom.begin() + static_cast<std::ptrdiff_t>(kHHolidays + 2 * first));
  }
  return ack_reply();
}

}  // namespace

std::optional<Bytes> answer_time_tables(Station& st, const SimFrame& r, bool apply) {
  if (r.func == 0x2A) return time_zone(st, r.data, apply);
  if (r.func == 0x2C) return holidays(st, r.data, apply);
  return std::nullopt;
}

}  // namespace vorn::sim
