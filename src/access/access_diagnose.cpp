/*
 * Answers whether stored settings would let a person through a door, and supplies the people and
 * controllers to ask about. handle_access_diagnose checks the query and fills a DiagnoseRequest;
 * diagnose_access reads the person's row and passes both through the checks, which append to one
 * shared Items, so call order is reply order. A "blocked" finding does not stop the later checks,
 * while a database error in diagnose_access ends the run without a partial result. Evidence that
 * cannot settle a point is reported as "unknown" rather than guessed. The range checks in the
 * handler matter further down, where the door number becomes a shift count.
 */
#include "access/access_diagnose.h"

#include <fmt/format.h>

#include "access/access_store.h"
#include "platform/clock.h"
#include "controller/address.h"
#include "core/parse.h"
#include "core/text.h"
#include "web/form.h"
#include "web/handler_helpers.h"
#include "web/reply.h"
#include "web/route_controllers.h"

namespace vorn::access {

namespace {

using Reply = Result<std::optional<web::HttpReply>>;

constexpr std::string_view kNeedAccessText = "需要門禁管理權限";
// The function codes whose events may explain a refused passage.
constexpr std::string_view kRefusalCodes = "0,1,2,3,4,5,6,7,8,40,56,59";

// Days since 1970-01-01 of a date of this page.
std::int64_t day_number(std::int64_t y, std::int64_t m, std::int64_t d) {
  return platform::days_from_civil(y, static_cast<unsigned>(m), static_cast<unsigned>(d));
}
// Turns a day number back into a date, so that minute_end_text can step over month and year ends
// without a table of its own.
void civil_from_days(std::int64_t z, int& y, int& m, int& d) {
  // Counting from 0000-03-01 puts the leap day last in each counted year, and an era is 400 years
  // or 146097 days. Day 0 becomes 719468: era 4, day 135080 of the era, year 369, day 306 of that
  // year, month index 10. That gives January 1, and the final (m <= 2) moves the year from 1969 to
  // 1970.
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  y = static_cast<int>(yoe + era * 400 + (m <= 2));
}
// The month test must come first, because it guards the table index. February gains a day in leap
// years: 2024-02-29 and 2000-02-29 pass, 1900-02-29 does not.
bool is_calendar_date(int y, int m, int d) {
  if (m < 1 || m > 12 || d < 1) return false;
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  return d <= kDays[m - 1] + (m == 2 && leap);
}

// "YYYY-MM-DDTHH:MM" exactly, a real date and time.
std::optional<DiagnoseRequest> parse_minute(std::string_view text, DiagnoseRequest r) {
  // The exact length makes every fixed position below readable, and also rejects a text with
  // seconds or a zone suffix.
  if (text.size() != 16 || text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != ':') return std::nullopt;
  // Gives -1 at the first character that is not a digit, so signs and spaces are refused too.
  auto num = [&](std::size_t at, std::size_t n) -> int {
    int v = 0;
    for (std::size_t i = at; i < at + n; ++i) {
      if (text[i] < '0' || text[i] > '9') return -1;
      v = v * 10 + (text[i] - '0');
    }
    return v;
  };
  r.year = num(0, 4), r.month = num(5, 2), r.day = num(8, 2), r.hour = num(11, 2), r.minute = num(14, 2);
  // Month and day need no test here: a -1 from num fails in is_calendar_date.
  if (r.year < 0 || r.hour < 0 || r.hour > 23 || r.minute < 0 || r.minute > 59) return std::nullopt;
  if (!is_calendar_date(r.year, r.month, r.day)) return std::nullopt;
  // The request came in by value, so the copy returned keeps the user, device and door already set
  // by the caller.
  return r;
}

// The zero padding matters: the text is compared for equality with holiday dates and by order with
// event times.
std::string date_text(int y, int m, int d) { return fmt::format("{:04}-{:02}-{:02}", y, m, d); }

// The first second after the chosen minute, as the events' local time text.
std::string minute_end_text(const DiagnoseRequest& r) {
  // The carry runs from minute to hour to day, and the day number takes care of the rest:
  // 2024-12-31 23:59 gives "2025-01-01 00:00:00".
  int minute = r.minute + 1, hour = r.hour;
  std::int64_t days = day_number(r.year, r.month, r.day);
  if (minute == 60) minute = 0, ++hour;
  if (hour == 24) hour = 0, ++days;
  int y, m, d;
  civil_from_days(days, y, m, d);
  return date_text(y, m, d) + fmt::format(" {:02}:{:02}:00", hour, minute);
}

// Collects the check results as the inside of a JSON array; diagnose_access adds the brackets.
struct Items {
  std::string json;
  void add(std::string_view status, std::string_view label, std::string_view detail) {
    if (!json.empty()) json += ',';
    json += web::diagnose_check_json(status, label, detail);
  }
};

// The access flag tells whether a user_access row exists. Without one, the fields from mode
// onwards mean nothing, and diagnose_access skips the checks that use them.
struct PersonRow {
  std::string name, status;
  bool card = false, pin = false, access = false;
  std::int64_t mode = 0, zone = 0, zone2 = 0, group_id = 0;
  bool expire_enable = false;
  std::int64_t expire_y = 0, expire_m = 0, expire_d = 0;
};

Result<std::optional<PersonRow>> read_person(core::Db& db, std::uint32_t user_no) {
  // The LEFT JOIN keeps a person who has no access row, so "no such person" and "no access set"
  // stay separate findings. A card or PIN that is NULL or 0 counts as not set.
  auto s = TRY(db.prepare(
      "SELECT COALESCE(u.name,''),u.employment_status,COALESCE(u.card_tag,0)<>0,COALESCE(u.pin,0)<>0,"
      "a.user_no IS NOT NULL,a.mode,a.zone,a.zone2,a.group_id,a.expire_enable,a.expire_y,a.expire_m,a.expire_d "
      "FROM users u LEFT JOIN user_access a ON a.user_no=u.user_no WHERE u.user_no=?1"));
  TRY(s.bind_all(user_no));
  if (!TRY(s.step())) return std::optional<PersonRow>();
  PersonRow p;
  p.name = s.text(0), p.status = s.text(1), p.card = s.int64(2) != 0, p.pin = s.int64(3) != 0;
  p.access = s.int64(4) != 0;
  p.mode = s.int64(5), p.zone = s.int64(6), p.zone2 = s.int64(7), p.group_id = s.int64(8);
  p.expire_enable = s.int64(9) != 0, p.expire_y = s.int64(10), p.expire_m = s.int64(11), p.expire_d = s.int64(12);
  return std::optional<PersonRow>(std::move(p));
}

// Reports just the first gap found: in mode 3 with neither card nor PIN, the card alone is named.
// Mode 2 is blocked only when both are absent.
void check_credentials(const PersonRow& p, Items& items) {
  if (p.mode == 1 && !p.card) return items.add("blocked", "卡片", "讀卡模式但主機沒有卡片資料");
  if (p.mode == 2 && !p.card && !p.pin) return items.add("blocked", "憑證", "讀卡或密碼模式，但主機未設定卡片或個人密碼");
  if (p.mode == 3 && !p.card) return items.add("blocked", "卡片", "讀卡加密碼模式但主機沒有卡片資料");
  if (p.mode == 3 && !p.pin) return items.add("blocked", "個人密碼", "讀卡加密碼模式但主機沒有設定個人密碼");
  items.add("ok", "憑證設定", "主機有符合通行模式的憑證欄位；實際卡片／密碼是否可用無法由此確認");
}

void check_expiry(const PersonRow& p, const DiagnoseRequest& r, Items& items) {
  constexpr std::string_view kLabel = "有效期限";
  if (!p.expire_enable) return items.add("ok", kLabel, "主機未啟用到期日");
  // The stored year is an offset from 2000, so 26 means 2026. A date that does not exist gives
  // "unknown", not "blocked".
  const int y = static_cast<int>(2000 + p.expire_y);
  if (p.expire_y < 0 || p.expire_y > 255 || !is_calendar_date(y, static_cast<int>(p.expire_m), static_cast<int>(p.expire_d)))
    return items.add("unknown", kLabel, "期限資料格式無法判讀");
  const std::int64_t expiry = day_number(y, p.expire_m, p.expire_d);
  // Whole days are compared, so the expiry date itself still counts as valid: with 2026-03-31
  // stored, 23:59 that day passes and 00:00 on April 1 is blocked.
  if (day_number(r.year, r.month, r.day) > expiry) return items.add("blocked", kLabel, "所選時間已超過主機設定期限");
  items.add("ok", kLabel, "所選時間未超過主機設定期限");
}

// The 14 minute values of a slot's days, each at most 1440; none when the text is anything else.
std::optional<std::vector<std::uint16_t>> strict_days(std::string_view text) {
  // The values are pairs of start and end, one pair per weekday from Sunday. One bad piece rejects
  // the whole text, so check_zone never judges by a partly read week.
  std::vector<std::uint16_t> values;
  for (std::string_view piece : core::split(text, ',')) {
    auto v = core::parse_int<std::uint16_t>(core::trim(piece));
    if (!v || *v > 1440) return std::nullopt;
    values.push_back(*v);
  }
  if (values.size() != 14) return std::nullopt;
  return values;
}

Result<void> check_zone(core::Db& db, const PersonRow& p, const DiagnoseRequest& r, Items& items) {
  constexpr std::string_view kLabel = "通行時段";
  constexpr std::string_view kCannotJudge = "時段資料格式、跨日或連結規則未能安全判讀";
  const std::string date = date_text(r.year, r.month, r.day);
  // The holiday test comes before the slot is read, because on a listed date the weekly minutes
  // cannot settle the answer.
  if (TRY(db.query_int("SELECT 1 FROM holiday_dates WHERE date=?1", date))) {
    items.add("unknown", kLabel, "所選日期列在假日表；假日通行旗標及假日型態的控制器效果未在此診斷中推測");
    return {};
  }
  if (p.zone == 0) {
    items.add("unknown", kLabel, "人員使用時段索引 0，系統沒有可判讀的時段資料");
    return {};
  }
  auto s = TRY(db.prepare("SELECT holiday_pass,link,days FROM time_zones WHERE idx=?1"));
  TRY(s.bind_all(p.zone));
  if (!TRY(s.step())) {
    items.add("unknown", kLabel, "找不到此時段的主機設定");
    return {};
  }
  // A link other than 0 or 127 ends in "unknown", and so does a text that strict_days refuses;
  // past that test days is known to hold 14 values.
  const std::int64_t link = s.int64(1);
  const std::optional<std::vector<std::uint16_t>> days = strict_days(s.text(2));
  // Chained slots and holiday behaviour are the controller's own rules; the diagnosis does not guess them.
  if ((link != 0 && link != 127) || !days) {
    items.add("unknown", kLabel, kCannotJudge);
    return {};
  }
  // 1970-01-01 was a Thursday, so day 0 must give 4: (0 + 11) % 7 = 4. Adding 11 instead of 4
  // keeps the sum positive for days before 1970, where the remainder can be as low as -6.
  const auto weekday = static_cast<std::size_t>(((day_number(r.year, r.month, r.day) % 7) + 11) % 7);  // 0 Sunday
  const int start = (*days)[weekday * 2], end = (*days)[weekday * 2 + 1];
  const int minute = r.hour * 60 + r.minute;
  // With 480 to 1080 (08:00 to 18:00), 12:00 is minute 720 and gives "ok", 19:00 gives "blocked",
  // and 08:00 or 18:00 exactly gives "unknown". A day of 0 and 0 is closed. A start at or after
  // the end, such as 1320 to 360 across midnight, is not interpreted. The 0/0 test must stay
  // first, or start >= end would catch it.
  if (start == 0 && end == 0) items.add("blocked", kLabel, "所選時間不在主機週時段範圍內");
  else if (minute == start || minute == end || start >= end) items.add("unknown", kLabel, kCannotJudge);
  else if (start < minute && minute < end) items.add("ok", kLabel, "所選時間位於主機週時段範圍內（未確認卡機讀回）");
  else items.add("blocked", kLabel, "所選時間不在主機週時段範圍內");
  return {};
}

Result<void> check_group(core::Db& db, const PersonRow& p, const DiagnoseRequest& r, Items& items) {
  constexpr std::string_view kLabel = "門組";
  // The result is kept without TRY on purpose of flow: a failed lookup does not end the diagnosis,
  // and the group is then judged by its device row like any other.
  auto builtin = builtin_all_group_id(db);
  std::int64_t mask = 65535;
  if (!builtin || *builtin != p.group_id) {
    auto bits = TRY(db.query_int("SELECT door_bits FROM access_group_devices WHERE group_id=?1 AND device_key=?2",
                                 p.group_id, r.device));
    // No row for the device differs from a row whose mask lacks the door; both block, with
    // different texts.
    if (!bits) {
      items.add("blocked", kLabel, "此設備不在該人員門組的目標清單中");
      return {};
    }
    mask = *bits;
  }
  // Door n is bit n-1. A mask of 5 holds doors 1 and 3: for door 3, 5 >> 2 is 1, while for door 2,
  // 5 >> 1 is 2 and its lowest bit is 0. The door must be at least 1, or the shift count would be
  // negative.
  if ((mask >> (r.door - 1)) & 1) items.add("ok", kLabel, "主機門組設定包含所選門位（實體門位對應仍須現場確認）");
  else items.add("blocked", kLabel, "主機門組設定未包含所選門位");
  return {};
}

// The controller checks: whether it exists, and what it was last proven to hold for the person. Gives the
// controller's node when it exists.
Result<std::optional<std::int64_t>> check_device(core::Db& db, const DiagnoseRequest& r, Items& items) {
  auto node = TRY(db.query_int("SELECT node FROM configured_devices WHERE device_key=?1 AND retired_at IS NULL",
                               r.device));
  if (!node) {
    items.add("blocked", "設備", "所選設備不存在或已移除");
    return node;
  }
  // The highest id is taken as the latest readback, whether or not it has finished; an unfinished
  // one has no time to show.
  auto s = TRY(db.prepare(
      "SELECT state,finished_at FROM device_upload_attempts WHERE user_no=?1 AND device_key=?2 "
      "AND operation='readback' ORDER BY id DESC LIMIT 1"));
  TRY(s.bind_all(r.user_no, r.device));
  std::string detail;
  if (!TRY(s.step())) detail = "沒有此人員的讀回記錄；卡機目前內容無法確認";
  else if (s.is_null(1)) detail = "最近一次人員讀回記錄為 " + s.text(0) + "；卡機目前內容仍無法確認";
  else detail = "最近一次人員讀回記錄為 " + s.text(0) + "（" + s.text(1) + "）；歷史讀回不代表卡機目前內容";
  // Even a successful readback only describes the past, so an existing controller is given
  // "unknown" here and never "ok".
  items.add("unknown", "卡機資料一致性", detail);
  return node;
}

// Whether events without a source device at the controller's node may be taken as the controller's: no other
// configured controller (retired or not) has the node, and the events recorded at the node come from at most one
// source.
Result<bool> node_fallback(core::Db& db, const std::string& device, std::int64_t node) {
  if (TRY(db.query_int("SELECT 1 FROM configured_devices WHERE node=?1 AND device_key<>?2 LIMIT 1", node, device)))
    return false;
  // Without a single source-less event at the node the fallback cannot change the answer; this seek on the
  // source index spares the scan of every event at the node below on the usual site.
  if (!TRY(db.query_int("SELECT 1 FROM access_events WHERE COALESCE(source_device,'')='' AND node=?1 LIMIT 1", node)))
    return false;
  // The prefixes keep a device key and a device name with the same text apart. Events with neither
  // count as a source of their own, so one named source plus nameless events makes two and turns
  // the fallback off.
  const std::int64_t sources = TRY(db.query_int(
      "SELECT COUNT(DISTINCT CASE WHEN COALESCE(source_device,'')<>'' THEN 'd:'||source_device "
      "WHEN COALESCE(device_name_snapshot,'')<>'' THEN 'n:'||device_name_snapshot ELSE '' END) "
      "FROM access_events WHERE node=?1", node)).value_or(0);
  return sources <= 1;
}

}  // namespace

// Looks first for events that carry the device key, then, if node_fallback allows it, for events
// known only by node. A retired or unknown controller has no node here and gets the first search
// only.
Result<std::optional<std::string>> latest_refusal_event(core::Db& db, const DiagnoseRequest& r) {
  auto node = TRY(db.query_int("SELECT node FROM configured_devices WHERE device_key=?1 AND retired_at IS NULL",
                               r.device));
  const bool fallback = node && TRY(node_fallback(db, r.device, *node));
  // The bound is exclusive: for 09:30 it is 09:31:00, so an event at 09:30:59 still counts.
  const std::string before = minute_end_text(r);
  const std::string codes(kRefusalCodes);
  // The two halves are ordered together by time, then id: ask each for its latest and take the later.
  auto latest = [&](bool by_node) -> Result<std::optional<std::tuple<std::string, std::int64_t, std::string>>> {
    auto q = TRY(db.prepare(
        std::string("SELECT event_time,id,COALESCE(event_name,'') FROM access_events WHERE user_no=?1 AND "
                    "func_code IN (") + codes + ") AND event_time<?2 AND " +
        (by_node ? "source_device IS NULL AND node=?3" : "source_device=?3") +
        " ORDER BY event_time DESC,id DESC LIMIT 1"));
    // by_node is true only when fallback holds, which requires a node, so the 0 is never used in a
    // search.
    if (by_node) TRY(q.bind_all(r.user_no, before, node.value_or(0)));
    else TRY(q.bind_all(r.user_no, before, r.device));
    if (!TRY(q.step())) return std::optional<std::tuple<std::string, std::int64_t, std::string>>();
    return std::optional(std::tuple(q.text(0), q.int64(1), q.text(2)));
  };
  auto found = TRY(latest(false));
  if (fallback) {
    auto other = TRY(latest(true));
    // Time decides first and the id breaks ties: of two events at 09:00:05 with ids 10 and 12, the
    // second wins.
    if (other && (!found || std::tie(std::get<0>(*other), std::get<1>(*other)) >
                                std::tie(std::get<0>(*found), std::get<1>(*found))))
      found = std::move(other);
  }
  if (!found) return std::optional<std::string>();
  return std::optional<std::string>(std::get<0>(*found) + "：" + std::get<2>(*found));
}

Result<std::string> diagnose_access(core::Db& db, const DiagnoseRequest& r) {
  Items items;
  const std::optional<PersonRow> person = TRY(read_person(db, r.user_no));
  // An unknown person skips the personal checks only; the controller and event checks below still
  // run.
  if (!person) {
    items.add("blocked", "人員", "找不到此人員");
  } else {
    const PersonRow& p = *person;
    if (p.status == "inactive") items.add("blocked", "任職狀態", "人員已離職，主機設定不允許通行");
    else if (p.status == "leave_pending") items.add("unknown", "任職狀態", "人員為待離職；須由管理者確認生效時間");
    else items.add("ok", "任職狀態", "主機資料為在職");
    if (!p.access) {
      items.add("blocked", "通行設定", "人員尚未設定通行規則");
    } else {
      if (p.mode != 0) items.add("ok", "通行模式", "主機設定允許使用已設定的憑證模式");
      else items.add("blocked", "通行模式", "主機設定為不可通行");
      check_credentials(p, items);
      check_expiry(p, r, items);
      // Unlike the two checks before it, this one queries the database, so it can fail and end the
      // diagnosis.
      TRY(check_zone(db, p, r, items));
      if (p.zone2 > 0) items.add("unknown", "第二時段（WG）", "人員另設 WG 時段；系統門位與實體 WG 門的對應未確認");
      TRY(check_group(db, p, r, items));
    }
  }
  TRY(check_device(db, r, items));
  auto refusal = TRY(latest_refusal_event(db, r));
  items.add("unknown", "最近拒絕事件",
            refusal ? *refusal + "（事件可能不是本次刷卡）" : "所選時間前沒有可關聯的拒絕事件，或事件尚未收取");

  // The JSON is put together by hand, so free text must go through json_quoted; the date and the
  // numbers need no escaping.
  return "{\"ok\":true,\"user_no\":" + std::to_string(r.user_no) +
         ",\"name\":" + web::json_quoted(person ? person->name : "") + ",\"device\":" + web::json_quoted(r.device) +
         ",\"door\":" + std::to_string(r.door) + ",\"at\":\"" + date_text(r.year, r.month, r.day) +
         fmt::format("T{:02}:{:02}", r.hour, r.minute) + "\",\"items\":[" + items.json +
         "],\"conclusion\":" + web::json_quoted(kDiagnoseConclusion) + "}";
}

Reply handle_access_diagnose(web::RouteCall& call) {
  // The session is tested before it is read. Refusals and errors from here on are sent as "200 OK"
  // with a message, not as a failed Result.
  if (!call.session || !web::has_permission(call.session->permissions, "access"))
    return web::json_msg_reply("200 OK", false, kNeedAccessText);
  const web::FormFields f = web::parse_form_fields(call.request.query);
  DiagnoseRequest r;
  auto user = core::parse_int<std::uint32_t>(web::form_text(f, "user_no"));
  if (!user || *user < 1 || *user > 65535) return web::json_msg_reply("200 OK", false, "請選擇有效的人員");
  r.user_no = *user;
  // The device key is not checked here; one that matches no controller in use is reported as
  // "blocked" by check_device.
  r.device = web::form_text(f, "device");
  auto door = core::parse_int<std::uint8_t>(web::form_text(f, "door"));
  if (!door || *door < 1 || *door > 16) return web::json_msg_reply("200 OK", false, "門位須為 1~16");
  r.door = *door;
  auto minute = parse_minute(web::form_text(f, "at"), r);
  if (!minute) return web::json_msg_reply("200 OK", false, "時間格式無效");
  auto body = diagnose_access(call.db, *minute);
  if (!body) return web::json_msg_reply("200 OK", false, body.error().message);
  return web::HttpReply{"200 OK", "application/json", std::move(*body)};
}

Reply handle_access_diagnose_options(web::RouteCall& call) {
  if (!call.session || !web::has_permission(call.session->permissions, "access"))
    return web::json_msg_reply("200 OK", false, kNeedAccessText);
  std::string people;
  {
    // The enclosing block ends the statement's life before the controller queries below begin.
    auto s = call.db.prepare("SELECT user_no,COALESCE(name,'') FROM users ORDER BY user_no");
    if (!s) return web::json_msg_reply("200 OK", false, s.error().message);
    // A failure while stepping ends the list early; the people read so far stand.
    for (auto row = s->step(); row && *row; row = s->step()) {
      if (!people.empty()) people += ',';
      people += "{\"user_no\":" + std::to_string(s->int64(0)) + ",\"name\":" + web::json_quoted(s->text(1)) + "}";
    }
  }
  auto list = web::call_controllers(call);
  if (!list) return web::json_msg_reply("200 OK", false, list.error().message);
  std::string devices;
  for (const controller::DeviceAddressNode& d : *list) {
    // The key has the form of device_key, which both the lookup below and the diagnosis match
    // against.
    const std::string key = controller::format_device_key(d.address, d.node);
    std::string name = "站號 " + std::to_string(d.node);
    bool retired = false;
    // The station-number name and retired = false stand when the lookup fails, finds no row or
    // finds a NULL name, so the controller is still listed.
    if (auto s = call.db.prepare("SELECT name,retired_at IS NOT NULL FROM configured_devices WHERE device_key=?1")) {
      if (s->bind_all(key) && s->step().value_or(false) && !s->is_null(0)) {
        name = s->text(0);
        retired = s->int64(1) != 0;
      }
    }
    if (!devices.empty()) devices += ',';
    devices += "{\"key\":" + web::json_quoted(key) + ",\"name\":" + web::json_quoted(name) +
               ",\"node\":" + std::to_string(d.node) + ",\"retired\":" + (retired ? "true" : "false") + "}";
  }
  return web::HttpReply{"200 OK", "application/json",
                        "{\"ok\":true,\"people\":[" + people + "],\"devices\":[" + devices + "]}"};
}

}  // namespace vorn::access
