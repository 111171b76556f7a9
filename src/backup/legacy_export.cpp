/*
 * Converts the database into four fixed-layout settings files and one message file for each day
 * that has usable events, read under a single transaction. Group numbers and the device-to-node
 * map are worked out first, because the group file needs both and the user file needs the group
 * numbers. Settings that the target layout cannot express stop the export, while unusable events
 * are skipped and counted. The finished files are listed in a JSON summary with a SHA-256
 * fingerprint, and the package can then be zipped.
 */
#include "backup/legacy_export.h"

#include <fmt/format.h>
#include <openssl/evp.h>

#include <chrono>
#include <map>
#include <nlohmann/json.hpp>
#include <set>

#include "access/access_store.h"
#include "access/holidays.h"
#include "access/time_zone_compile.h"
#include "access/zon_file.h"
#include "backup/legacy_formats.h"
#include "core/text.h"
#include "core/xlsx_writer.h"
#include "platform/utf8.h"
#include "web/reply.h"

// TRY with the error first rewritten by map.
#define TRY_MAP(expr, map)                                                        \
  ({                                                                             \
    auto _vorn_try_map = (expr);                                                 \
    if (!_vorn_try_map) return std::unexpected(map(_vorn_try_map.error()));      \
    std::move(_vorn_try_map).value();                                            \
  })

namespace vorn::backup {

namespace {

namespace chr = std::chrono;

// Bytes per user. The record for user n starts at n * 576, so record 0 stays zero.
constexpr std::size_t kUsrRecord = 576;

// Stores the low byte first: 2079 is 0x081F and becomes 1F 08. Bits above 16 are dropped and the
// offset is not checked, so the caller must leave two bytes from off.
void put16(std::string& b, std::size_t off, unsigned v) {
  b[off] = static_cast<char>(v & 0xFF);
  b[off + 1] = static_cast<char>((v >> 8) & 0xFF);
}

// Day numbers make ranges easy to compare and step across month and year ends. The date must
// already be a real one.
chr::sys_days days_of(const web::CivilDate& d) {
  return chr::sys_days{chr::year(d.year) / chr::month(static_cast<unsigned>(d.month)) /
                       chr::day(static_cast<unsigned>(d.day))};
}

web::CivilDate civil_of(chr::sys_days t) {
  const chr::year_month_day ymd{t};
  return {static_cast<int>(ymd.year()), static_cast<int>(static_cast<unsigned>(ymd.month())),
          static_cast<int>(static_cast<unsigned>(ymd.day()))};
}

Error group_read_error(const Error& e) { return Error("無法讀取門組：" + e.message, e.code); }

// The UTF-16 units of a text for a field of width bytes, or none when they fill it or hold U+0000.
std::optional<std::u16string> field_units(std::string_view text, std::size_t width) {
  // One trailing zero unit is dropped as a terminator; one anywhere else makes the text unusable.
  std::u16string units = platform::to_wide(text);
  if (!units.empty() && units.back() == u'\0') units.pop_back();
  // The >= keeps at least one zero unit after the text. A 40-byte field takes 19 units, since 20
  // would fill it; a character outside the basic plane uses two of them.
  if (units.size() * 2 >= width || units.find(u'\0') != std::u16string::npos) return std::nullopt;
  return units;
}

// Writes no terminator, so the target must be zero-filled and the units must have passed
// field_units for that field's width.
void put_units(std::string& b, std::size_t off, const std::u16string& units) {
  for (std::size_t i = 0; i < units.size(); ++i) put16(b, off + 2 * i, units[i]);
}

// The event time "YYYY-MM-DD HH:MM:SS" read into the event's fields; false when it does not read so.
bool read_event_time(std::string_view t, controller::EventRecord& e) {
  if (t.size() != 19 || t[10] != ' ' || t[13] != ':' || t[16] != ':') return false;
  const auto date = web::is_valid_ymd(t.substr(0, 10));
  if (!date || date->year < 2000 || date->year > 2099) return false;
  int hms[3];
  for (int i = 0; i < 3; ++i) {
    // The digit pairs sit at offsets 11, 14 and 17, hence the step of three.
    const char a = t[11 + 3 * i], b = t[12 + 3 * i];
    if (a < '0' || a > '9' || b < '0' || b > '9') return false;
    hms[i] = (a - '0') * 10 + (b - '0');
  }
  if (hms[0] > 23 || hms[1] > 59 || hms[2] > 59) return false;
  // Fields are set after the last check, so a false result leaves the event unchanged. The year is
  // kept as an offset, with 2024 stored as 24.
  e.year = static_cast<std::uint8_t>(date->year - 2000);
  e.month = static_cast<std::uint8_t>(date->month);
  e.day = static_cast<std::uint8_t>(date->day);
  e.hour = static_cast<std::uint8_t>(hms[0]);
  e.minute = static_cast<std::uint8_t>(hms[1]);
  e.second = static_cast<std::uint8_t>(hms[2]);
  e.weekday = static_cast<std::uint8_t>(chr::weekday(days_of(*date)).c_encoding() + 1);  // 1 Sunday
  return true;
}

// Feeds the parts in as one stream without separators, so "ab","c" and "a","bc" hash alike. A
// caller that cares where parts end must put the lengths in, as the export does.
std::string sha256_hex(const std::vector<std::string_view>& parts) {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr);
  for (std::string_view p : parts) EVP_DigestUpdate(ctx, p.data(), p.size());
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_DigestFinal_ex(ctx, digest, &len);
  EVP_MD_CTX_free(ctx);
  std::string out;
  append_hex(out, std::string_view(reinterpret_cast<const char*>(digest), len));
  return out;
}

}  // namespace

Error map_export_read_error(const Error& e) { return Error("無法讀取人員匯出資料：" + e.message, e.code); }

// Both dates must be real calendar dates, because days_of does not check them. A failure at any
// step returns no package, and since the transaction just reads, ending it early loses nothing.
Result<LegacyExportPackage> build_legacy_export(core::Db& db, const web::CivilDate& from, const web::CivilDate& to,
                                                int holiday_year) {
  // 1. Range.
  const bool years_ok = from.year >= 2000 && from.year <= 2099 && to.year >= 2000 && to.year <= 2099;
  // A difference of 365 days is 366 days with both ends counted, so 2024-01-01 to 2024-12-31 is
  // still allowed.
  if (!years_ok || days_of(from) > days_of(to) || (days_of(to) - days_of(from)).count() > 365)
    return fail("事件日期須介於 2000 至 2099 年，單次最多 366 天");

  // 2. One read state for every file; the transaction writes nothing.
  auto tx = TRY(core::Transaction::begin(db, core::Transaction::Kind::deferred));

  // 3. Group numbering.
  const std::int64_t all_id = TRY_MAP(access::builtin_all_group_id(db), group_read_error);
  std::vector<std::int64_t> groups;
  {
    auto stmt = TRY_MAP(db.prepare("SELECT id FROM access_groups WHERE id<>?1 ORDER BY id"), group_read_error);
    TRY_MAP(stmt.bind(1, all_id), group_read_error);
    while (TRY_MAP(stmt.step(), group_read_error)) groups.push_back(stmt.int64(0));
  }
  // Numbers 1 to 255 are left for ordinary groups, as the user record holds the group in one byte
  // and 0 belongs to the built-in group.
  if (groups.size() > 255) return fail(fmt::format("有 {} 個一般門組，701 最多可保存 255 個", groups.size()));
  std::map<std::int64_t, int> number_of{{all_id, 0}};
  std::set<int> taken{0};
  {
    // The join drops mappings of deleted groups, and the rowid order decides which mapping counts
    // as a group's first.
    auto stmt = TRY_MAP(db.prepare("SELECT m.group_id,m.source_group FROM legacy_access_group_map m JOIN access_groups g "
                               "ON g.id=m.group_id WHERE m.group_id<>?1 ORDER BY m.rowid")
                        , group_read_error);
    TRY_MAP(stmt.bind(1, all_id), group_read_error);
    while (TRY_MAP(stmt.step(), group_read_error)) {
      const std::int64_t gid = stmt.int64(0);
      const int number = stmt.int32(1);
      // Tested before the repeat check below. If group 7 maps to 3 and then to 4, number 4 is
      // ignored and stays free; if group 8 also maps to 3, the export stops.
      if (taken.contains(number)) return fail(fmt::format("門組 {} 的 701 編號對應有衝突", gid));
      // A group mapped from two legacy groups keeps the first.
      if (number_of.contains(gid)) continue;
      number_of[gid] = number;
      taken.insert(number);
    }
  }
  // Unmapped groups take the lowest free numbers in id order. With 0, 1 and 3 taken, the next two
  // groups get 2 and 4.
  int next_free = 1;
  for (std::int64_t gid : groups) {
    if (number_of.contains(gid)) continue;
    while (next_free <= 255 && taken.contains(next_free)) ++next_free;
    if (next_free > 255) return fail("701 門組編號已用完");
    number_of[gid] = next_free;
    taken.insert(next_free);
  }

  // 4. Controllers: one 701 door per node.
  std::map<std::string, int> node_of_device;
  {
    std::set<std::int64_t> nodes;
    auto stmt = TRY_MAP(db.prepare("SELECT device_key,node FROM configured_devices WHERE retired_at IS NULL ORDER BY node")
                        , group_read_error);
    while (TRY_MAP(stmt.step(), group_read_error)) {
      const std::int64_t node = stmt.int64(1);
      // The group file has one bit per node, so two active devices on the same node could not be
      // told apart and are refused.
      if (node < 1 || node > 254 || !nodes.insert(node).second)
        return fail(fmt::format("站號 {} 無法唯一對應到 701 的門位", node));
      node_of_device[stmt.text(0)] = static_cast<int>(node);
    }
  }

  // 5. Default.grp.
  std::string grp(kGrpBytes, '\0');
  for (const auto& [gid, number] : number_of) {
    // The built-in group gets number 0 and its record stays zero.
    if (number == 0) continue;
    auto stmt = TRY_MAP(db.prepare("SELECT device_key,door_bits FROM access_group_devices WHERE group_id=?1 AND door_bits<>0 "
                               "ORDER BY device_key")
                        , group_read_error);
    TRY_MAP(stmt.bind(1, gid), group_read_error);
    while (TRY_MAP(stmt.step(), group_read_error)) {
      auto node = node_of_device.find(stmt.text(0));
      // Retired devices are absent from the map. Stopping here avoids a group that silently loses
      // a door.
      if (node == node_of_device.end()) return fail(fmt::format("門組 {} 有已停用或不存在的卡機", gid));
      // 65535 has all sixteen door bits set. A single bit per node can say just open or closed, so
      // a partial set has no equivalent.
      if (stmt.int64(1) != 65535)
        return fail(fmt::format("門組 {} 在站號 {} 只開放部分門位，701 無法等效表示", gid, node->second));
      // Finds the node's bit within the group's record, after its first two bytes. For group 3 and
      // node 17 that is byte 3 * kGrpRecord + 2 + 2, bit 1.
      const std::size_t byte = kGrpRecord * static_cast<std::size_t>(number) + 2 + node->second / 8;
      grp[byte] = static_cast<char>(static_cast<unsigned char>(grp[byte]) | (1u << (node->second % 8)));
    }
  }

  // 6. Default.usr.
  std::string usr(kExportUsrRecords * kUsrRecord, '\0');
  {
    // The left join keeps users without an access row; column 7 is NULL for them and serves as the
    // test.
    auto stmt = TRY_MAP(db.prepare("SELECT u.user_no,u.pin,u.card_tag,u.emp_id,u.name,u.alias,u.employment_status,"
                               "a.user_no,a.mode,a.zone,a.group_id,a.zone2,a.patrol,a.fp_card_omit,a.card_fp_omit,a.guest,"
                               "a.pwd_change,a.antipassback,a.expire_enable,a.expire_y,a.expire_m,a.expire_d "
                               "FROM users u LEFT JOIN user_access a ON a.user_no=u.user_no ORDER BY u.user_no")
                        , map_export_read_error);
    while (TRY_MAP(stmt.step(), map_export_read_error)) {
      const std::int64_t n = stmt.int64(0);
      if (n < 1 || n > 49'999) return fail(fmt::format("用戶位置 {} 超出 701 可用範圍 1～49999", n));
      const bool has_access = !stmt.is_null(7);
      // Gives the fallback when the access row or the value is missing. In the option check below,
      // each fallback is the value that passes, so absent data does not stop the export.
      auto col = [&](int c, std::int64_t fallback) { return has_access && !stmt.is_null(c) ? stmt.int64(c) : fallback; };
      std::int64_t mode = col(8, 0);
      // Inactive users are written with mode 0 and skip the option check, so unsupported options
      // do not block them. For others, a mode above 2 stops the export, and a nonzero mode needs
      // its options neutral: 1 for the two omit columns, 0 for the rest.
      if (stmt.text(6) == "inactive") {
        mode = 0;
      } else if (mode > 2 || (mode != 0 && (col(11, 0) != 0 || col(12, 0) != 0 || col(13, 1) != 1 || col(14, 1) != 1 ||
                                            col(15, 0) != 0 || col(16, 0) != 0 || col(17, 0) != 0))) {
        return fail(fmt::format("用戶位置 {} 的管制模式或通行選項尚無等效的 701 匯出格式", n));
      }
      const std::string emp_id = stmt.text(3), name = stmt.text(4), alias = stmt.text(5);
      if (core::trim(name).empty()) return fail(fmt::format("用戶位置 {} 缺少姓名", n));
      // Widths are in bytes, two per UTF-16 unit, and must match the space at the offsets where
      // the texts are put below.
      const std::pair<const std::string*, std::pair<std::size_t, const char*>> texts[] = {
          {&emp_id, {40, "工號"}}, {&name, {64, "姓名"}}, {&alias, {40, "別名"}}};
      std::u16string units[3];
      for (int i = 0; i < 3; ++i) {
        auto u = field_units(*texts[i].first, texts[i].second.first);
        if (!u) return fail(fmt::format("用戶位置 {} 的{}無法完整寫入 701", n, texts[i].second.second));
        units[i] = std::move(*u);
      }
      const std::size_t base = static_cast<std::size_t>(n) * kUsrRecord;
      std::string rec(kUsrRecord, '\0');
      const unsigned pin = static_cast<unsigned>(stmt.is_null(1) ? 0 : stmt.int64(1)) & 0xFFFF;
      // The card is split over two places: for 0x00123456, 0x3456 goes to offset 2 and 0x0012 to
      // offset 12.
      const std::uint32_t card = static_cast<std::uint32_t>(stmt.is_null(2) ? 0 : stmt.int64(2));
      put16(rec, 0, pin);
      put16(rec, 2, card & 0xFFFF);
      // The mode takes the top two bits, so mode 2 gives 0x80. This assignment overwrites the byte
      // and must come before the expiry flag is added to it.
      rec[5] = static_cast<char>((mode & 3) << 6);
      put_units(rec, 16, units[0]);
      put_units(rec, 56, units[1]);
      put_units(rec, 204, units[2]);
      put16(rec, 12, card >> 16);
      if (has_access) {
        auto number = number_of.find(stmt.int64(10));
        if (number == number_of.end()) return fail(fmt::format("用戶位置 {} 的門組沒有對應 701 編號", n));
        rec[6] = static_cast<char>(number->second);
      }
      rec[10] = static_cast<char>(col(9, 0));
      put16(rec, 140, 2000);
      rec[142] = 1;
      rec[143] = 1;
      // Together with the year at offset 14, this sets the end date to 2079-12-31 for users
      // without an expiry; the block below replaces it for the others.
      rec[8] = 12;
      rec[9] = 31;
      put16(rec, 14, 2079);
      if (col(18, 0) != 0) {
        const std::int64_t y = col(19, 0), m = col(20, 0), d = col(21, 0);
        // The ranges are checked before the casts, and ok() then rejects days such as 30 February.
        // The stored year counts from 2000, so 24 means 2024.
        const bool real = y >= 0 && y <= 200 && m >= 1 && m <= 12 && d >= 1 &&
                          chr::year_month_day{chr::year(static_cast<int>(2000 + y)) / chr::month(static_cast<unsigned>(m)) /
                                              chr::day(static_cast<unsigned>(d))}
                              .ok();
        if (!real) return fail(fmt::format("用戶位置 {} 的通行期限日期無效", n));
        put16(rec, 14, static_cast<unsigned>(2000 + y));
        rec[8] = static_cast<char>(m);
        rec[9] = static_cast<char>(d);
        // Added with OR to keep the mode bits already in this byte.
        rec[5] = static_cast<char>(static_cast<unsigned char>(rec[5]) | 0x04);
      }
      // The same 16-bit value as at offset 0; the two places must agree.
      put16(rec, 524, pin);
      // Replaces exactly as many bytes as it writes, so the file size and later record offsets do
      // not move.
      usr.replace(base, kUsrRecord, rec);
    }
  }

  // 7. People count.
  const std::int64_t people = TRY(db.query_int("SELECT COUNT(*) FROM users")).value_or(0);

  // 8. Default.hol.
  if (holiday_year < 2000 || holiday_year > 2099) return fail("假日年度必須介於 2000 到 2099 年");
  std::string hol(kHolBytes, '\0');
  std::size_t holiday_count = 0;
  {
    std::vector<web::CivilDate> dates;
    auto read_error = [](const Error& e) { return Error("無法讀取門禁假日：" + e.message, e.code); };
    // Comparing as text follows calendar order because the dates have the form YYYY-MM-DD.
    auto stmt = TRY_MAP(db.prepare("SELECT date FROM holiday_dates WHERE date>=?1 AND date<=?2 ORDER BY date")
                        , read_error);
    TRY_MAP(stmt.bind_all(fmt::format("{}-01-01", holiday_year), fmt::format("{}-12-31", holiday_year))
            , read_error);
    while (TRY_MAP(stmt.step(), read_error)) {
      auto d = access::parse_ymd_date(stmt.text(0));
      if (!d) return fail(fmt::format("{} 年的門禁假日含有無效日期", holiday_year));
      dates.push_back(*d);
    }
    // Too many holidays stop the export, since cutting the list would lose days unnoticed.
    if (dates.size() > 120)
      return fail(fmt::format("{} 年有 {} 天假日，701 最多可保存 {} 天，超出 {} 天", holiday_year, dates.size(), 120,
                              dates.size() - 120));
    for (std::size_t i = 0; i < dates.size(); ++i) {
      // Each holiday is a month byte and a day byte; the year is not stored, which is why a single
      // year is read. Unused pairs stay zero.
      hol[2 * i] = static_cast<char>(dates[i].month);
      hol[2 * i + 1] = static_cast<char>(dates[i].day);
    }
    holiday_count = dates.size();
  }

  // 9. Default.zon.
  const std::vector<access::Zone> zones = TRY(access::compile_time_zone_slots(db));
  // The encoder returns hex text, so the next step turns it back into the bytes that go into the
  // file.
  const std::string zon_hex = TRY(access::encode_zon_file(zones, "little"));
  const std::string zon = TRY(decode_setting_hex(zon_hex, "Default.zon"));

  // 10. Events, day by day.
  LegacyExportPackage package;
  package.files.push_back({"701Kelvo/Default.usr", std::move(usr)});
  package.files.push_back({"701Kelvo/Default.grp", std::move(grp)});
  package.files.push_back({"701Kelvo/Default.hol", std::move(hol)});
  package.files.push_back({"701Kelvo/Default.zon", zon});
  // Runs parallel to package.files, in the same order, and the summary pairs them by index.
  // Whatever adds a file must add its count too. The group count includes the built-in group.
  std::vector<std::size_t> counts = {static_cast<std::size_t>(people), number_of.size(), holiday_count, zones.size()};
  std::size_t skipped = 0, total = 0;
  auto read_error = [](const Error& e) { return Error("無法讀取進出紀錄：" + e.message, e.code); };
  for (chr::sys_days day = days_of(from); day <= days_of(to); day += chr::days(1)) {
    const std::string d = access::ymd_text(civil_of(day));
    // The upper bound is the next midnight, exclusive, so an event at 23:59:59 belongs to this day
    // and none falls into two files.
    const std::string next = access::ymd_text(civil_of(day + chr::days(1)));
    // The id settles ties between equal times, so unchanged data gives the same bytes and the same
    // fingerprint.
    auto stmt = TRY_MAP(db.prepare("SELECT node,func_code,user_no,card_tag,port,event_time,source_device FROM access_events "
                               "WHERE event_time>=?1 AND event_time<?2 ORDER BY event_time,id")
                        , read_error);
    TRY_MAP(stmt.bind_all(d + " 00:00:00", next + " 00:00:00"), read_error);
    std::string records;
    // Starts anew each day, so a node may change its source from one day to the next but not
    // within a day.
    std::map<std::int64_t, std::string> source_of_node;
    while (TRY_MAP(stmt.step(), read_error)) {
      bool usable = true;
      for (int c = 0; c < 5; ++c) usable = usable && !stmt.is_null(c);
      controller::EventRecord e;
      if (usable) {
        const std::int64_t node = stmt.int64(0), func = stmt.int64(1), user = stmt.int64(2), card = stmt.int64(3),
                           port = stmt.int64(4);
        // The ranges are checked on 64-bit values before the narrowing casts below, which would
        // otherwise wrap a user of 65536 to 0. Other function codes than these two are skipped.
        usable = user >= 0 && user <= 65535 && card >= 0 && card <= 4'294'967'295LL && port >= 0 && port <= 255 &&
                 node >= 1 && node <= 254 && (func == 11 || func == 16) && read_event_time(stmt.text(5), e);
        e.node = static_cast<std::uint8_t>(node);
        e.func_code = static_cast<std::uint8_t>(func);
        e.user_no = static_cast<std::uint16_t>(user);
        e.card_tag = static_cast<std::uint32_t>(card);
        e.port = static_cast<std::uint8_t>(port);
      }
      if (!usable) {
        ++skipped;
        continue;
      }
      // An event without a source is not compared. emplace leaves an earlier entry in place, so
      // the first source seen for the node is the one that later events must match.
      if (const std::string source = stmt.text(6); !source.empty()) {
        auto [it, fresh] = source_of_node.emplace(e.node, source);
        if (!fresh && it->second != source) return fail(fmt::format("{} 的站號 {} 有多個來源，701 無法區分", d, e.node));
      }
      // Dividing by the record size relies on encode_msg_record returning exactly kMsgRecord bytes
      // each time.
      if (records.size() / kMsgRecord == kMaxMsgRecordsPerFile)
        return fail(fmt::format("{} 的 701 訊息超過單檔 1,000,000 筆上限", d));
      records += encode_msg_record(e);
    }
    const std::size_t day_records = records.size() / kMsgRecord;
    total += day_records;
    // Tested after a whole day has been read, so the records of the day that crosses the limit are
    // built before the export stops.
    if (total > kMaxExportEvents) return fail("匯出事件超過 120,000 筆，請縮小日期範圍");
    // A day without usable events adds neither a file nor a count, which keeps the two lists
    // aligned.
    if (day_records) {
      // 2024-03-05 becomes 701Voveda/20240305.msg.
      std::string name = "701Voveda/" + web::strip_hyphens(d) + ".msg";
      package.files.push_back({std::move(name), std::move(records)});
      counts.push_back(day_records);
    }
  }
  // The last database read is done; the rest works from memory.
  TRY(tx.commit());

  // 11. Summary and fingerprint.
  nlohmann::json files = nlohmann::json::array();
  for (std::size_t i = 0; i < package.files.size(); ++i)
    files.push_back({{"file", package.files[i].path}, {"count", counts[i]}});
  nlohmann::json summary = {
      {"ok", true},
      {"from", access::ymd_text(from)},
      {"to", access::ymd_text(to)},
      {"year", holiday_year},
      {"files", files},
      {"events", total},
      {"skipped", skipped},
      {"notes",
       {"每日事件支援正常刷卡通行與出門按鈕。其他類型或欄位不足的事件列入略過筆數。",
        "部門、考勤、薪資、名稱表及生物辨識資料請保留原 701 資料夾備份。",
        "先在 701 測試副本核對門組、時段、期限及停卡。確認後再依現場流程切回。"}},
  };
  // Serialized before the fingerprint is added, because a hash cannot cover itself. To recompute
  // it, drop that key and dump again; the JSON library sorts object keys, so the text comes out
  // the same.
  const std::string without = summary.dump();
  std::vector<std::string> lengths;
  // parts holds views into these strings. Without the reserve, growth could move them, and short
  // strings keep their characters inside the object, so the views would dangle.
  lengths.reserve(package.files.size());
  std::vector<std::string_view> parts{without};
  for (const LegacyExportFile& f : package.files) {
    // The size as eight bytes, lowest first: 576 is 0x240 and gives 40 02 followed by six zeros.
    std::string len(8, '\0');
    std::uint64_t size = f.bytes.size();
    for (int i = 0; i < 8; ++i) len[static_cast<std::size_t>(i)] = static_cast<char>((size >> (8 * i)) & 0xFF);
    lengths.push_back(std::move(len));
  }
  // Each file enters the hash as path, length and contents, so bytes cannot shift from one file to
  // the next without changing the fingerprint.
  for (std::size_t i = 0; i < package.files.size(); ++i) {
    parts.push_back(package.files[i].path);
    parts.push_back(lengths[i]);
    parts.push_back(package.files[i].bytes);
  }
  summary["fingerprint"] = sha256_hex(parts);
  package.summary = summary.dump();
  package.events = total;
  return package;
}

// Packs the files under their stored paths and in package order. The JSON summary is not part of
// the archive.
std::string legacy_export_zip(const LegacyExportPackage& package) {
  std::vector<core::ZipEntry> entries;
  entries.reserve(package.files.size());
  for (const LegacyExportFile& f : package.files) entries.push_back({f.path, f.bytes});
  return core::write_zip(entries);
}

}  // namespace vorn::backup
