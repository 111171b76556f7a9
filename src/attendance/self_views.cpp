/*
 * Builds the JSON for an employee's month, requests and leave account, and answers the routes that
 * serve it. The month view groups raw punches by work date, then walks the month day by day,
 * taking an evaluated row where there is one and otherwise composing a row from the roster,
 * punches and leave. The request list reads the three request tables and adds to pending items the
 * text of whom they wait for. The leave account computes one row per leave type. The self handlers
 * take the person from the session, while the staff handler takes a number from the query and
 * shares the same leave function.
 */
#include "attendance/self_views.h"

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <nlohmann/json.hpp>
#include <vector>

#include "attendance/approval_routing.h"
#include "attendance/dates.h"
#include "attendance/leave_rules.h"
#include "attendance/person_day.h"
#include "attendance/roster_model.h"
#include "core/json_text.h"
#include "core/json_value.h"
#include "core/parse.h"
#include "platform/clock.h"
#include "web/form.h"
#include "web/reply.h"

namespace vorn::attendance {

namespace {

using Reply = Result<std::optional<web::HttpReply>>;
using nlohmann::json;
using core::json_escape;

// The punches of one work date, in reading order.
struct WorkDayPunches {
  // The first and last punch times of the work date, left empty when it has none. After a day
  // cutoff is applied, last may be earlier on the clock than first, such as 22:00 and 04:30.
  std::string first;
  std::string last;
  std::int64_t count = 0;
  std::vector<RosterPunch> punches;
};

// One leave request as an inclusive date range, kept so that each day of the month can be tested
// against it without another query.
struct LeaveCover {
  std::string start, end, status;
};

// The request list's leave labels: menstrual leave, like any key it does not know, is "其他".
std::string_view request_leave_label(std::string_view type) {
  if (type == "annual") return "特休";
  if (type == "sick") return "病假";
  if (type == "personal") return "事假";
  if (type == "official") return "公假";
  return "其他";
}

// Every kind other than "in" reads as the clock-out label, so a new kind would need its own case
// here.
std::string punch_kind_text(std::string_view kind) { return kind == "in" ? "上班卡" : "下班卡"; }

Reply json_200(std::string body) {
  return std::optional<web::HttpReply>(web::HttpReply{"200 OK", "application/json", std::move(body)});
}
Reply refused(std::string_view status, std::string_view msg) {
  return std::optional<web::HttpReply>(web::json_msg_reply(status, false, msg));
}

// Falls back to the current local year when the year is absent or does not parse, so a mistyped
// year gives this year's figures and not an error. The clock gives milliseconds, hence the
// division, and tm_year counts from 1900: 124 becomes 2024.
std::int32_t year_field(const web::FormFields& f) {
  const auto it = f.find("year");
  if (it != f.end())
    if (auto n = core::parse_int<std::int32_t>(it->second)) return *n;
  return platform::local_tm(platform::unix_ms() / 1000).tm_year + 1900;
}

// The status of a roster day without an evaluated row.
std::string roster_day_status(const std::string& day_type, bool has_shift, std::int64_t count, bool leave_approved,
                              bool leave_pending, const std::string& day, const std::string& today) {
  // The order of these tests sets the priority. Without a shift, punches only add a suffix to the
  // day type, so "未排班" with two punches gives "未排班有打卡", and leave is not considered. With a shift,
  // a punch outranks leave and approved leave outranks pending leave. The date decides only when
  // none of these apply; day and today are compared as text, so both must be in the same
  // year-first, zero-padded form.
  if (!has_shift) return count >= 1 ? day_type + "有打卡" : day_type;
  if (count >= 1) return "有打卡";
  if (leave_approved) return "請假已核准";
  if (leave_pending) return "請假待覆核";
  if (day > today) return "未到班";
  if (day == today) return "待打卡";
  return "尚無打卡";
}

}  // namespace

Result<std::string> self_month_view(core::Db& db, std::uint32_t user_no, std::string_view month) {
  const MonthBounds bounds = TRY(parse_month_bounds(month));
  const std::string from = format_ymd(bounds.first), to = format_ymd(bounds.last);
  const std::string cutoff = TRY(load_day_cutoff(db));
  if (!TRY(is_active_person(db, user_no))) return fail("此員工帳號目前無法使用");

  auto before = add_days(bounds.first, -1);
  if (!before) return fail(std::string(kMonthRangeText));
  // The day after the month is read as well, because a punch at or before the cutoff belongs to
  // the previous work date. With a cutoff of 05:00, a punch on 1 July at 04:30 counts for 30 June.
  auto after = add_days(bounds.last, 1);
  if (!after) return fail(std::string(kMonthRangeText));
  std::map<std::string, WorkDayPunches> by_day;
  std::int64_t raw = 0;
  {
    // The ordering by date and time matters: the loop below takes the first row it meets for a
    // work date as that date's first punch and the latest one met as its last.
    auto stmt = TRY(db.prepare("SELECT date,time,COALESCE(source,'') FROM punches WHERE user_no=?1 AND date BETWEEN "
                               "?2 AND ?3 ORDER BY date,time"));
    TRY(stmt.bind_all(static_cast<std::int64_t>(user_no), format_ymd(*before), format_ymd(*after)));
    while (TRY(stmt.step())) {
      RosterPunch p{stmt.text(0), stmt.text(1), stmt.text(2)};
      web::CivilDate work = TRY(parse_ymd(p.date));
      // The comparison is on text and includes the cutoff itself, so a punch exactly at the cutoff
      // still goes to the day before.
      if (p.time <= cutoff) {
        auto prev = add_days(work, -1);
        if (!prev) return fail(std::string(kDateRangeText));
        work = *prev;
      }
      const std::string key = format_ymd(work);
      // Drops punches whose work date lies outside the month, including those moved out by the
      // cutoff: one on the 1st at 04:30 with a cutoff of 05:00 belongs to the previous month. They
      // count neither in raw nor in by_day.
      if (key < from || key > to) continue;
      auto [it, added] = by_day.try_emplace(key);
      WorkDayPunches& d = it->second;
      if (added) d.first = d.last = p.time;
      ++d.count;
      ++raw;
      // The time must be copied before the next line moves the punch into the list.
      d.last = p.time;
      d.punches.push_back(std::move(p));
    }
  }
  const auto uno = static_cast<std::int64_t>(user_no);
  std::int64_t pending_corrections = 0, pending_overtime = 0, pending_leave = 0;
  {
    // Corrections and overtime are counted by their work date, but leave is counted when its range
    // touches the month at all. A pending leave from 30 May to 2 June is therefore counted in both
    // the May and the June view.
    auto stmt = TRY(db.prepare(
        "SELECT (SELECT COUNT(*) FROM attendance_corrections WHERE user_no=?1 AND status='pending' AND work_date "
        "BETWEEN ?2 AND ?3),(SELECT COUNT(*) FROM attendance_overtime_requests WHERE user_no=?1 AND "
        "status='pending' AND work_date BETWEEN ?2 AND ?3),(SELECT COUNT(*) FROM attendance_leave_requests WHERE "
        "user_no=?1 AND status='pending' AND start_date<=?3 AND end_date>=?2)"));
    TRY(stmt.bind_all(uno, from, to));
    if (TRY(stmt.step())) pending_corrections = stmt.int64(0), pending_overtime = stmt.int64(1), pending_leave = stmt.int64(2);
  }
  std::vector<LeaveCover> leaves;
  {
    // The same overlap test as for the pending count, with approved leave added, since either
    // status can decide the text of a day without punches.
    auto stmt = TRY(db.prepare("SELECT start_date,end_date,status FROM attendance_leave_requests WHERE user_no=?1 AND "
                               "status IN ('pending','approved') AND start_date<=?3 AND end_date>=?2"));
    TRY(stmt.bind_all(uno, from, to));
    while (TRY(stmt.step())) leaves.push_back({stmt.text(0), stmt.text(1), stmt.text(2)});
  }
  const std::string today = today_ymd();

  // A single object is handed to every day's evaluation, so it has to live outside the loop.
  ClosedMonthRows closed;
  std::vector<std::string> rows;
  for (web::CivilDate d = bounds.first;;) {
    const std::string day = format_ymd(d);
    // An evaluated row is used as it is. Only when there is none does the branch below compose a
    // row, so the roster, punch and leave data gathered above do not alter evaluated days.
    const auto row = TRY(evaluate_person_day(db, user_no, d, closed));
    if (row) {
      rows.push_back(core::write_value_json(*row));
    } else {
      const auto roster = TRY(find_roster_for_person(db, user_no, day));
      // shift holds finished JSON and not plain text: it goes into the row without quotes, so the
      // default must be the literal null. Without a roster the day keeps the unscheduled label and
      // an empty source.
      std::string day_type = "未排班", source, shift = "null";
      bool has_shift = false;
      if (roster) {
        const RosterDay resolved = TRY(resolve_person_day(db, user_no, *roster, d));
        day_type = resolved.label;
        source = resolved.source;
        shift = TRY(load_shift_row(db, resolved.shift_id));
        // A roster may resolve to a day without a shift, such as a day off. The status then
        // follows the day type, not the lack of punches.
        has_shift = resolved.shift_id.has_value();
      }
      static const WorkDayPunches kNone;
      const auto found = by_day.find(day);
      const WorkDayPunches& punches = found == by_day.end() ? kNone : found->second;
      const std::int64_t observed = TRY(roster_observed_minutes(db, user_no, day, punches.punches)).first;
      bool approved = false, pending = false;
      for (const LeaveCover& l : leaves) {
        // Both ends of the leave are included. Several requests may cover the same day, so the two
        // flags are gathered over all of them and roster_day_status settles which one wins.
        if (l.start > day || l.end < day) continue;
        approved = approved || l.status == "approved";
        pending = pending || l.status == "pending";
      }
      rows.push_back("{\"date\":\"" + day + "\",\"day_type\":\"" + json_escape(day_type) + "\",\"source\":\"" +
                     json_escape(source) + "\",\"shift\":" + shift + ",\"punch_count\":" +
                     std::to_string(punches.count) + ",\"observed_minutes\":" + std::to_string(observed) +
                     ",\"first\":\"" + json_escape(punches.first) + "\",\"last\":\"" + json_escape(punches.last) +
                     "\",\"status\":\"" +
                     json_escape(roster_day_status(day_type, has_shift, punches.count, approved, pending, day, today)) +
                     "\"}");
    }
    // Tested before stepping on, so the last day gets its row and the loop ends without moving
    // past it.
    if (d == bounds.last) break;
    auto next = add_days(d, 1);
    if (!next) return fail(std::string(kDateRangeText));
    d = *next;
  }
  std::string out = "{\"ok\":true,\"month\":\"" + std::string(month) + "\",\"from\":\"" + from + "\",\"to\":\"" + to +
                    "\",\"summary\":{\"raw_punches\":" + std::to_string(raw) +
                    ",\"active_days\":" + std::to_string(by_day.size()) +
                    ",\"pending_corrections\":" + std::to_string(pending_corrections) +
                    ",\"pending_overtime\":" + std::to_string(pending_overtime) +
                    ",\"pending_leave\":" + std::to_string(pending_leave) +
                    ",\"pending_total\":" + std::to_string(pending_corrections + pending_overtime + pending_leave) +
                    "},\"days\":[";
  // Rows were built from the first day on and are written backwards to put the latest first. With
  // three rows i takes 2, 1 and 0; the comma follows the first two and is left out after row 0.
  for (std::size_t i = rows.size(); i-- > 0;) {
    out += rows[i];
    if (i) out += ',';
  }
  return out + "]}";
}

Result<std::string> self_request_list(core::Db& db, std::uint32_t user_no) {
  const auto uno = static_cast<std::int64_t>(user_no);
  const auto limit = static_cast<std::int64_t>(kSelfRequestListLimit);
  json out = json::object();
  out["ok"] = true;
  json leaves = json::array(), overtime = json::array(), corrections = json::array(), pending = json::array();
  {
    // The limit applies to each table separately and counts requests of any status, newest id
    // first, so old pending requests can drop out of this list. The separate pending queries below
    // have no limit and still find them.
    auto stmt = TRY(db.prepare("SELECT id,start_date,end_date,leave_type,reason,status,review_note,created_at FROM "
                               "attendance_leave_requests WHERE user_no=?1 ORDER BY id DESC LIMIT ?2"));
    TRY(stmt.bind_all(uno, limit));
    while (TRY(stmt.step()))
      leaves.push_back({{"id", stmt.int64(0)}, {"start_date", stmt.text(1)}, {"end_date", stmt.text(2)},
                        {"leave_type", request_leave_label(stmt.text(3))}, {"reason", stmt.text(4)},
                        {"status", stmt.text(5)}, {"review_note", stmt.text(6)}, {"created_at", stmt.text(7)}});
  }
  {
    auto stmt = TRY(db.prepare("SELECT id,work_date,start_time,end_time,reason,status,review_note,created_at FROM "
                               "attendance_overtime_requests WHERE user_no=?1 ORDER BY id DESC LIMIT ?2"));
    TRY(stmt.bind_all(uno, limit));
    while (TRY(stmt.step()))
      overtime.push_back({{"id", stmt.int64(0)}, {"date", stmt.text(1)}, {"start_time", stmt.text(2)},
                          {"end_time", stmt.text(3)}, {"reason", stmt.text(4)}, {"status", stmt.text(5)},
                          {"review_note", stmt.text(6)}, {"created_at", stmt.text(7)}});
  }
  {
    auto stmt = TRY(db.prepare("SELECT id,work_date,punch_date,punch_time,punch_kind,reason,status,review_note,"
                               "created_at FROM attendance_corrections WHERE user_no=?1 ORDER BY id DESC LIMIT ?2"));
    TRY(stmt.bind_all(uno, limit));
    while (TRY(stmt.step()))
      corrections.push_back({{"id", stmt.int64(0)}, {"work_date", stmt.text(1)}, {"punch_date", stmt.text(2)},
                             {"punch_time", stmt.text(3)}, {"punch_kind", stmt.text(4)}, {"reason", stmt.text(5)},
                             {"status", stmt.text(6)}, {"review_note", stmt.text(7)}, {"created_at", stmt.text(8)}});
  }
  {
    // The pending entries of all three kinds share one shape: kind, id, date, detail and reason. A
    // leave puts its whole range into date, while overtime puts its hours into detail.
    auto stmt = TRY(db.prepare("SELECT id,start_date||'–'||end_date,leave_type,reason FROM attendance_leave_requests "
                               "WHERE user_no=?1 AND status='pending' ORDER BY id DESC"));
    TRY(stmt.bind_all(uno));
    while (TRY(stmt.step()))
      pending.push_back({{"kind", "leave"}, {"id", stmt.int64(0)}, {"date", stmt.text(1)},
                         {"detail", request_leave_label(stmt.text(2))}, {"reason", stmt.text(3)}});
  }
  {
    auto stmt = TRY(db.prepare("SELECT id,work_date,start_time||'–'||end_time,reason FROM attendance_overtime_requests "
                               "WHERE user_no=?1 AND status='pending' ORDER BY id DESC"));
    TRY(stmt.bind_all(uno));
    while (TRY(stmt.step()))
      pending.push_back({{"kind", "overtime"}, {"id", stmt.int64(0)}, {"date", stmt.text(1)},
                         {"detail", stmt.text(2)}, {"reason", stmt.text(3)}});
  }
  {
    auto stmt = TRY(db.prepare("SELECT id,work_date,punch_time,punch_kind,reason FROM attendance_corrections WHERE "
                               "user_no=?1 AND status='pending' ORDER BY id DESC"));
    TRY(stmt.bind_all(uno));
    while (TRY(stmt.step()))
      pending.push_back({{"kind", "correction"}, {"id", stmt.int64(0)}, {"date", stmt.text(1)},
                         {"detail", stmt.text(2) + " " + punch_kind_text(stmt.text(3))}, {"reason", stmt.text(4)}});
  }

  // The approvers are resolved once for the person and reused for every item, so all requests
  // still at the first stage name the same people. Two names A and B are joined as "A、B".
  const ApproverMap map = TRY(load_approver_map(db));
  const std::vector<std::string> names = TRY(approver_names(db, resolve_person_approvers(map, user_no)));
  std::string joined;
  for (std::size_t i = 0; i < names.size(); ++i) joined += (i ? "、" : "") + names[i];
  // Adds stage and waiting text to one item in place. An item without an integer id, or whose
  // stage cannot be read, is left without both fields and does not fail the list. A stage above 1
  // is tested first, so the named approvers no longer appear once the request has passed them; at
  // stage 1 an empty name list means the attendance staff are next.
  const auto mark_waiting = [&](json& item, std::string_view kind) -> Result<void> {
    const auto id = item.find("id");
    if (id == item.end() || !id->is_number_integer()) return {};
    auto stage = pending_request_stage(db, kind, id->get<std::int64_t>());
    if (!stage) return {};
    item["stage"] = stage->stage;
    item["waiting"] = stage->stage > 1 ? "主管已核准，待考勤人員最後審核"
                      : names.empty()  ? "待考勤人員審核"
                                       : "待主管審核（" + joined + "）";
    return {};
  };
  // Works through pointers so the marks land in the arrays themselves; this must happen before
  // they are moved into the reply. Items in these lists can have any status, so only pending ones
  // are marked, whereas the pending array needs no such test.
  for (auto [list, kind] : {std::pair<json*, std::string_view>{&leaves, "leave"},
                            {&overtime, "overtime"},
                            {&corrections, "correction"}})
    for (json& item : *list)
      if (item.value("status", "") == "pending") TRY(mark_waiting(item, kind));
  for (json& item : pending) TRY(mark_waiting(item, item.value("kind", "")));

  out["leaves"] = std::move(leaves);
  out["overtime"] = std::move(overtime);
  out["corrections"] = std::move(corrections);
  out["pending"] = std::move(pending);
  out["approvers"] = names;
  out["levels"] = TRY(read_approval_levels(db));
  return core::write_value_json(out);
}

Result<std::string> self_leave_balances(core::Db& db, std::uint32_t user_no, std::int32_t year) {
  if (!TRY(is_active_person(db, user_no))) return fail("找不到在職人員");
  std::string out = "{\"ok\":true,\"user_no\":" + std::to_string(user_no) + ",\"year\":" + std::to_string(year) +
                    ",\"rows\":[";
  bool first = true;
  // These keys select the entitlement and the usage, and their order is the order of the rows.
  // Menstrual leave has a row of its own here, though the request list labels it as other.
  for (std::string_view type : {"annual", "sick", "menstrual", "personal", "official", "other"}) {
    const auto entitlement = TRY(load_leave_entitlement(db, user_no, year, type));
    const LeaveDays used = TRY(leave_days_used(db, user_no, year, type));
    if (!first) out += ',';
    first = false;
    // This call opens the row's object and the last one in the loop closes it, so every path
    // between them must add only members. Doubled braces are fmt's way to write a single one.
    out += fmt::format("{{\"kind\":\"{}\",\"label\":\"{}\",\"configured\":{}", type, leave_type_label(type),
                       entitlement.has_value());
    // Available days are entitled plus carried days, less approved and pending ones, and never
    // below zero: 10 + 2 - 3 - 1 gives 8.00. Without an entitlement the three values are null,
    // which keeps "not configured" apart from an entitlement of zero. Used and pending days are
    // written in either case.
    if (entitlement)
      out += fmt::format(",\"entitled_days\":{:.2f},\"carry_days\":{:.2f},\"available_days\":{:.2f}",
                         entitlement->entitled_days, entitlement->carry_days,
                         std::max(0.0, entitlement->entitled_days + entitlement->carry_days - used.approved -
                                           used.pending));
    else
      out += ",\"entitled_days\":null,\"carry_days\":null,\"available_days\":null";
    out += fmt::format(",\"used_days\":{:.2f},\"pending_days\":{:.2f}}}", used.approved, used.pending);
  }
  return out + "]}";
}

Reply handle_self_month(web::RouteCall& call) {
  // An account may have a session without being linked to an employee, so both are tested before
  // the number is read.
  if (!call.session || !call.session->person_user_no) return refused("403 Forbidden", kNotLinkedText);
  const web::FormFields f = web::parse_form_fields(call.request.query);
  auto view = self_month_view(call.db, *call.session->person_user_no, web::form_text(f, "month"));
  if (!view) return refused("400 Bad Request", view.error().message);
  return json_200(std::move(*view));
}

Reply handle_self_requests(web::RouteCall& call) {
  if (!call.session || !call.session->person_user_no) return refused("403 Forbidden", kNotLinkedText);
  auto list = self_request_list(call.db, *call.session->person_user_no);
  if (!list) return refused("503 Service Unavailable", list.error().message);
  return json_200(std::move(*list));
}

Reply handle_self_leave_balances(web::RouteCall& call) {
  if (!call.session || !call.session->person_user_no) return refused("403 Forbidden", kNotLinkedText);
  auto reply = self_leave_balances(call.db, *call.session->person_user_no,
                                   year_field(web::parse_form_fields(call.request.query)));
  if (!reply) return refused("400 Bad Request", reply.error().message);
  return json_200(std::move(*reply));
}

Reply handle_leave_balances(web::RouteCall& call) {
  const web::FormFields f = web::parse_form_fields(call.request.query);
  const auto it = f.find("user_no");
  // A missing or unreadable number becomes 0 and goes through the same active-person check as any
  // other number.
  const std::uint32_t user_no = it == f.end() ? 0 : core::parse_int<std::uint32_t>(it->second).value_or(0);
  auto reply = self_leave_balances(call.db, user_no, year_field(f));
  if (!reply) return refused("400 Bad Request", reply.error().message);
  return json_200(std::move(*reply));
}

}  // namespace vorn::attendance
