/*
 * Turns seed text into station records in two passes. The first parses each line into an Entry,
 * asking the simulator which stations exist and of which series; the second writes the entries
 * under the simulator's lock. Nothing is written until the whole text has parsed, so a bad line
 * leaves the stations unchanged. The stations must therefore be added before the seed is applied.
 */
#include "controller_sim/seed.h"

#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace vorn::sim {

namespace {

constexpr std::size_t kBlock = 384;
constexpr std::uint32_t kRecordLength = 300;

// The ten-character limit keeps v below 10^10, so the sum cannot overflow 64 bits before it is
// compared with max. Leading zeros count towards the limit, and a sign or an empty text gives
// nullopt.
std::optional<std::uint64_t> number(const std::string& text, std::uint64_t max) {
  if (text.empty() || text.size() > 10) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<std::uint64_t>(c - '0');
  }
  if (v > max) return std::nullopt;
  return v;
}

struct Entry {
  bool fingerprint = false;
  std::uint8_t station = 0;
  std::uint16_t position = 0;
  std::uint32_t value = 0;  // the card, or the template count
};

Result<Entry> parse_line(Simulator& sim, const std::string& line) {
  std::istringstream in(line);
  std::string kind, station_text, position_text, value_text, extra;
  in >> kind >> station_text >> position_text >> value_text >> extra;
  // The words fill in order, so an empty value_text means one is missing, and a filled extra means
  // one too many, a trailing remark included.
  if ((kind != "user" && kind != "fingerprint") || value_text.empty() || !extra.empty())
    return fail("格式應為 user <站號> <用戶位置> <卡號> 或 fingerprint <站號> <用戶位置> <枚數>");
  Entry e;
  e.fingerprint = kind == "fingerprint";
  auto station = number(station_text, 254);
  if (!station || *station == 0) return fail("站號須為 1~254");
  // Has to come before the with_station call below, whose lookup throws for an unknown number.
  if (!sim.has_station(static_cast<std::uint8_t>(*station))) return fail("模擬卡機沒有站號 " + station_text);
  e.station = static_cast<std::uint8_t>(*station);
  auto position = number(position_text, 65535);
  if (!position) return fail("用戶位置須為 0~65535");
  e.position = static_cast<std::uint16_t>(*position);
  const Series series = sim.with_station(e.station, [](Station& st) { return st.series; });
  if (!e.fingerprint) {
    auto card = number(value_text, 0xFFFFFFFFull);
    if (!card) return fail("卡號須為 0~4294967295");
    if (series == Series::H && e.position >= 1024) return fail("H 系列的用戶位置須小於 1024");
    e.value = static_cast<std::uint32_t>(*card);
    return e;
  }
  auto count = number(value_text, 2);
  if (!count || *count == 0) return fail("指紋枚數須為 1 或 2");
  if (series != Series::E) return fail("只有 E 系列站號能保存指紋範本");
  e.value = static_cast<std::uint32_t>(*count);
  return e;
}

// Replaces what the position held, so the later of two entries of the same kind for one position
// wins.
void apply(Station& st, const Entry& e) {
  if (e.fingerprint) {
    Bytes blocks;
    for (int f = 0; f < static_cast<int>(e.value); ++f) {
      Bytes t = seed_template(st.number, e.position, f);
      blocks.insert(blocks.end(), t.begin(), t.end());
    }
    st.fingerprints[e.position] = std::move(blocks);
    return;
  }
  // High byte first: card 305419896 (0x12345678) becomes 12 34 56 78.
  const std::uint8_t card[4] = {static_cast<std::uint8_t>(e.value >> 24), static_cast<std::uint8_t>(e.value >> 16),
                                static_cast<std::uint8_t>(e.value >> 8), static_cast<std::uint8_t>(e.value)};
  if (st.series == Series::E) {
    // The 0x87 reply form: the card in bytes 4-7, the access mode in the top bits of byte 12.
    std::array<std::uint8_t, 24> rec{};
    std::copy(card, card + 4, rec.begin() + 4);
    rec[12] = 0x40;
    st.users[e.position] = rec;
  } else {
    // Card, PIN, mode and flags, zone.
    std::array<std::uint8_t, 8> rec{};
    std::copy(card, card + 4, rec.begin());
    rec[6] = 0x01;
    st.h_users[e.position] = rec;
  }
}

}  // namespace

Bytes seed_template(std::uint8_t station, std::uint16_t position, int finger) {
  Bytes b(kBlock);
  // The sum is cut to its low byte: station 1, position 0 and finger 0 give 131 + 156 = 287 at
  // index 12, kept as 31.
  for (std::size_t i = 0; i < kBlock; ++i)
    b[i] = static_cast<std::uint8_t>(station * 131 + position * 7 + finger * 61 + i * 13);
  b[0] = 0x46, b[1] = 0x4D, b[2] = 0x52, b[3] = 0x00;
  // 300 is 0x012C, so bytes 8-11 read 00 00 01 2C.
  b[8] = 0, b[9] = 0, b[10] = static_cast<std::uint8_t>(kRecordLength >> 8);
  b[11] = static_cast<std::uint8_t>(kRecordLength);
  return b;
}

Result<void> apply_seed(Simulator& sim, std::string_view text) {
  std::vector<Entry> entries;
  std::istringstream lines{std::string(text)};
  std::string line;
  // n also counts the skipped lines, so the number in the message matches the line in the file.
  for (int n = 1; std::getline(lines, line); ++n) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const auto first = line.find_first_not_of(" \t");
    if (first == std::string::npos || line[first] == '#') continue;
    auto entry = parse_line(sim, line);
    if (!entry) return fail("種子檔第 " + std::to_string(n) + " 行：" + entry.error().message);
    entries.push_back(*entry);
  }
  for (const Entry& e : entries) sim.with_station(e.station, [&](Station& st) { apply(st, e); });
  return {};
}

}  // namespace vorn::sim
