/*
 * Builds a viewer's to-do list from JSON replies fetched through a loader function that the caller
 * may supply. Each domain flag of the viewer that is set runs a group of rules; the groups of one
 * collection share a Frame, which gathers items, failure texts and used keys. A source that cannot
 * be read leaves its rules without items while the rules on other sources go on. Attendance
 * requests are collected apart from the rest, and the two sorted lists are merged with the same
 * ordering. The key says which item it is, and the signature holds the facts whose change makes it
 * a new situation.
 */
#include "dashboard/todos.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <ctime>
#include <iterator>
#include <limits>
#include <map>
#include <set>

#include "attendance/dates.h"
#include "attendance/day_board.h"
#include "core/text.h"
#include "platform/clock.h"

namespace vorn::dashboard {

namespace {

using nlohmann::json;

// ---- Reading members: a wrong type reads as empty, zero or no elements, so a malformed reply never fails a rule.

std::string str(const json& j, const char* name) {
  if (!j.is_object()) return "";
  auto it = j.find(name);
  return it != j.end() && it->is_string() ? it->get<std::string>() : "";
}

// The fallback also replaces a member that is present but empty, not just a missing one.
std::string str_or(const json& j, const char* name, std::string_view fallback) {
  std::string s = str(j, name);
  return s.empty() ? std::string(fallback) : s;
}

std::int64_t from_double(double d) {
  if (std::isnan(d)) return 0;
  if (d >= 9.2233720368547758e18) return std::numeric_limits<std::int64_t>::max();
  if (d <= -9.2233720368547758e18) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(d);
}

// Accepts numbers, booleans and numeric text. Unsigned values go through double so that one above
// the int64 maximum is clamped instead of turning negative; up to 2^53 that path is exact.
std::int64_t num_value(const json& v) {
  if (v.is_number_integer()) return v.is_number_unsigned() ? from_double(v.get<double>()) : v.get<std::int64_t>();
  if (v.is_number()) return from_double(v.get<double>());
  if (v.is_boolean()) return v.get<bool>() ? 1 : 0;
  if (v.is_string()) {
    const std::string s(core::trim(v.get_ref<const std::string&>()));
    if (s.empty()) return 0;
    char* end = nullptr;
    const double d = std::strtod(s.c_str(), &end);
    // The whole trimmed text must be a number: "12" gives 12, while "12 days" stops strtod at the
    // space and gives 0.
    return end && *end == '\0' ? from_double(d) : 0;
  }
  return 0;
}

std::int64_t num(const json& j, const char* name) {
  if (!j.is_object()) return 0;
  auto it = j.find(name);
  return it == j.end() ? 0 : num_value(*it);
}

// Returns a reference into j, so j must outlive the loop over it. The empty array is static
// because a local one would be gone by the time the caller reads it.
const json& arr(const json& j, const char* name) {
  static const json empty = json::array();
  if (!j.is_object()) return empty;
  auto it = j.find(name);
  return it != j.end() && it->is_array() ? *it : empty;
}

// Strict on purpose of type: a 1 or the text "true" reads as false.
bool is_true(const json& j, const char* name) {
  if (!j.is_object()) return false;
  auto it = j.find(name);
  return it != j.end() && it->is_boolean() && it->get<bool>();
}

// The value itself is not looked at: false, 0 and an empty string count as present.
bool present_not_null(const json& j, const char* name) {
  if (!j.is_object()) return false;
  auto it = j.find(name);
  return it != j.end() && !it->is_null();
}

std::string request_label(std::string_view kind) {
  if (kind == "leave") return "請假";
  if (kind == "overtime") return "加班";
  if (kind == "correction") return "補登";
  return "申請";
}

std::string hold_reason_text(const std::string& code) {
  static const std::map<std::string, std::string, std::less<>> texts = {
      {"advance_not_proven", "送出移除後，佇列沒有剛好前進一筆（可能指標回繞或有其他程式在讀）"},
      {"response_not_verified_ack", "卡機回覆不是預期的確認"},
      {"send_result_unknown", "移除指令送出後沒有收到回覆"},
      {"postflight_read_failed", "移除後讀取佇列失敗；系統每幾秒會自動重新核對（只讀取、不重送），通過就恢復收取"},
      {"preflight_read_failed", "移除前重新讀取失敗"},
      {"head_changed", "移除前最舊事件已改變"},
      {"unknown_event_not_eligible", "舊版留下的未命名事件正在自動核對；成功後會略過並繼續收取"},
      {"receipt_not_verified", "異常事件正在自動核對；略過前會先確認卡機佇列已前進"},
      {"receipt_source_mismatch", "事件來源站號與設定不符；正在核對並略過，不會納入通行紀錄"},
      {"persisted_attendance_missing", "通行事件對應的打卡紀錄缺漏"},
      {"session_blocked", "先前的收取工作未完成，需要讀回確認"},
      {"model_mismatch_e",
       "設定為 E 系列，但卡機回應不是 E 系列格式；請到「門與卡機」確認型號（VK-110H／120H 請選 H 系列）"},
      {"queue_status_unrecognized", "卡機佇列狀態格式無法辨識"},
  };
  // An unlisted code is returned as it came, so a reason added at the source still shows up in the
  // item.
  auto it = texts.find(code);
  return it == texts.end() ? code : it->second;
}

std::string join_parts(const std::vector<std::string>& parts, std::string_view sep) { return core::join(parts, sep); }

// ---- Time texts.

bool digits(std::string_view s, std::size_t at, std::size_t n, int& out) {
  // The length is checked before any byte is read. Signs and spaces are refused, and on failure
  // out may hold a partly read number, so use it only after true.
  if (at + n > s.size()) return false;
  out = 0;
  for (std::size_t i = at; i < at + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    out = out * 10 + (s[i] - '0');
  }
  return true;
}

std::optional<std::int64_t> utc_seconds(int y, int mo, int d, int h, int mi, int s) {
  // Negative numbers are not tested because the callers take their parts from digits(), which
  // cannot produce them. Day 31 passes here for every month; the check after the conversion deals
  // with short months.
  if (mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || s > 59) return std::nullopt;
  std::tm t{};
  t.tm_year = y - 1900;
  t.tm_mon = mo - 1;
  t.tm_mday = d;
  t.tm_hour = h;
  t.tm_min = mi;
  t.tm_sec = s;
  // The conversion must come before the comparison below, which relies on t then holding the
  // normalised date: 30 February 2026 becomes 2 March and no longer matches d and mo.
  const std::int64_t v = platform::utc_to_unix(t);
  if (t.tm_mday != d || t.tm_mon != mo - 1) return std::nullopt;  // 2026-02-30 and the like
  return v;
}

// Needs at least 19 bytes, since the separators at 4, 7 and 10 are indexed before the size is
// tested; parse_todo_time calls it only for longer than 18. A text without a zone gives none,
// which lets the caller try its zoneless form.
std::optional<std::int64_t> parse_rfc3339(std::string_view s) {
  int y, mo, d, h, mi, sec;
  if (!digits(s, 0, 4, y) || s[4] != '-' || !digits(s, 5, 2, mo) || s[7] != '-' || !digits(s, 8, 2, d)) return {};
  if (s[10] != 'T' && s[10] != 't' && s[10] != ' ') return {};
  if (!digits(s, 11, 2, h) || s.size() < 19 || s[13] != ':' || !digits(s, 14, 2, mi) || s[16] != ':' ||
      !digits(s, 17, 2, sec))
    return {};
  std::size_t at = 19;
  // Fractional seconds need at least one digit after the point and are then dropped: 08:00:00.999Z
  // is the same second as 08:00:00Z.
  if (at < s.size() && s[at] == '.') {
    ++at;
    const std::size_t start = at;
    while (at < s.size() && s[at] >= '0' && s[at] <= '9') ++at;
    if (at == start) return {};
  }
  // utc_seconds refuses second 60, so a leap second is converted as 59 and one second is added at
  // the end: 23:59:60 becomes 00:00:00 of the next day.
  int leap = 0;
  if (sec == 60) {
    sec = 59;
    leap = 1;
  }
  std::int64_t offset = 0;
  std::string_view rest = s.substr(at);
  if (rest == "Z" || rest == "z") {
  } else {
    int sign = 0;
    if (!rest.empty() && rest[0] == '+') {
      sign = 1;
      rest.remove_prefix(1);
    } else if (!rest.empty() && rest[0] == '-') {
      sign = -1;
      rest.remove_prefix(1);
    } else if (rest.starts_with("\xE2\x88\x92")) {
      sign = -1;
      rest.remove_prefix(3);
    } else {
      return {};
    }
    int oh, om;
    // After the sign exactly five characters such as 08:00 must remain, so 0800 and trailing text
    // are refused.
    if (rest.size() != 5 || !digits(rest, 0, 2, oh) || rest[2] != ':' || !digits(rest, 3, 2, om)) return {};
    if (oh > 23 || om > 59) return {};
    offset = sign * (oh * 3600 + om * 60);
  }
  auto base = utc_seconds(y, mo, d, h, mi, sec);
  if (!base) return {};
  // The offset is subtracted because local time runs ahead of UTC by it: 08:00:00+08:00 has offset
  // 28800 and gives 00:00:00 UTC of that day.
  return *base + leap - offset;
}

std::string local_text(std::int64_t unix_s, const char* pattern) {
  // The result is in the host's time zone. The buffer must hold the whole formatted text, as
  // strftime leaves it unspecified otherwise; the pattern used here needs 19 characters.
  const std::tm t = platform::local_tm(unix_s);
  char buf[64];
  std::strftime(buf, sizeof buf, pattern, &t);
  return buf;
}

TodoSource of(TodoSourceKind kind) {
  TodoSource s;
  s.kind = kind;
  return s;
}

// ---- Building items.

TodoItem item(std::string key, std::string kind, std::string domain, std::string state, std::string route,
              bool snoozable) {
  // Sets the members that decide identity, grouping and navigation. The rules fill in title,
  // subject, reason, meta, signature and target afterwards, and what a rule leaves out keeps its
  // default.
  TodoItem it;
  it.key = std::move(key);
  it.kind = std::move(kind);
  it.domain = std::move(domain);
  it.state = std::move(state);
  it.route = std::move(route);
  it.snoozable = snoozable;
  return it;
}

// Working state of one collection run. It holds ctx and load by reference, so it must not outlive
// the call that made it.
struct Frame {
  const TodoContext& ctx;
  const TodoSourceLoader& load;
  TodoCollection out;
  // Keys of the items added so far. add() does not refuse a duplicate; a rule that may meet an
  // item twice has to look here first, as attendance_group does.
  std::set<std::string> keys;

  void add(TodoItem it) {
    // The key is stored before the item is moved away, since it.key can no longer be relied on
    // after the move.
    keys.insert(it.key);
    out.items.push_back(std::move(it));
  }

  // A source's value, or none after adding its failure text ("ok" false counts as failed).
  std::optional<json> read(const TodoSource& source, std::string_view label) {
    auto value = load(source);
    return check(value, label);
  }
  // Folds two kinds of failure into one labelled text: an error from the loader, and a reply whose
  // "ok" is the boolean false. A reply without "ok", or with one of another type, passes. The
  // caller gets its own copy of the value.
  std::optional<json> check(const Result<json>& value, std::string_view label) {
    if (!value) {
      out.failures.push_back(fmt::format("{}：{}", label, value.error().message));
      return std::nullopt;
    }
    if (value->is_object()) {
      auto ok = value->find("ok");
      if (ok != value->end() && ok->is_boolean() && !ok->get<bool>()) {
        out.failures.push_back(fmt::format("{}：{}", label, str_or(*value, "msg", "讀取失敗")));
        return std::nullopt;
      }
    }
    return *value;
  }

  // Pages 1 to 200 of a paged source, gathered; a page that cannot be read fails the whole source.
  Result<json> gather(TodoSource source) {
    // With page_size 50 and total 120 the pages bring 50, 50 and 20 rows, and the third ends the
    // loop because 20 is below 50.
    json rows = json::array();
    // The limit ends the loop even when a source keeps answering with full pages; rows after page
    // 200 are left out.
    for (std::uint64_t page = 1; page <= 200; ++page) {
      source.page = page;
      auto reply = load(source);
      if (!reply) return std::unexpected(reply.error());
      const json& got = arr(*reply, "rows");
      for (const json& r : got) rows.push_back(r);
      // A missing page_size counts as 1, so an empty page is still shorter than a page and ends
      // the loop.
      const std::int64_t size = std::max<std::int64_t>(1, num(*reply, "page_size"));
      if (static_cast<std::int64_t>(got.size()) < size) break;
      // Saves asking for an empty page when the last one is exactly full: total 100 stops after
      // two pages of 50. A missing total reads as 0 and so stops after the page just read.
      if (num(*reply, "total") <= static_cast<std::int64_t>(rows.size())) break;
    }
    // Wrapped in the shape of a single reply, so check() and the rules read it like an unpaged
    // source.
    return json{{"rows", std::move(rows)}};
  }
};

// ---- Controllers and their link state.

struct Controllers {
  // Points into the devices reply and stays null when that could not be read. find() then gives
  // null and counts() false, so people waiting are not listed either.
  const json* list = nullptr;
  bool monitor_stale = false;
  std::int64_t now = 0;

  const json* find(const std::string& key) const {
    if (!list) return nullptr;
    for (const json& c : *list)
      if (c.is_object() && str(c, "key") == key) return &c;
    return nullptr;
  }
  // Seconds since the time in the member, negative when that time lies ahead of now, and none when
  // it is missing or unreadable.
  std::optional<std::int64_t> age(const json& c, const char* member) const {
    auto t = parse_todo_time(str(c, member));
    if (!t) return std::nullopt;
    return now - *t;
  }
  // A manual probe outranks polling for 300 seconds, but only until a later poll: a probe at
  // 10:00:00 no longer counts once checked_at is 10:00:05.
  bool probe_fresh(const json& c) const {
    auto probe = parse_todo_time(str(c, "probe_at"));
    if (!probe || now - *probe > 300) return false;
    auto checked = parse_todo_time(str(c, "checked_at"));
    return !checked || *probe >= *checked;
  }
  // The order of the tests decides. A fresh probe wins even over a hold; then a hold or a silent
  // monitor makes the polled state "unknown", for which no link item is made. A transport error is
  // offline whatever its age, while another recorded result is online for 300 seconds after
  // checked_at and "stale" beyond that or without a readable time.
  std::string link_state(const json& c) const {
    if (probe_fresh(c)) return str(c, "probe_state") == "response" ? "online" : "offline";
    if (present_not_null(c, "hold") || monitor_stale) return "unknown";
    const std::string link = str(c, "link");
    if (link.empty()) return "unknown";
    if (link == "transport_error") return "offline";
    auto a = age(c, "checked_at");
    if (!a) return "stale";
    return *a <= 300 ? "online" : "stale";
  }
  // The controller of a device text when it counts for people waiting: present, not retired and online.
  bool counts(const std::string& key) const {
    const json* c = find(key);
    return c && !present_not_null(*c, "retired_at") && link_state(*c) == "online";
  }
};

std::string controller_name(const json* c, std::string_view fallback) {
  std::string name = c ? str(*c, "name") : "";
  return name.empty() ? std::string(fallback) : name;
}

// The controllers have to be known before the people are walked, because their link state decides
// who is counted. The sources used by several rules are read up front, and a failed one skips just
// the rules that need it.
void access_group(Frame& f) {
  auto people = f.read(of(TodoSourceKind::people_sync), "人員套用");
  auto collection = f.read(of(TodoSourceKind::collection), "事件收取");
  auto devices = f.read(of(TodoSourceKind::devices), "設備狀態");
  auto jobs = f.read(of(TodoSourceKind::apply_jobs), "卡機套用工作");
  auto fp_jobs = f.read(of(TodoSourceKind::fingerprint_jobs), "指紋工作");

  Controllers ctl;
  ctl.now = f.ctx.now_s;
  if (devices) {
    // The pointer stays valid because devices lives until the end of this function.
    ctl.list = &arr(*devices, "devices");
    auto at = parse_todo_time(str(*devices, "monitor_at"));
    // Without a readable monitor_at the monitor counts as running, and the age of each
    // controller's own checked_at decides.
    ctl.monitor_stale = at && f.ctx.now_s - *at > 300;
  }

  // Rules 1 and 2's first half walk the people once.
  struct Counts {
    // In the walk below leavers is a part of apply, not an extra amount: an inactive person
    // waiting raises both. Removals come from a separate source.
    std::int64_t apply = 0, leavers = 0, remove = 0;
  };
  // Keyed by controller and filled from up to three places, so that one controller gets one item.
  // The map also gives the items a fixed order by key.
  std::map<std::string, Counts> waiting;
  if (people) {
    for (const json& p : arr(*people, "people")) {
      const std::string state = str(p, "state");
      const std::int64_t user_no = num(p, "user_no");
      if (state == "unset") {
        TodoItem it = item(fmt::format("people:{}", user_no), "people", "access", "action", "people/list", false);
        it.title = "人員通行設定待補齊";
        it.subject = fmt::format("{} · 位置 #{}", str_or(p, "name", "未命名人員"), user_no);
        it.reason = str_or(p, "reason", "請補齊管制模式與門組。");
        it.signature = "unset";
        it.target = json{{"employment", str(p, "employment_status")}, {"user_no", user_no}};
        f.add(std::move(it));
      }
      if (state == "pending" || state == "failed") {
        for (const json& entry : arr(p, "open")) {
          const std::string key = str(entry, "device");
          // People waiting on a controller that is not online are left out, as a sync could not
          // reach it now; an offline or stale controller gets its own item in rule 5.
          if (!ctl.counts(key)) continue;
          Counts& c = waiting[key];
          ++c.apply;
          if (str(p, "employment_status") == "inactive") ++c.leavers;
        }
      }
    }
  }
  // The people waiting, when the source gives them counted per controller instead of one by one.
  if (people) {
    for (const json& w : arr(*people, "waiting")) {
      const std::string key = str(w, "device");
      if (!ctl.counts(key)) continue;
      Counts& c = waiting[key];
      c.apply += num(w, "people");
      c.leavers += num(w, "departed");
    }
  }
  if (auto clears = f.read(of(TodoSourceKind::pending_clears), "待移除人員")) {
    for (const json& entry : arr(*clears, "devices")) {
      const std::string key = str(entry, "device");
      if (!ctl.counts(key)) continue;
      waiting[key].remove += num(entry, "count");
    }
  }
  for (const auto& [key, c] : waiting) {
    TodoItem it = item("device_pending:" + key, "people", "access", "action", "access/sync", false);
    it.title = "卡機有資料還沒寫入";
    std::vector<std::string> parts;
    if (c.apply > 0) parts.push_back(fmt::format("{} 位待套用", c.apply));
    if (c.remove > 0) parts.push_back(fmt::format("{} 位待移除", c.remove));
    it.subject = fmt::format("{}：{}", controller_name(ctl.find(key), key), join_parts(parts, "、"));
    it.reason = c.leavers > 0 ? fmt::format("含 {} 位離職人員要取消通行。按一次「同步卡機」就會補上。", c.leavers)
                              : "按一次「同步卡機」就會補上。";
    // With 5 waiting, 1 of them a leaver, and 2 to remove this is "5;1;2", so a change in any of
    // the three counts changes the signature.
    it.signature = fmt::format("{};{};{}", c.apply, c.leavers, c.remove);
    f.add(std::move(it));
  }

  // Rule 3: controllers in no door group.
  if (ctl.list) {
    for (const json& c : *ctl.list) {
      // no_group must be the boolean true; a reply that lacks the member raises no item.
      if (present_not_null(c, "retired_at") || !is_true(c, "no_group")) continue;
      const std::string key = str(c, "key");
      TodoItem it = item("device_no_group:" + key, "device", "access", "action", "access/groups", true);
      it.title = "卡機沒有加入門組";
      it.subject = str(c, "door_name");
      if (it.subject.empty()) it.subject = str_or(c, "name", key);
      it.reason = "沒有任何門組包含這台卡機，所有人刷卡都會被拒絕。請到「門組」勾選這台卡機，再按「同步卡機」。";
      it.signature = "no_group";
      it.target = json{{"device_key", key}};
      f.add(std::move(it));
    }
  }

  // Rule 4: shared door PINs.
  if (auto pins = f.read(of(TodoSourceKind::pin_groups), "開門密碼")) {
    for (const json& g : arr(*pins, "groups")) {
      const json& persons = arr(g, "people");
      // An empty group has nothing to show, and persons[0] below needs at least one element.
      if (persons.empty()) continue;
      std::vector<std::string> numbers, names;
      for (const json& p : persons) {
        numbers.push_back(std::to_string(num(p, "user_no")));
        names.push_back(fmt::format("#{} {}", num(p, "user_no"), str(p, "name")));
      }
      // The user numbers serve as identity: people 7 and 12 give the key pin_duplicate:7,12. When
      // somebody joins or leaves the group, the key changes and it becomes another item.
      const std::string list = join_parts(numbers, ",");
      TodoItem it = item("pin_duplicate:" + list, "people", "access", "action", "people/list", false);
      it.title = "開門密碼重複";
      it.subject = join_parts(names, "、");
      it.reason = "密碼開門時卡機分不出是誰；請把其中幾位改成不同的密碼。重複的人同步卡機時會被擋下。";
      it.meta = fmt::format("{} 位使用同一組密碼", persons.size());
      it.signature = list;
      it.target = json{{"employment", "all"}, {"user_no", num(persons[0], "user_no")}};
      f.add(std::move(it));
    }
  }

  // Rule 5: controller links.
  if (ctl.list) {
    for (const json& c : *ctl.list) {
      if (present_not_null(c, "retired_at")) continue;
      const std::string link = ctl.link_state(c);
      // "unknown" is skipped along with "online", so a controller under a hold does not also
      // appear as a broken link unless a fresh probe found it so.
      if (link != "offline" && link != "stale") continue;
      const std::string key = str(c, "key");
      const std::string detail = str(c, "link_detail");
      // Recognised by the words inside link_detail, so this text has to stay in step with whatever
      // writes that member.
      const bool other_software = detail.find("其他軟體") != std::string::npos;
      // The state is part of the key, so a controller that goes from stale to offline leaves one
      // item and gets another with its own key.
      TodoItem it = item(fmt::format("device_{}:{}", link, key), "device", "access", "action", "access/settings", true);
      // Stale is tested first here, and the reason below uses the detail about other software for
      // offline alone, so title and reason agree.
      it.title = link == "stale" ? "卡機狀態已過期" : other_software ? "卡機連線被其他軟體佔用" : "卡機連線中斷";
      it.subject = fmt::format("{} · {}@{}", str(c, "name"), str(c, "address"), num(c, "node"));
      const bool fresh = ctl.probe_fresh(c);
      if (link == "offline" && other_software)
        it.reason = detail + "。關閉該軟體後會自動恢復收取。";
      else if (link == "stale")
        it.reason = "設備狀態超過 5 分鐘未更新，請確認主機監看服務。";
      else if (fresh && str(c, "probe_state") == "response")
        it.reason = "最近一次唯讀連線測試已收到卡機回應。";
      else if (fresh)
        it.reason = "最近一次唯讀連線測試未收到指定站號回應。請確認卡機供電、網路與站號設定。";
      else if (str(c, "link") == "transport_error")
        it.reason = "最近輪詢無法連到卡機。請確認設備供電、網路及 IP／連接埠設定。";
      else if (str(c, "link") == "response")
        it.reason = "最近一次連線成功；目前狀態需要重新確認。";
      else
        it.reason = "目前連線狀態無法確認，請執行唯讀測試連線。";
      const std::string last_response = str(c, "last_response_at");
      it.meta = last_response.empty() ? "尚無成功連線紀錄" : "最後連線 " + show_todo_time(last_response);
      const std::string last_event = str(c, "last_event_at");
      if (!last_event.empty()) it.meta += " · 最後收到事件 " + show_todo_time(last_event);
      // The last response time changes when the controller answers again, so a later outage has a
      // new signature, while one lasting outage keeps the same one.
      it.signature = last_response;
      it.target = json{{"device_key", key}};
      f.add(std::move(it));
    }
  }

  // Rules 6 and 7: collection holds and unsaved events.
  if (collection) {
    // The two branches of the conditional differ in value category, so the result is a temporary
    // copy; binding it to a const reference keeps it alive for the loop over the holds.
    const json& model =
        collection->is_object() && collection->contains("queue_model") ? (*collection)["queue_model"] : json::object();
    for (const json& h : arr(model, "holds")) {
      const std::string device = str(h, "device");
      TodoItem it = item("queue_hold:" + device, "queue", "access", "action", "log/list", false);
      it.title = "事件收取需要確認";
      it.subject = fmt::format("{} · {}", controller_name(ctl.find(device), "卡機"), device);
      it.reason = hold_reason_text(str(h, "reason"));
      it.meta = "暫停時間 " + show_todo_time(str(h, "held_at"));
      // held_at is included so that a second hold for the same reason is told apart from the
      // first.
      it.signature = fmt::format("{};{}", str(h, "reason"), str(h, "held_at"));
      it.target = json{{"device_key", device}};
      f.add(std::move(it));
    }
    for (const json& w : arr(*collection, "warnings")) {
      if (str(w, "kind") != "save_failed") continue;
      const std::string device = str(w, "device");
      TodoItem it = item("event_unsaved:" + device, "queue", "access", "action", "log/list", false);
      it.title = "事件尚未安全保存";
      it.subject = controller_name(ctl.find(device), device);
      it.reason = str_or(w, "detail", "事件保留在卡機，系統會重試；請確認資料庫與磁碟狀態。");
      // A warning that exists was seen at least once, so a missing or zero seen_count is shown as
      // 1.
      it.meta = fmt::format("最近發生 {} · {} 次", show_todo_time(str(w, "last_seen")),
                            std::max<std::int64_t>(1, num(w, "seen_count")));
      // The count and the time are left out: a retry that fails with the same detail changes meta
      // but not the signature.
      it.signature = str(w, "detail");
      it.target = json{{"device_key", device}};
      f.add(std::move(it));
    }
  }

  // Rule 8: clock drift on online controllers.
  if (ctl.list) {
    for (const json& c : *ctl.list) {
      // The contains test has to come before c["drift"], because reading a missing member of a
      // const json object is undefined. A null drift, meaning no integer to judge, is skipped too.
      if (!c.is_object() || !c.contains("drift") || !c["drift"].is_number_integer()) continue;
      if (ctl.link_state(c) != "online") continue;
      const std::int64_t drift = num(c, "drift");
      const std::int64_t magnitude = drift < 0 ? -drift : drift;
      // A drift of up to 60 seconds either way is tolerated; 61 is the first that makes an item.
      if (magnitude < 61) continue;
      const std::string key = str(c, "key");
      TodoItem it = item("clock_drift:" + key, "device", "access", "action", "access/settings", true);
      it.title = "卡機時鐘偏差";
      it.subject = str(c, "name");
      // Rounds the size to the nearest minute and then puts the sign back, so both directions
      // round alike: 95 seconds gives 2 and -80 gives -1.
      const std::int64_t minutes = (magnitude + 30) / 60 * (drift < 0 ? -1 : 1);
      it.reason = fmt::format("與系統時間相差約 {} 分鐘，可能影響打卡時間。", minutes);
      it.meta = fmt::format("{}@{}", str(c, "address"), num(c, "node"));
      // Two bands instead of the exact seconds, so a slowly moving clock keeps its signature: 250
      // to 290 stays "1to5m", and 301 turns it into "gt5m".
      it.signature = magnitude <= 300 ? "1to5m" : "gt5m";
      it.target = json{{"device_key", key}};
      f.add(std::move(it));
    }
  }

  // Rule 9: apply jobs.
  if (jobs) {
    for (const json& j : arr(*jobs, "jobs")) {
      const std::int64_t r = num(j, "review"), p = num(j, "paused"), fl = num(j, "failed"), s = num(j, "skipped"),
                         q = num(j, "queued"), u = num(j, "running"), o = num(j, "offline_wait");
      // A job with nothing open, waiting or running makes no item.
      if (r + p + fl + s == 0 && q + u == 0) continue;
      // Jobs waiting for an offline controller are counted within paused, so they are taken out to
      // avoid showing them twice: paused 5 with offline_wait 3 shows 3 offline and 2 to check.
      // Inconsistent counts stop at 0.
      const std::int64_t p2 = p - o > 0 ? p - o : 0;
      std::vector<std::string> parts;
      if (r != 0) parts.push_back(fmt::format("結果待確認 {}", r));
      if (o != 0) parts.push_back(fmt::format("卡機離線／待套用 {}", o));
      if (p2 > 0) parts.push_back(fmt::format("卡機待核對 {}", p2));
      if (fl != 0) parts.push_back(fmt::format("資料不符 {}", fl));
      if (s != 0) parts.push_back(fmt::format("未處理 {}", s));
      if (q + u != 0) parts.push_back(fmt::format("執行中 {}", q + u));
      const std::int64_t id = num(j, "id");
      // Can be snoozed only when waiting for an offline controller is the sole open matter; a
      // single result to review, failure, skipped entry or other pause forbids it.
      const bool snoozable = o > 0 && r == 0 && fl == 0 && s == 0 && p2 == 0;
      TodoItem it = item(fmt::format("job:{}", id), "job", "access", r + p + fl + s == 0 ? "progress" : "action",
                         "access/sync", snoozable);
      it.title = fmt::format("套用工作 #{}", id);
      it.subject = str_or(j, "label", "人員卡機套用");
      it.reason = join_parts(parts, " · ");
      it.meta = fmt::format("共 {} 項 · 建立於 {}", num(j, "total"), show_todo_time(str(j, "created_at")));
      // Queued and running are left out, so a job that merely moves forward keeps its signature.
      it.signature = fmt::format("{};{};{};{};{}", r, p, fl, s, o);
      it.target = json{{"job_id", id}};
      f.add(std::move(it));
    }
  }

  // Rule 10: fingerprint jobs.
  if (fp_jobs) {
    for (const json& j : arr(*fp_jobs, "jobs")) {
      const std::int64_t r = num(j, "review"), p = num(j, "paused"), fl = num(j, "failed"), s = num(j, "skipped"),
                         a = num(j, "active");
      // Unlike in rule 9, skipped entries alone neither make an item nor turn it into an action;
      // they are just mentioned when something else is open.
      if (r + p + fl == 0 && a == 0) continue;
      std::vector<std::string> parts;
      if (r != 0) parts.push_back(fmt::format("結果待確認 {}", r));
      if (p != 0) parts.push_back(fmt::format("卡機待核對 {}", p));
      if (fl != 0) parts.push_back(fmt::format("資料不符 {}", fl));
      if (s != 0) parts.push_back(fmt::format("略過 {}", s));
      if (a != 0) parts.push_back(fmt::format("執行中 {}", a));
      const std::int64_t id = num(j, "id");
      TodoItem it = item(fmt::format("fingerprint_job:{}", id), "fingerprint", "access",
                         r + p + fl == 0 ? "progress" : "action", "access/fingerprints", false);
      it.title = fmt::format("指紋工作 #{}", id);
      it.subject = str_or(j, "label", "指紋範本工作");
      it.reason = join_parts(parts, " · ");
      it.meta = fmt::format("共 {} 項 · 建立於 {}", num(j, "total"), show_todo_time(str(j, "created_at")));
      // The active count is left out, so ordinary progress does not change the signature.
      it.signature = fmt::format("{};{};{};{}", r, p, fl, s);
      it.target = json{{"job_id", id}};
      f.add(std::move(it));
    }
  }
}

void system_group(Frame& f) {
  // The update source has no label: unreadable means no item and no failure text.
  auto update = f.load(of(TodoSourceKind::update));
  // The same failure test as in Frame::check, without its text. It has to come before *update is
  // read, since an error result holds no value.
  const bool update_failed =
      !update || (update->is_object() && update->contains("ok") && (*update)["ok"].is_boolean() && !(*update)["ok"]);
  if (!update_failed && is_true(*update, "available")) {
    TodoItem it = item("update_available", "update", "system", "action", "system/updates", true);
    it.title = fmt::format("有新版 {} 可以安裝", str(*update, "latest"));
    it.subject = fmt::format("目前是 {}", str(*update, "current"));
    it.reason =
        str(*update, "mode") == "auto"
            ? fmt::format("會在每天 {} 起的時段自動安裝；也可以到「版本與更新」立即安裝。", str(*update, "window"))
            : "到「版本與更新」按「立即安裝」。升級前會自動備份。";
    it.meta = str(*update, "notes");
    // A still newer version changes the signature, although the key stays the same.
    it.signature = str(*update, "latest");
    f.add(std::move(it));
  }
  auto backup = f.read(of(TodoSourceKind::backup), "自動備份");
  if (!backup) return;
  if (str(*backup, "status") == "failed") {
    TodoItem it = item("backup_failed", "backup", "system", "action", "system/backup", true);
    it.title = "每日自動備份失敗";
    it.subject = str_or(*backup, "last_date", "最近一次排程");
    it.reason = str_or(*backup, "detail", "請確認備份路徑、磁碟空間與目錄權限。");
    it.meta = "備份位置 " + str_or(*backup, "secondary_dir", "尚未設定");
    // The date marks the failed run, so a failure with another last_date has a new signature.
    it.signature = str(*backup, "last_date");
    f.add(std::move(it));
  }
  // One or two failed uploads in a row are passed over; the third makes the item.
  if (is_true(*backup, "cloud_enabled") && num(*backup, "cloud_fails") >= 3) {
    TodoItem it = item("cloud_backup_failed", "backup", "system", "action", "system/backup", true);
    it.title = "雲端備份上傳失敗";
    it.subject = fmt::format("已連續失敗 {} 次", num(*backup, "cloud_fails"));
    it.reason = str_or(*backup, "cloud_error", "請確認這台電腦可以上網。");
    const std::string day = str(*backup, "cloud_day");
    it.meta = day.empty() ? "還沒有成功上傳過；本機備份不受影響"
                          : fmt::format("最後成功上傳的是 {} 的備份；本機備份不受影響", day);
    // The day of the last successful upload stays the same while failures add up, so the rising
    // count alters the subject but not the signature.
    it.signature = day;
    f.add(std::move(it));
  }
}

void manager_group(Frame& f) {
  // The pages are gathered before the first item is made, so an unreadable page gives one failure
  // text and no partial list.
  if (auto team = f.check(f.gather(of(TodoSourceKind::team_requests)), "團隊待覆核")) {
    for (const json& r : arr(*team, "rows")) {
      const std::string kind = str(r, "kind");
      // Kind and id together form the key, so leave 12 and overtime 12 stay two items.
      TodoItem it = item(fmt::format("team_request:{}:{}", kind, num(r, "id")), "attendance", "team", "action",
                         "attendance/manager", false);
      it.title = "待覆核" + request_label(kind);
      it.subject = fmt::format("{} · #{}", str_or(r, "name", "未命名"), num(r, "user_no"));
      it.reason = fmt::format("{} · {} · {}", str(r, "date"), str(r, "detail"), str_or(r, "reason", "未填申請原因"));
      it.meta = "由你負責的團隊申請";
      it.signature = "";
      it.target = json{{"request_kind", kind}, {"user_no", num(r, "user_no")}};
      f.add(std::move(it));
    }
  }
  TodoSource board = of(TodoSourceKind::team_day_board);
  // The board is asked for the work date, not for the calendar day in ctx.today.
  board.text = f.ctx.work_date;
  if (auto day = f.check(f.gather(board), "團隊出勤核對")) {
    for (const json& r : arr(*day, "rows")) {
      const std::int64_t user_no = num(r, "user_no");
      // The date is part of the key, so the same person with an irregularity on another work date
      // is a new item.
      TodoItem it = item(fmt::format("attendance_review:{}:{}", f.ctx.work_date, user_no), "attendance", "team",
                         "action", "attendance/manager", false);
      it.title = "今日出勤異常待核對";
      it.subject = fmt::format("{} · #{}", str_or(r, "name", "未命名"), user_no);
      it.reason = str(r, "status");
      if (num(r, "late_minutes") != 0) it.reason += fmt::format(" · 遲到 {} 分", num(r, "late_minutes"));
      if (num(r, "early_minutes") != 0) it.reason += fmt::format(" · 早退 {} 分", num(r, "early_minutes"));
      // Without a shift this is null, str() then reads an empty name, and the day type is shown
      // instead.
      const json shift = r.is_object() && r.contains("shift") ? r["shift"] : json();
      std::string shift_name = str(shift, "name");
      if (shift_name.empty()) shift_name = str_or(r, "day_type", "未安排");
      it.meta = fmt::format("{} · {} · {}", f.ctx.work_date, shift_name, str_or(r, "first", "尚無打卡"));
      it.target = json{{"date", f.ctx.work_date}, {"user_no", user_no}};
      f.add(std::move(it));
    }
  }
}

void own_group(Frame& f) {
  auto own = f.read(of(TodoSourceKind::own_requests), "本人申請進度");
  if (!own) return;
  for (const json& r : arr(*own, "pending")) {
    const std::string kind = str(r, "kind");
    TodoItem it = item(fmt::format("my_request:{}:{}", kind, num(r, "id")), "request", "self", "waiting",
                       "self/attendance", false);
    it.title = request_label(kind) + "申請等待覆核";
    // Trimming removes the joining space when the date or the detail is empty. The copy into a
    // string is made in the same expression, while the temporary that trim looks at still exists.
    it.subject = std::string(core::trim(str(r, "date") + " " + str(r, "detail")));
    it.reason = str_or(r, "reason", "已送出，等待主管處理。");
    it.meta = str_or(r, "waiting", "處理完成後會在這裡更新狀態");
    f.add(std::move(it));
  }
}

// Works in two passes: first the requests that need this office's attention, then, for some
// viewers, the other pending ones. The first pass has the more exact titles, so its items win.
void attendance_group(Frame& f, const web::SessionDomains& viewer) {
  if (auto review = f.read(of(TodoSourceKind::requests_needing_attention), "待審申請")) {
    const std::int64_t overdue_days = num(*review, "overdue_days");
    for (const json& r : arr(*review, "rows")) {
      const std::string kind = str(r, "kind");
      const std::string label = request_label(kind);
      const std::string attention = str(r, "attention");
      TodoItem it = item(fmt::format("request_review:{}:{}", kind, num(r, "id")), "attendance", "attendance", "action",
                         "attendance/daily", false);
      // Any attention value other than the two named here is treated as overdue.
      if (attention == "stage2") {
        it.title = label + "申請待最後審核";
        it.reason = "主管已核准，等待考勤人員最後審核";
      } else if (attention == "unassigned") {
        it.title = label + "申請沒有主管";
        it.reason = "沒有可審核的主管，由考勤人員審核";
      } else {
        std::vector<std::string> names;
        for (const json& a : arr(r, "approvers"))
          if (a.is_string()) names.push_back(a.get<std::string>());
        it.title = label + "申請逾期未審";
        it.reason = fmt::format("已超過 {} 天未審（主管：{}）", overdue_days, join_parts(names, "、"));
      }
      it.subject = fmt::format("{} · #{}", str_or(r, "name", "未命名"), num(r, "user_no"));
      it.meta = fmt::format("{} · {}", str_or(r, "reason", "未填原因"), str(r, "date"));
      it.meta = fmt::format("{} · 送出 {}", it.meta, str(r, "created_at"));
      it.target = json{{"date", str(r, "date")}, {"user_no", num(r, "user_no")}};
      f.add(std::move(it));
    }
  }
  // A viewer bound to a person, or one who is a manager, gets just the requests from the first
  // pass. An attendance viewer who is neither also gets the remaining pending ones.
  if (viewer.person_user_no || viewer.is_manager) return;
  for (const char* kind : {"correction", "overtime", "leave"}) {
    TodoSource source = of(TodoSourceKind::requests_of_kind);
    source.request_kind = kind;
    source.text = f.ctx.today;
    auto list = f.read(source, request_label(kind) + "待覆核");
    // One kind that cannot be read does not stop the other two.
    if (!list) continue;
    for (const json& r : arr(*list, "rows")) {
      if (str(r, "status") != "pending") continue;
      std::string key = fmt::format("request_review:{}:{}", kind, num(r, "id"));
      // Both passes build the same key, such as request_review:leave:12, so a request already
      // listed above is skipped here.
      if (f.keys.contains(key)) continue;
      TodoItem it = item(std::move(key), "attendance", "attendance", "action", "attendance/daily", false);
      it.title = "待覆核" + request_label(kind) + "申請";
      it.subject = fmt::format("{} · #{}", str_or(r, "name", "未命名"), num(r, "user_no"));
      // The kinds name their date differently, so the first filled one of punch_date, start_date
      // and work_date is taken, and today when none is.
      std::string date = str(r, "punch_date");
      if (date.empty()) date = str(r, "start_date");
      if (date.empty()) date = str_or(r, "work_date", f.ctx.today);
      std::string time = str(r, "time");
      if (time.empty()) time = str(r, "start_time");
      it.reason = fmt::format("{} · {} {}", str_or(r, "reason", "未填原因"), date, time);
      it.meta = fmt::format("{} · 申請人 {}", f.ctx.today, str_or(r, "requester", "—"));
      it.target = json{{"date", f.ctx.today}, {"user_no", num(r, "user_no")}};
      f.add(std::move(it));
    }
  }
}

// Lower comes first: what needs action, then what is running, then everything else, such as the
// viewer's own waiting requests.
int state_rank(const std::string& state) {
  if (state == "action") return 0;
  if (state == "progress") return 1;
  return 2;
}

}  // namespace

std::string todo_compact_text(const TodoItem& it) {
  // Hand-built: the member order is the declared one, not the name order.
  auto quote = [](const std::string& s) { return json(s).dump(-1, ' ', false, json::error_handler_t::replace); };
  std::string out = "{";
  out += "\"key\":" + quote(it.key);
  out += ",\"kind\":" + quote(it.kind);
  out += ",\"domain\":" + quote(it.domain);
  out += ",\"state\":" + quote(it.state);
  out += ",\"title\":" + quote(it.title);
  out += ",\"subject\":" + quote(it.subject);
  out += ",\"reason\":" + quote(it.reason);
  out += ",\"route\":" + quote(it.route);
  out += ",\"meta\":" + quote(it.meta);
  out += ",\"signature\":" + quote(it.signature);
  out += std::string(",\"snoozable\":") + (it.snoozable ? "true" : "false");
  // The target is a json object and keeps its own sorting by member name, so its text does not
  // depend on the order in which a rule filled it.
  out += ",\"target\":" + it.target.dump(-1, ' ', false, json::error_handler_t::replace);
  out += "}";
  return out;
}

json todo_json(const TodoItem& it) {
  return json{{"key", it.key},     {"kind", it.kind},           {"domain", it.domain},       {"state", it.state},
              {"title", it.title}, {"subject", it.subject},     {"reason", it.reason},       {"route", it.route},
              {"meta", it.meta},   {"signature", it.signature}, {"snoozable", it.snoozable}, {"target", it.target}};
}

// Gives Unix seconds for RFC 3339 text or for a plain date and time, which is read as UTC.
// "2026-03-01 08:00:00 UTC" loses its suffix, fails the first form for lack of a zone and is taken
// by the second. A date without a time gives none.
std::optional<std::int64_t> parse_todo_time(std::string_view text) {
  std::string_view s = core::trim(text);
  if (s.ends_with(" UTC")) s = core::trim(s.substr(0, s.size() - 4));
  if (s.empty()) return std::nullopt;
  // Keeps texts under 19 bytes away from parse_rfc3339, which indexes its separators before
  // testing the size.
  if (s.size() > 18) {
    if (auto t = parse_rfc3339(s)) return t;
  }
  std::string spaced(s);
  std::replace(spaced.begin(), spaced.end(), 'T', ' ');
  int y, mo, d, h, mi, sec;
  // The exact length is tested first, which makes the indexing after it valid.
  if (spaced.size() != 19 || !digits(spaced, 0, 4, y) || spaced[4] != '-' || !digits(spaced, 5, 2, mo) ||
      spaced[7] != '-' || !digits(spaced, 8, 2, d) || spaced[10] != ' ' || !digits(spaced, 11, 2, h) ||
      spaced[13] != ':' || !digits(spaced, 14, 2, mi) || spaced[16] != ':' || !digits(spaced, 17, 2, sec))
    return std::nullopt;
  return utc_seconds(y, mo, d, h, mi, sec);
}

// Readable times are shown in local time, blank text as a dash, and other text unchanged, so an
// unknown format remains visible.
std::string show_todo_time(std::string_view text) {
  if (auto t = parse_todo_time(text)) return local_text(*t, "%Y/%m/%d %H:%M:%S");
  if (core::trim(text).empty()) return "—";
  return std::string(text);
}

// Must stay a strict ordering, as both the sorts and the merge use it: items equal in state, kind
// and subject compare false both ways and keep their order of arrival. Subjects compare by bytes,
// not by language rules.
bool todo_before(const TodoItem& a, const TodoItem& b) {
  const int ra = state_rank(a.state), rb = state_rank(b.state);
  if (ra != rb) return ra < rb;
  if (a.kind != b.kind) return a.kind < b.kind;
  return a.subject < b.subject;
}

TodoCollection collect_todos_but_requests(const TodoContext& ctx, const web::SessionDomains& viewer,
                                          const TodoSourceLoader& load) {
  Frame f{ctx, load, {}, {}};
  // The flags are independent, so one viewer can run several groups. Their order here settles the
  // order of equal items and of the failure texts.
  if (viewer.access) access_group(f);
  if (viewer.system) system_group(f);
  if (viewer.is_manager) manager_group(f);
  if (viewer.person_user_no) own_group(f);
  std::stable_sort(f.out.items.begin(), f.out.items.end(), todo_before);
  // The move is written out because returning a member of a local would otherwise copy it.
  return std::move(f.out);
}

TodoCollection collect_request_todos(const TodoContext& ctx, const web::SessionDomains& viewer,
                                     const TodoSourceLoader& load) {
  // The groups before it make no request_review key, so this group alone makes the same items.
  Frame f{ctx, load, {}, {}};
  if (viewer.attendance) attendance_group(f, viewer);
  std::stable_sort(f.out.items.begin(), f.out.items.end(), todo_before);
  return std::move(f.out);
}

TodoCollection collect_todos_from(const TodoContext& ctx, const web::SessionDomains& viewer,
                                  const TodoSourceLoader& load) {
  TodoCollection out = collect_todos_but_requests(ctx, viewer, load);
  TodoCollection requests = collect_request_todos(ctx, viewer, load);
  // A stable sort of the whole list is the merge of its two parts sorted stably, the earlier part first among
  // equals.
  std::vector<TodoItem> items;
  items.reserve(out.items.size() + requests.items.size());
  std::merge(std::make_move_iterator(out.items.begin()), std::make_move_iterator(out.items.end()),
             std::make_move_iterator(requests.items.begin()), std::make_move_iterator(requests.items.end()),
             std::back_inserter(items), todo_before);
  out.items = std::move(items);
  // Failure texts are not sorted: those of the requests follow the others.
  out.failures.insert(out.failures.end(), requests.failures.begin(), requests.failures.end());
  return out;
}

TodoCollection collect_todos(core::Db& db, const web::SessionDomains& viewer) {
  // The lambda refers to db and viewer, which is enough because the loader is used only during
  // this call.
  return collect_todos(db, viewer, [&](const TodoSource& source) { return load_todo_source(db, viewer, source); });
}

// The time is taken once per collection, so the ages in all rules are measured against the same
// second.
TodoContext todo_context_now(core::Db& db) {
  TodoContext ctx;
  ctx.now_s = platform::unix_ms() / 1000;
  ctx.today = attendance::today_ymd();
  auto work = attendance::current_work_date(db);
  // When the work date cannot be read, the calendar day stands in and the list is still built.
  ctx.work_date = work ? *work : ctx.today;
  return ctx;
}

TodoCollection collect_todos(core::Db& db, const web::SessionDomains& viewer, const TodoSourceLoader& load) {
  return collect_todos_from(todo_context_now(db), viewer, load);
}

}  // namespace vorn::dashboard
