/*
 * Converts between the raw bytes of legacy setting, punch and event files and the typed entries
 * the migration works with. Most readers take a complete byte buffer and return either a full
 * result or one refusal naming the problem, so a caller never receives half a file; the punch
 * reader instead appends to a text that grows across calls. Events are rebuilt into controller
 * frames and passed to the controller decoder, while the writer starts from the matching encoder,
 * so both directions depend on the same record layout. No state is kept between calls.
 */
#include "backup/legacy_formats.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <set>
#include <unordered_set>

#include "controller/protocol.h"
#include "people_io/legacy_fields.h"

namespace vorn::backup {

namespace {

// The cast keeps bytes above 0x7F from becoming negative where char is signed. There is no bounds
// check, so callers must have tested the length.
std::uint8_t byte_at(std::string_view b, std::size_t i) { return static_cast<std::uint8_t>(b[i]); }

// The ok() test settles month lengths and leap years: 2024-02-29 passes, 2023-02-29 does not. The
// range checks come first because chrono stores month and day in small unsigned types, where a
// negative or large value would lose its meaning.
bool real_date(int year, int month, int day) {
  if (month < 1 || month > 12 || day < 1) return false;
  return std::chrono::year_month_day{std::chrono::year(year), std::chrono::month(static_cast<unsigned>(month)),
                                     std::chrono::day(static_cast<unsigned>(day))}
      .ok();
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// One reading of records 1 to 63; none when a used record has a level above 63 or a minute above 1439.
std::optional<std::vector<LegacyZoneEntry>> read_zones(std::string_view bytes, bool big_endian) {
  std::vector<LegacyZoneEntry> out;
  for (std::size_t n = 1; n < 64; ++n) {
    const std::string_view rec = bytes.substr(n * 30, 30);
    // Unused slots are left out, so a position in the result is not a slot number; idx carries
    // that.
    if (std::all_of(rec.begin(), rec.end(), [](char c) { return c == 0; })) continue;
    LegacyZoneEntry z;
    z.idx = static_cast<std::uint8_t>(n);
    // One byte holds two values: 0x85 means holiday_pass is set and link is 5.
    z.holiday_pass = (byte_at(rec, 0) & 0x80) != 0;
    z.link = byte_at(rec, 0) & 0x7F;
    z.level = byte_at(rec, 1);
    if (z.level > 63) return std::nullopt;
    for (std::size_t d = 0; d < 7; ++d) {
      auto minute = [&](std::size_t off) {
        const unsigned lo = byte_at(rec, off), hi = byte_at(rec, off + 1);
        // The bytes E0 01 give 480 (08:00) in little-endian order, but 57345 in big-endian order,
        // which the limit below refuses.
        return static_cast<std::uint16_t>(big_endian ? (lo << 8) | hi : lo | (hi << 8));
      };
      // Each day takes four bytes, start then end. Saturday, d = 6, starts at offset 26 and ends
      // with byte 29, the last of the record.
      z.days[d] = {minute(2 + 4 * d), minute(4 + 4 * d)};
      // 1439 is 23:59. This limit is what usually rules out the wrong byte order, so loosening it
      // would make more files ambiguous.
      if (z.days[d].first > 1439 || z.days[d].second > 1439) return std::nullopt;
    }
    out.push_back(z);
  }
  return out;
}

}  // namespace

bool is_valid_ymd_text(std::string_view t) {
  // The exact length and both hyphens are tested first, which makes the fixed positions below
  // valid and refuses short forms such as 2024-2-9.
  if (t.size() != 10 || t[4] != '-' || t[7] != '-') return false;
  int v[3] = {0, 0, 0};
  const std::size_t from[3] = {0, 5, 8}, len[3] = {4, 2, 2};
  for (int p = 0; p < 3; ++p)
    for (std::size_t i = from[p]; i < from[p] + len[p]; ++i) {
      if (t[i] < '0' || t[i] > '9') return false;
      v[p] = v[p] * 10 + (t[i] - '0');
    }
  return v[0] >= 1900 && v[0] <= 2200 && real_date(v[0], v[1], v[2]);
}

// An empty text gives empty bytes, not a failure. The digits "4f" become 4 * 16 + 15 = 79.
std::optional<std::string> decode_hex(std::string_view text) {
  if (text.size() % 2) return std::nullopt;
  std::string out(text.size() / 2, '\0');
  for (std::size_t i = 0; i < out.size(); ++i) {
    const int hi = hex_value(text[2 * i]), lo = hex_value(text[2 * i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out[i] = static_cast<char>(hi * 16 + lo);
  }
  return out;
}

void append_hex(std::string& out, std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  out.reserve(out.size() + bytes.size() * 2);
  for (char c : bytes) {
    // Going through unsigned char makes the shift work on 0 to 255, so 0xA7 gives 'a' and then
    // '7'.
    out.push_back(kDigits[(static_cast<unsigned char>(c) >> 4) & 0xF]);
    out.push_back(kDigits[static_cast<unsigned char>(c) & 0xF]);
  }
}

Result<std::string> decode_setting_hex(std::string_view text, std::string_view file) {
  // The length is tested before decoding, so an oversized text is refused without allocating for
  // it. The odd-length test stands here too, so that case gets the length message and not the one
  // about bad digits.
  if (text.size() > kMaxSettingHex || text.size() % 2) return fail(fmt::format("{} 資料長度無效", file));
  auto bytes = decode_hex(text);
  if (!bytes) return fail(fmt::format("{} 十六進位資料無效", file));
  return std::move(*bytes);
}

// Both byte orders are tried because the file does not say which it uses. One valid reading wins;
// two valid readings are accepted only when they agree. Bytes 05 05 read as 1285 either way, but
// 01 02 reads as 513 or 258, both valid minutes, so the file is refused instead of guessing.
Result<std::vector<LegacyZoneEntry>> decode_legacy_zones(std::string_view bytes) {
  if (bytes.empty()) return std::vector<LegacyZoneEntry>{};
  if (bytes.size() != kZonBytes)
    return fail(fmt::format("Default.zon 長度應為 {} 位元組，實際為 {}；沒有套用時段", kZonBytes, bytes.size()));
  if (std::any_of(bytes.begin(), bytes.begin() + 30, [](char c) { return c != 0; }))
    return fail("Default.zon 的 00 號時段含有設定；新系統將 00 保留為不限制時段，故已停止匯入以免改變通行規則");
  auto little = read_zones(bytes, false);
  auto big = read_zones(bytes, true);
  if (!little && !big) return fail("Default.zon 含有無效連結、等級或時間；未套用時段");
  if (little && !big) return std::move(*little);
  if (big && !little) return std::move(*big);
  if (*little == *big) return std::move(*little);
  return fail("Default.zon 時間欄位可能有不同位元組順序，無法無歧義解讀；未套用時段");
}

Result<std::vector<LegacyHolidayEntry>> parse_holiday_dates(std::string_view bytes, std::string_view file) {
  if (bytes.empty()) return std::vector<LegacyHolidayEntry>{};
  if (bytes.size() != kHolBytes)
    return fail(fmt::format("{} 長度應為 240 位元組（120 個月／日欄位），實際為 {}；沒有套用假日", file, bytes.size()));
  // The set drops repeated dates and sorts by month, then day, following the member order of
  // LegacyHolidayEntry.
  std::set<LegacyHolidayEntry> dates;
  for (std::size_t i = 0; i < 120; ++i) {
    const std::uint8_t m = byte_at(bytes, 2 * i), d = byte_at(bytes, 2 * i + 1);
    // Only a fully zero pair is unused; a half-filled pair such as (0, 5) reaches real_date and
    // refuses the file.
    if (m == 0 && d == 0) continue;
    // 2000 is a leap year, so 29 February passes as every year's date may.
    if (!real_date(2000, m, d)) return fail(fmt::format("{} 含有無效日期 {:02}/{:02}；未套用假日", file, m, d));
    dates.insert({m, d});
  }
  return std::vector<LegacyHolidayEntry>(dates.begin(), dates.end());
}

// Packs the compared fields into two integers without overlap: eight one-byte fields in a, then
// port, user number and card in b. The weekday is left out, so records differing only there count
// as one event.
EventIdentity event_identity(const controller::EventRecord& e) {
  EventIdentity k;
  k.a = (std::uint64_t{e.node} << 56) | (std::uint64_t{e.year} << 48) | (std::uint64_t{e.month} << 40) |
        (std::uint64_t{e.day} << 32) | (std::uint64_t{e.hour} << 24) | (std::uint64_t{e.minute} << 16) |
        (std::uint64_t{e.second} << 8) | e.func_code;
  k.b = (std::uint64_t{e.port} << 48) | (std::uint64_t{e.user_no} << 32) | e.card_tag;
  return k;
}

Result<std::vector<controller::EventRecord>> parse_msg_records(std::string_view bytes, std::string_view label) {
  if (bytes.size() % kMsgRecord)
    return fail(fmt::format("{} 長度不是 100-byte 訊息記錄的整數倍；未匯入歷史事件", label));
  // With the remainder already ruled out, this refuses 1,000,001 records (100,000,100 bytes) and
  // accepts exactly 1,000,000.
  if (bytes.size() >= kMsgRecord * kMaxMsgRecordsPerFile + kMsgRecord)
    return fail(fmt::format("{} 超過單檔 1,000,000 筆訊息上限", label));
  std::vector<controller::EventRecord> out;
  std::unordered_set<EventIdentity, EventIdentityHash> seen;
  const std::size_t count = bytes.size() / kMsgRecord;
  std::vector<std::uint8_t> frame;
  frame.reserve(100);
  for (std::size_t i = 0; i < count; ++i) {
    // Messages count from 1 and include skipped records, so record n starts at byte (n - 1) * 100.
    const std::size_t n = i + 1;
    const std::string_view rec = bytes.substr(i * kMsgRecord, kMsgRecord);
    if (std::all_of(rec.begin(), rec.end(), [](char c) { return c == 0; })) continue;
    const std::uint8_t kind = byte_at(rec, 98);
    if (kind > 1) return fail(fmt::format("{} 第 {} 筆訊息類型不支援；整批未匯入", label, n));
    if (kind == 0) continue;
    const std::uint8_t len = byte_at(rec, 0);
    // The upper limit keeps the copied frame bytes at 95 or below, clear of the node at byte 96.
    if (len < 4 || len > 96) return fail(fmt::format("{} 第 {} 筆控制器訊息長度無效；整批未匯入", label, n));
    // The record keeps a reply without its start byte, length byte and destination byte.
    frame.assign({0x7E, len, 0x00});
    for (std::size_t j = 1; j < len; ++j) frame.push_back(byte_at(rec, j));
    auto decoded = controller::decode_short_frame(frame);
    if (!decoded)
      return fail(fmt::format("{} 第 {} 筆事件校驗失敗（{}）；整批未匯入", label, n, decoded.error().message()));
    auto event = controller::decode_event_record(*decoded);
    if (!event) return fail(fmt::format("{} 第 {} 筆事件欄位不足；整批未匯入", label, n));
    if (event->node == 0 || event->node == 255 || event->node != byte_at(rec, 96))
      return fail(fmt::format("{} 第 {} 筆事件站號與記錄索引不符；整批未匯入", label, n));
    if (!real_date(2000 + event->year, event->month, event->day) || event->hour > 23 || event->minute > 59 ||
        event->second > 59)
      return fail(fmt::format("{} 第 {} 筆事件時間無效；整批未匯入", label, n));
    // Repeats are dropped before the limit is tested, so they do not use it up.
    if (!seen.insert(event_identity(*event)).second) continue;
    if (out.size() == kMaxLegacyEvents) return fail("單次最多匯入 1,000,000 筆歷史通行事件");
    out.push_back(*event);
  }
  return out;
}

// Returns all 255 groups, even those without doors, so group g is at index g - 1. The grp bytes
// must already have their full length; a missing or short name file just leaves names empty.
std::vector<LegacyDoorGroup> parse_door_groups(std::string_view grp, std::string_view dgn, std::string_view dor) {
  std::vector<LegacyDoorGroup> out;
  out.reserve(255);
  for (std::size_t g = 1; g <= 255; ++g) {
    LegacyDoorGroup group;
    group.number = static_cast<std::uint8_t>(g);
    if (dgn.size() >= (g + 1) * 256) group.name = people_io::read_utf16_field_trimmed(dgn, g * 256, 256);
    const std::string_view map = grp.substr(g * kGrpRecord + 2, kGrpRecord - 2);
    for (std::size_t byte = 0; byte < map.size(); ++byte) {
      const std::uint8_t bits = byte_at(map, byte);
      if (!bits) continue;
      for (std::size_t bit = 0; bit < 8; ++bit) {
        if (!(bits & (1u << bit))) continue;
        // Byte 1, bit 2 is door 1 * 8 + 2 = 10.
        const std::size_t door = byte * 8 + bit;
        people_io::LegacyDoorGroupStation s;
        s.station = static_cast<std::uint16_t>(door);
        if (dor.size() >= (door + 1) * 44) s.name = people_io::read_utf16_field_trimmed(dor, door * 44, 44);
        group.stations.push_back(std::move(s));
      }
    }
    out.push_back(std::move(group));
  }
  return out;
}

Result<void> append_dut_punches(std::string& out, std::string_view date, std::string_view bytes) {
  const std::size_t records = bytes.size() / kDutRecord;
  char line[40];
  // Record n belongs to user n, so record 0 is passed over.
  for (std::size_t n = 1; n < records; ++n) {
    const std::size_t base = n * kDutRecord + 28;
    for (std::size_t slot = 0; slot < 8; ++slot) {
      const unsigned v = byte_at(bytes, base + 2 * slot) | (byte_at(bytes, base + 2 * slot + 1) << 8);
      if (v < 1 || v > 1439) continue;
      // A value of 495 becomes 08:15. With a ten-character date and a user number up to 65535 the
      // line takes 24 characters, which fits the buffer.
      auto end = fmt::format_to(line, "{},{},{:02}:{:02}\r\n", date, n, v / 60, v % 60);
      out.append(line, end);
    }
    // Checked per record: a folder of sparse large files must not build gigabytes of text first.
    if (out.size() > kMaxAttendanceText) return fail("考勤匯入內容超過 24 MB，請減少日期範圍後再預覽");
  }
  return {};
}

std::string encode_msg_record(const controller::EventRecord& e) {
  std::array<std::uint8_t, 25> data{};
  data[0] = e.node;
  data[1] = e.second;
  data[2] = e.minute;
  data[3] = e.hour;
  data[4] = e.weekday;
  data[5] = e.day;
  data[6] = e.month;
  data[7] = e.year;
  data[8] = e.port;
  data[9] = static_cast<std::uint8_t>(e.user_no >> 8);
  data[10] = static_cast<std::uint8_t>(e.user_no);
  // The card number is split into two pairs: 0x12345678 puts 12 34 at 15 and 16, and 56 78 at 19
  // and 20. Unassigned data bytes stay zero.
  data[15] = static_cast<std::uint8_t>(e.card_tag >> 24);
  data[16] = static_cast<std::uint8_t>(e.card_tag >> 16);
  data[19] = static_cast<std::uint8_t>(e.card_tag >> 8);
  data[20] = static_cast<std::uint8_t>(e.card_tag);
  const controller::Bytes frame = controller::encode_frame(0, e.func_code, data);
  std::string rec(kMsgRecord, '\0');
  // The frame is 0x7E, L, node, function, data, X, S; the record keeps L and everything after the node.
  rec[0] = static_cast<char>(frame[1]);
  // With 25 data bytes the frame has 31 bytes, so frame[3] to frame[30] land in rec[1] to rec[28],
  // where parse_msg_records looks for them.
  for (std::size_t j = 3; j < frame.size(); ++j) rec[j - 2] = static_cast<char>(frame[j]);
  // The node stands here as well as in the data, and parse_msg_records refuses a record where the
  // two differ.
  rec[96] = static_cast<char>(e.node);
  rec[97] = 100;
  rec[98] = 1;
  return rec;
}

}  // namespace vorn::backup
