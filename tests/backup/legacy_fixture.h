#pragma once
// Builders of the legacy programs' files, and a fixture pair of folders written where the default drive paths
// find them ("C:\Program Files (x86)\701Kelvo" and "…\701Voveda" under the test's VORN_WINDOWS_ROOT).
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "backup/legacy_formats.h"
#include "support/file_bytes.h"

namespace vorn::backup::test {

namespace fs = std::filesystem;

inline void put8(std::string& b, std::size_t off, unsigned v) { b[off] = static_cast<char>(v & 0xFF); }
inline void put16le(std::string& b, std::size_t off, unsigned v) {
  put8(b, off, v);
  put8(b, off + 1, v >> 8);
}
inline void put16be(std::string& b, std::size_t off, unsigned v) {
  put8(b, off, v >> 8);
  put8(b, off + 1, v);
}
inline void put_utf16(std::string& b, std::size_t off, std::u16string_view units) {
  for (std::size_t i = 0; i < units.size(); ++i) put16le(b, off + 2 * i, units[i]);
}

// Default.usr: record n for user n with a name, an employee number and a card (high:low).
struct UsrBuilder {
  std::string bytes;
  explicit UsrBuilder(std::size_t records) : bytes(records * 576, '\0') {}
  UsrBuilder& person(std::size_t n, std::u16string_view name, std::u16string_view emp_id, std::uint32_t card,
                     std::uint16_t pin = 0, unsigned mode = 1, unsigned door_group = 0) {
    const std::size_t r = n * 576;
    put16le(bytes, r + 0, pin);
    put16le(bytes, r + 2, card & 0xFFFF);
    put8(bytes, r + 5, mode << 6);
    put8(bytes, r + 6, door_group);
    put16le(bytes, r + 12, card >> 16);
    put_utf16(bytes, r + 16, emp_id);
    put_utf16(bytes, r + 56, name);
    put16le(bytes, r + 140, 2000);
    put8(bytes, r + 142, 1);
    put8(bytes, r + 143, 1);
    return *this;
  }
};

// Default.zon: slot idx with the same span every day.
struct ZonBuilder {
  std::string bytes = std::string(kZonBytes, '\0');
  ZonBuilder& zone(std::size_t idx, unsigned start, unsigned end, unsigned link = 0, unsigned level = 0,
                   bool holiday_pass = false, bool big_endian = false) {
    const std::size_t r = idx * 30;
    put8(bytes, r, (holiday_pass ? 0x80 : 0) | link);
    put8(bytes, r + 1, level);
    for (std::size_t d = 0; d < 7; ++d) {
      (big_endian ? put16be : put16le)(bytes, r + 2 + 4 * d, start);
      (big_endian ? put16be : put16le)(bytes, r + 4 + 4 * d, end);
    }
    return *this;
  }
};

inline std::string hol_file(const std::vector<std::pair<unsigned, unsigned>>& dates) {
  std::string b(kHolBytes, '\0');
  for (std::size_t i = 0; i < dates.size(); ++i) {
    put8(b, 2 * i, dates[i].first);
    put8(b, 2 * i + 1, dates[i].second);
  }
  return b;
}

// Default.grp with the doors of each group set.
inline std::string grp_file(const std::vector<std::pair<unsigned, std::vector<unsigned>>>& groups) {
  std::string b(kGrpBytes, '\0');
  for (const auto& [g, doors] : groups)
    for (unsigned door : doors) {
      const std::size_t byte = g * kGrpRecord + 2 + door / 8;
      b[byte] = static_cast<char>(static_cast<unsigned char>(b[byte]) | (1u << (door % 8)));
    }
  return b;
}

// A .dut file of the given records, each a list of eight slot minutes at most.
inline std::string dut_file(std::size_t records, const std::vector<std::pair<std::size_t, std::vector<unsigned>>>& punches) {
  std::string b(records * kDutRecord, '\0');
  for (const auto& [n, slots] : punches)
    for (std::size_t s = 0; s < slots.size(); ++s) put16le(b, n * kDutRecord + 28 + 2 * s, slots[s]);
  return b;
}

inline controller::EventRecord event_at(std::uint8_t node, int y, int mo, int d, int h, int mi, int s,
                                        std::uint8_t func, std::uint16_t user, std::uint32_t card, std::uint8_t port) {
  controller::EventRecord e;
  e.node = node;
  e.year = static_cast<std::uint8_t>(y - 2000);
  e.month = static_cast<std::uint8_t>(mo);
  e.day = static_cast<std::uint8_t>(d);
  e.hour = static_cast<std::uint8_t>(h);
  e.minute = static_cast<std::uint8_t>(mi);
  e.second = static_cast<std::uint8_t>(s);
  e.func_code = func;
  e.user_no = user;
  e.card_tag = card;
  e.port = port;
  return e;
}

inline std::string msg_file(const std::vector<controller::EventRecord>& events) {
  std::string b;
  for (const auto& e : events) b += encode_msg_record(e);
  return b;
}

// The two default folders under root (the test's VORN_WINDOWS_ROOT).
struct LegacyFolders {
  fs::path kelvo, voveda;
  explicit LegacyFolders(const fs::path& root)
      : kelvo(root / "C" / "Program Files (x86)" / "701Kelvo"), voveda(root / "C" / "Program Files (x86)" / "701Voveda") {
    fs::create_directories(kelvo);
    fs::create_directories(voveda);
  }
  void client(const std::string& name, std::string_view bytes) const { vorn::test::write_bytes(kelvo / name, std::string(bytes)); }
  void server(const std::string& name, std::string_view bytes) const { vorn::test::write_bytes(voveda / name, std::string(bytes)); }

  // A small site: two people (the first in door group 3), zone 1 linked to zone 2, two holidays, group 3 over nodes 1 and 2, two days of
  // punches and one day of events (a card pass of user 1 and an exit button).
  void write_site() const {
    client("Default.usr", UsrBuilder(3).person(1, u"王小明", u"E001", 0x0001'0002, 1234, 1, 3).person(2, u"陳美玲", u"E002", 7).bytes);
    client("Default.zon", ZonBuilder().zone(1, 480, 1020, 2).zone(2, 1080, 1200, 0, 1, true).bytes);
    client("Default.hol", hol_file({{1, 1}, {10, 10}}));
    client("SpecialHoliday.hol", hol_file({{2, 28}}));
    client("Default.grp", grp_file({{3, {1, 2}}}));
    client("Default.acc", "acc");
    server("20240301.dut", dut_file(3, {{1, {480, 1020}}, {2, {490}}}));
    server("20240302.dut", dut_file(3, {{1, {485}}}));
    server("20240301.msg", msg_file({event_at(1, 2024, 3, 1, 8, 0, 5, 11, 1, 0x0001'0002, 1),
                                     event_at(2, 2024, 3, 1, 18, 1, 0, 16, 0, 0, 2)}));
    server("Default.IDName", "x");
  }
};

}  // namespace vorn::backup::test
