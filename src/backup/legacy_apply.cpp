/*
 * Checks data taken from the legacy folders and stores it as zones, holidays, people, access
 * events and punches, in that order, under one immediate transaction. The install path scans
 * again, checks zone links and the fingerprint, makes a restore point, moves the scan into an
 * import set and makes a second point once the import has committed. The text path fills two
 * fields of the same set and goes straight to the shared writing step, without restore points.
 * Zones, holidays and people follow update_existing, while events and punches are added or counted
 * as already stored.
 */
#include "backup/legacy_apply.h"

#include <fmt/format.h>

#include <unordered_set>

#include "access/holidays.h"
#include "access/time_zone_slots.h"
#include "backup/restore_points.h"
#include "core/audit.h"
#include "core/text.h"
#include "events/access_events.h"
#include "events/event_text.h"
#include "events/punches.h"
#include "people_io/import_apply.h"
#include "platform/crash_point.h"

namespace vorn::backup {

namespace {

// Counts distinct rows, because repeats are dropped before the limit is tested. The error text
// repeats the number, so change both together.
constexpr std::size_t kMaxPunchRows = 1'000'000;

bool all_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Checks neither for digits nor for overflow, so callers test the text and its length first. Empty
// text gives 0.
int number_of(std::string_view s) {
  int v = 0;
  for (char c : s) v = v * 10 + (c - '0');
  return v;
}

std::string two_digits(unsigned n) { return fmt::format("{:02}", n); }

bool blank(std::string_view text) { return core::trim(text).empty(); }

}  // namespace

Result<std::vector<LegacyPunchRow>> parse_legacy_punch_text(std::string_view text) {
  if (text.size() > kMaxAttendanceText) return fail("考勤匯入內容超過 24 MB，請減少日期範圍後再預覽");
  std::vector<LegacyPunchRow> rows;
  std::unordered_set<std::uint64_t> seen;
  std::size_t line_no = 0, start = 0;
  // The <= admits one pass at start == size, so empty text still reaches the header check. With a
  // two-byte "H\n", the passes start at 0 and 2, and the second reads an empty line before start
  // becomes 3.
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = core::trim(text.substr(start, end - start));
    // Counted before blank lines are skipped, so the number in an error is the line's position in
    // the text.
    ++line_no;
    start = end + 1;
    if (line_no == 1) {
      if (line != kAttendanceHeader) return fail("考勤資料格式不符，請重新掃描 701Voveda 資料夾");
      continue;
    }
    if (line.empty()) continue;
    const std::vector<std::string_view> fields = core::split(line, ',');
    if (fields.size() != 3) return fail(fmt::format("考勤資料第 {} 列格式錯誤", line_no));
    const std::string_view date = core::trim(fields[0]);
    const std::string_view user = core::trim(fields[1]);
    const std::string_view time = core::trim(fields[2]);
    if (!is_valid_ymd_text(date)) return fail(fmt::format("考勤資料第 {} 列日期無效", line_no));
    // The order matters: digits first, then at most five of them, and then number_of, which keeps
    // the value within int. The upper bound of 65535 also lets the user fit the low 16 bits of the
    // key below.
    if (!all_digits(user) || user.size() > 5 || number_of(user) < 1 || number_of(user) > 65535)
      return fail(fmt::format("考勤資料第 {} 列人員位置無效", line_no));
    const std::size_t colon = time.find(':');
    // Both digits of the hour are required, so "9:05" fails with its colon at 1. The length test
    // runs before substr(3, 2), which would throw on a text shorter than three characters.
    if (colon != 2 || time.size() != 5 || !all_digits(time.substr(0, 2)) || !all_digits(time.substr(3, 2)) ||
        number_of(time.substr(0, 2)) > 23 || number_of(time.substr(3, 2)) > 59)
      return fail(fmt::format("考勤資料第 {} 列時間無效", line_no));
    const std::uint32_t user_no = static_cast<std::uint32_t>(number_of(user));
    // Packs date, minute of day and user into separate bit ranges, so equal keys mean equal rows.
    // For 2024-03-05 08:30 and user 12 the parts are 20240305 << 32, 510 << 16 and 12. Minutes
    // reach 1439 at most and cannot spill into the date.
    const std::uint64_t key = (static_cast<std::uint64_t>(number_of(date.substr(0, 4)) * 10000 +
                                                          number_of(date.substr(5, 2)) * 100 + number_of(date.substr(8, 2)))
                               << 32) |
                              (static_cast<std::uint64_t>(number_of(time.substr(0, 2)) * 60 + number_of(time.substr(3, 2)))
                               << 16) |
                              user_no;
    if (!seen.insert(key).second) continue;
    if (rows.size() == kMaxPunchRows) return fail("單次最多匯入 1,000,000 筆打卡紀錄");
    rows.push_back({std::string(date), std::string(time), user_no});
  }
  if (line_no == 0) return fail("考勤資料格式不符，請重新掃描 701Voveda 資料夾");
  return rows;
}

Result<void> check_legacy_zone_links(core::Db& db, const std::vector<LegacyZoneEntry>& zones) {
  std::unordered_set<unsigned> present;
  // Gathers the slots before checking links, so a zone may link to one that comes later in the
  // list.
  for (const LegacyZoneEntry& z : zones) present.insert(z.idx);
  for (const LegacyZoneEntry& z : zones) {
    // Links 0 and 127 pass without a lookup and need no zone behind them.
    if (z.link == 0 || z.link == 127) continue;
    if (z.link == z.idx) return fail(fmt::format("701 時段 #{} 連結到自身；未套用任何資料", two_digits(z.idx)));
    if (present.contains(z.link)) continue;
    if (TRY(db.query_int("SELECT 1 FROM time_zones WHERE idx=?1", static_cast<int>(z.link)))) continue;
    return fail(fmt::format("701 時段 #{} 連結到不存在的時段 #{}；請先修正舊系統設定", two_digits(z.idx),
                            two_digits(z.link)));
  }
  return {};
}

Result<bool> legacy_event_exists(core::Db& db, const controller::EventRecord& e) {
  // Time is compared as text, so a match needs the stored value to have exactly the form
  // format_event_time produces.
  auto found = TRY(db.query_int(
      "SELECT 1 FROM access_events WHERE event_time=?1 AND node=?2 AND func_code=?3 AND user_no=?4 AND card_tag=?5 "
      "AND COALESCE(port,-1)=?6 LIMIT 1",
      events::format_event_time(e), static_cast<int>(e.node), static_cast<int>(e.func_code),
      static_cast<int>(e.user_no), static_cast<std::int64_t>(e.card_tag), static_cast<int>(e.port)));
  return found.has_value();
}

Result<std::string> apply_legacy_folder_import(core::Db& db, const LegacyImportSet& set, bool update_existing,
                                               std::optional<std::int64_t> actor_id) {
  // Special holidays count as content although they are not written, so a set holding nothing else
  // still gets a summary that reports them. Door groups do not count, because they are used just
  // with the people text.
  if (blank(set.people_text) && blank(set.attendance_text) && set.zones.empty() && set.holidays.empty() &&
      set.special_holiday_count == 0 && set.events.empty())
    return fail("沒有可匯入的資料，請先選擇來源資料夾並掃描");
  // Immediate: event collection may commit beside the import, and a deferred transaction that read first would
  // fail the whole import at its first write instead of waiting its turn.
  auto tx = TRY(core::Transaction::begin(db, core::Transaction::Kind::immediate));

  std::size_t zones_inserted = 0, zones_updated = 0, zones_kept = 0;
  for (const LegacyZoneEntry& z : set.zones) {
    // Looked up before saving, since afterwards new and replaced slots could not be told apart for
    // the counters.
    const bool exists = TRY(db.query_int("SELECT 1 FROM time_zones WHERE idx=?1", static_cast<int>(z.idx))).has_value();
    if (exists && !update_existing) {
      ++zones_kept;
      continue;
    }
    controller::TimeZone tz{z.holiday_pass, z.link, z.level, z.days};
    TRY(access::save_time_zones(db, z.idx, "701 時段 " + two_digits(z.idx), tz));
    // The conditional yields the counter itself, not a copy, so the increment lands on the chosen
    // one.
    ++(exists ? zones_updated : zones_inserted);
  }

  std::size_t hol_inserted = 0, hol_updated = 0, hol_kept = 0;
  // Read once, so a run that crosses midnight still places every holiday against the same day.
  const access::CivilDate today = access::local_today();
  for (const LegacyHolidayEntry& h : set.holidays) {
    // Entries carry month and day without a year. Months before the current one go to next year,
    // but earlier days of this month stay in this year: on 2024-05-20, 3/1 becomes 2025-03-01 and
    // 5/1 becomes 2024-05-01.
    const int year = h.month < today.month ? today.year + 1 : today.year;
    const std::string date = fmt::format("{:04}-{:02}-{:02}", year, h.month, h.day);
    // A day missing from the chosen year, such as 2/29 in 2025, is counted as kept instead of
    // failing the import.
    if (!is_valid_ymd_text(date)) {
      ++hol_kept;
      continue;
    }
    const bool exists = TRY(db.query_int("SELECT 1 FROM holiday_dates WHERE date=?1", date)).has_value();
    if (exists && !update_existing) {
      ++hol_kept;
      continue;
    }
    TRY(access::save_holiday_dates(db, {{date, std::string("701 假日")}}));
    ++(exists ? hol_updated : hol_inserted);
  }

  std::string people_line = "未選取人員檔";
  if (!blank(set.people_text))
    people_line = TRY(people_io::apply_import_rows(db, set.people_text, update_existing, std::nullopt, actor_id,
                                                   set.door_groups));

  std::size_t events_inserted = 0, events_existing = 0;
  for (const controller::EventRecord& e : set.events) {
    // An insert is tried just when no stored event matches, whatever its source. An insert that
    // reports false is counted as existing too, so the two counters add up to the set's size.
    if (TRY(legacy_event_exists(db, e)) ||
        !TRY(events::insert_access_event(db, e, std::nullopt, events::kPunchSourceLegacyEvents))) {
      ++events_existing;
      continue;
    }
    ++events_inserted;
  }
  // The audit row belongs to the same transaction, so a later failure removes it together with the
  // events.
  if (!set.events.empty())
    TRY(core::write_audit(db, actor_id, "701voveda_msg_import",
                          fmt::format("events={};inserted={};existing={}", set.events.size(), events_inserted,
                                      events_existing),
                          "ok"));

  std::size_t punch_rows = 0, punches_inserted = 0;
  if (!blank(set.attendance_text)) {
    const std::vector<LegacyPunchRow> rows = TRY(parse_legacy_punch_text(set.attendance_text));
    // Read once, so one cutoff applies to every punch of this import.
    const std::string cutoff = TRY(events::day_cutoff(db));
    for (const LegacyPunchRow& r : rows)
      if (TRY(events::insert_punch(db, r.user_no, r.date, r.time, events::kPunchSourceLegacyPunches, cutoff)))
        ++punches_inserted;
    // Repeats within the text are already gone here, so the skipped number in the summary covers
    // distinct rows that were not inserted.
    punch_rows = rows.size();
    TRY(core::write_audit(db, actor_id, "701voveda_dut_import",
                          fmt::format("rows={};inserted={}", punch_rows, punches_inserted), "ok"));
  }

  // The kill tests end the process here, with every row written and nothing committed.
  platform::crash_point("legacy_import_commit");
  TRY(tx.commit());

  return fmt::format(
      "{}\n歷史通行事件：新增 {} 筆、已存在略過 {} 筆。每日考勤打卡：新增 {} 筆、已存在略過 {} 筆。701 通行時段：新增 {} 個、"
      "更新 {} 個、保留現況 {} 個。一般假日：新增 {} 個、更新 {} 個、保留現況 {} 個。特殊假日：不匯入（{} 個）。"
      "人員、設定、事件與考勤資料已在同一交易完成；沒有寫入任何卡機。",
      people_line, events_inserted, events_existing, punches_inserted,
      punch_rows > punches_inserted ? punch_rows - punches_inserted : 0, zones_inserted, zones_updated, zones_kept,
      hol_inserted, hol_updated, hol_kept, set.special_holiday_count);
}

Result<std::string> handle_legacy_folder_apply(core::Db& db, std::string_view people_text,
                                               std::string_view attendance_text, bool update_existing,
                                               std::optional<std::int64_t> actor_id) {
  LegacyImportSet set;
  set.people_text = std::string(people_text);
  set.attendance_text = std::string(attendance_text);
  // Zones, holidays and events stay empty in this set, so their numbers in the summary are 0.
  return apply_legacy_folder_import(db, set, update_existing, actor_id);
}

LegacyImportSet import_set_of_scan(LegacyScan&& scan) {
  LegacyImportSet set;
  set.door_groups = std::move(scan.door_groups);
  set.people_text = std::move(scan.people_text);
  set.attendance_text = std::move(scan.attendance_text);
  set.zones = std::move(scan.time_zones);
  set.holidays = std::move(scan.holidays);
  // Just the count is carried over, for the summary; the special holidays themselves stay behind
  // in the scan.
  set.special_holiday_count = scan.special_holidays.size();
  set.events = std::move(scan.events);
  return set;
}

Result<std::string> apply_legacy_install(core::Db& db, const LegacyScanRequest& request, std::string_view fingerprint,
                                         bool update_existing, std::optional<std::int64_t> actor_id) {
  LegacyScan scan = TRY(scan_legacy_folders(request));
  TRY(check_legacy_zone_links(db, scan.time_zones));
  // Compared before the restore point is made, so a refused import leaves no new point behind.
  if (scan.fingerprint != fingerprint)
    return fail("來源檔案在預覽後有變動；為避免匯入預覽以外的資料，請重新掃描並確認");
  auto before = create_backup_point(db, "701 整體匯入前", kKindImportBefore);
  if (!before) return fail("匯入前安全備份失敗，因此沒有匯入資料：" + before.error().message);
  // Not wrapped in TRY, so that the failure message can name the restore point already made. The
  // scan is given away here and must not be read afterwards.
  auto summary = apply_legacy_folder_import(db, import_set_of_scan(std::move(scan)), update_existing, actor_id);
  if (!summary)
    return fail(fmt::format("匯入交易已回復，沒有留下部分匯入資料。匯入前安全備份 #{} 已保留。原因：{}", *before,
                            summary.error().message));
  auto after = create_backup_point(db, "701 整體匯入完成", kKindImportAfter);
  // The data is committed by now, so a failed second point is returned as a success with a
  // warning; an error would suggest that the import should be repeated.
  if (!after)
    return fmt::format("{}\n資料匯入已成功提交；匯入前安全備份 #{} 可用，但匯入完成快照建立失敗：{}。請勿重複匯入，先查看備份清單。",
                       *summary, *before, after.error().message);
  return fmt::format("{}\n安全備份已完成並驗證：匯入前 #{}、匯入完成 #{}。可在本頁「匯入備份與還原」還原整份資料庫。", *summary,
                     *before, *after);
}

}  // namespace vorn::backup
