/*
 * Builds the JSON texts of the month report and of the leave requests covering one date, and wraps
 * each in a reply for its route. The report first reads all it needs from the database: the team
 * table, the cut-off, the pending requests and the people an account approves. Only then does it
 * write its text, inside the callback given to with_month_punches, which must not use the
 * database. Without an account the kept counts and pending requests serve the whole site; with
 * one, the pending requests are read anew and the punch counts are summed over that team.
 */
#include "attendance/month_report.h"

#include <algorithm>
#include <bit>
#include <unordered_set>
#include <vector>

#include "attendance/approval_routing.h"
#include "attendance/dates.h"
#include "attendance/day_routes.h"
#include "attendance/leave_rules.h"
#include "attendance/month_punches.h"
#include "core/json_text.h"
#include "core/parse.h"
#include "core/text.h"
#include "web/form.h"
#include "web/reply.h"

namespace vorn::attendance {

namespace {

using Reply = Result<std::optional<web::HttpReply>>;

// The team condition on a person number column, for an account bound as the given parameter.
std::string team_clause(std::string_view column, int param) {
  // The parameter is numbered because it appears twice: param 3 gives "(?3 IS NULL OR EXISTS(…
  // t.account_id=?3 …))". A null account makes the first half true, so nobody is filtered out. The
  // column is pasted into the SQL, so it must be a name fixed in the code.
  const std::string p = "?" + std::to_string(param);
  return "(" + p + " IS NULL OR EXISTS(SELECT 1 FROM temp.approval_team t WHERE t.account_id=" + p +
         " AND t.user_no=" + std::string(column) + "))";
}

// The pending items of one kind, each written as its text.
Result<void> pending_items(core::Db& db, const std::string& sql, std::string_view from, std::string_view to,
                           std::optional<std::int64_t> account, int kind, std::vector<std::string>& out) {
  // The three kinds share this reader, so each query must take ?1 to ?4 as bound here and return
  // seven columns: id, user_no, name, three that depend on the kind, and the reason.
  auto stmt = TRY(db.prepare(sql));
  TRY(stmt.bind_all(from, to, account, static_cast<std::int64_t>(kMonthReportPendingLimit)));
  while (TRY(stmt.step())) {
    std::string kind_text, date, detail;
    if (kind == 0) {
      kind_text = "補登";
      date = stmt.text(3);
      // A punch at 08:30 of kind "in" reads "08:30 上班卡"; a kind other than "in" gets the 下班卡
      // label.
      detail = stmt.text(4) + (stmt.text(5) == "in" ? " 上班卡" : " 下班卡");
    } else if (kind == 1) {
      kind_text = "加班";
      date = stmt.text(3);
      detail = stmt.text(4) + "–" + stmt.text(5);
    } else {
      kind_text = "請假";
      // A leave shows its whole range, even the days outside the month.
      date = stmt.text(3) + "–" + stmt.text(4);
      detail = std::string(leave_type_label(stmt.text(5)));
    }
    out.push_back("{\"kind\":\"" + kind_text + "\",\"id\":" + std::to_string(stmt.int64(0)) +
                  ",\"user_no\":" + std::to_string(stmt.int64(1)) + ",\"name\":\"" +
                  core::json_escape(stmt.text(2)) + "\",\"date\":\"" + date + "\",\"detail\":\"" + detail +
                  "\",\"reason\":\"" + core::json_escape(stmt.text(6)) + "\"}");
  }
  return {};
}

// Null tells an absent field from an empty one. The pointer leads into `f`, so it must not outlive
// the form.
const std::string* field(const web::FormFields& f, const char* name) {
  const auto it = f.find(name);
  return it == f.end() ? nullptr : &it->second;
}

}  // namespace

Result<std::string> month_report(core::Db& db, std::string_view month, std::string_view search, std::uint64_t page,
                                 std::optional<std::int64_t> account) {
  // Comes first because the statements below name temp.approval_team even without an account, and
  // SQLite cannot prepare a statement on a table that does not exist.
  TRY(fill_approval_team(db, account.has_value()));
  const MonthBounds bounds = TRY(parse_month_bounds(month));
  const std::string from = format_ymd(bounds.first);
  const std::string to = format_ymd(bounds.last);
  // The cut-off is loaded here, since the callback that uses the punches may not query.
  const PunchMonth punch_month{bounds.first, bounds.last, TRY(load_day_cutoff(db))};

  // Every statement using this clause must call its request table `c` and bind the account as ?3.
  const std::string team = team_clause("c.user_no", 3);
  const auto read_pending = [&]() -> Result<MonthPending> {
    MonthPending out;
    // A leave counts when it overlaps the month, so one from 30 January to 2 February is counted
    // in both months. These counts have no limit and can exceed the number of items listed, which
    // stops at 300 of each kind.
    auto stmt = TRY(db.prepare(
        "SELECT (SELECT COUNT(*) FROM attendance_corrections c WHERE c.status='pending' AND c.work_date BETWEEN ?1 "
        "AND ?2 AND " + team + "),(SELECT COUNT(*) FROM attendance_overtime_requests c WHERE c.status='pending' AND "
        "c.work_date BETWEEN ?1 AND ?2 AND " + team + "),(SELECT COUNT(*) FROM attendance_leave_requests c WHERE "
        "c.status='pending' AND c.start_date<=?2 AND c.end_date>=?1 AND " + team + ")"));
    TRY(stmt.bind_all(from, to, account));
    if (TRY(stmt.step())) out.corrections = stmt.int64(0), out.overtime = stmt.int64(1), out.leave = stmt.int64(2);
    std::vector<std::string>& pending = out.items;
    TRY(pending_items(db,
                      "SELECT c.id,c.user_no,COALESCE(u.name,''),c.work_date,c.punch_time,c.punch_kind,c.reason FROM "
                      "attendance_corrections c LEFT JOIN users u ON u.user_no=c.user_no WHERE c.status='pending' AND "
                      "c.work_date BETWEEN ?1 AND ?2 AND " + team + " ORDER BY c.work_date,c.id LIMIT ?4",
                      from, to, account, 0, pending));
    TRY(pending_items(db,
                      "SELECT c.id,c.user_no,COALESCE(u.name,''),c.work_date,c.start_time,c.end_time,c.reason FROM "
                      "attendance_overtime_requests c LEFT JOIN users u ON u.user_no=c.user_no WHERE "
                      "c.status='pending' AND c.work_date BETWEEN ?1 AND ?2 AND " + team +
                          " ORDER BY c.work_date,c.id LIMIT ?4",
                      from, to, account, 1, pending));
    TRY(pending_items(db,
                      "SELECT c.id,c.user_no,COALESCE(u.name,''),c.start_date,c.end_date,c.leave_type,c.reason FROM "
                      "attendance_leave_requests c LEFT JOIN users u ON u.user_no=c.user_no WHERE c.status='pending' "
                      "AND c.start_date<=?2 AND c.end_date>=?1 AND " + team + " ORDER BY c.start_date,c.id LIMIT ?4",
                      from, to, account, 2, pending));
    // Compares the finished JSON texts byte by byte, so the member order written in pending_items
    // decides the order: first the kind (加班, 補登, 請假), then the id as text, with id 10 before id 9.
    // The ORDER BY of the queries therefore only settles which items fall within the limit.
    std::sort(pending.begin(), pending.end());
    return out;
  };
  // The whole site's are kept between replies; an approver's team is read each time.
  const std::shared_ptr<const MonthPending> requests =
      account ? std::make_shared<const MonthPending>(TRY(read_pending()))
              : TRY(month_pending(db, bounds.first, bounds.last, read_pending));
  // `pending` refers into the object held by `requests`, which stays alive until the callback
  // below has run.
  const std::int64_t corrections = requests->corrections, overtime = requests->overtime, leave = requests->leave;
  const std::vector<std::string>& pending = requests->items;

  // The people an account approves; every person without one.
  std::optional<std::unordered_set<std::uint32_t>> approves;
  // The team is copied into a set now because the callback filters by it and may not query.
  if (account) {
    approves.emplace();
    auto stmt = TRY(db.prepare("SELECT user_no FROM temp.approval_team WHERE account_id=?1"));
    TRY(stmt.bind_all(account));
    while (TRY(stmt.step())) approves->insert(static_cast<std::uint32_t>(stmt.int64(0)));
  }
  // A search of blanks alone becomes empty and filters nothing.
  const std::string needle = core::to_lower_unicode(core::trim_unicode_space(search));

  // Everything but the page's rows counts every person of the month: those counts are kept between replies.
  return with_month_punches(db, punch_month, [&](const MonthPunches& punches) -> Result<std::string> {
    // Punches without a person belong to no team, so with an account they are left out here and
    // reported as 0 below.
    std::int64_t raw = account ? 0 : punches.orphans + punches.people_punches;
    std::int64_t with_punches = static_cast<std::int64_t>(punches.active.size());
    std::vector<std::pair<std::uint32_t, const PersonPunches*>> found;
    if (approves) {
      with_punches = 0;
      // Walks `people` and not `active`, since the raw count includes the punches of inactive
      // people while the people count takes active ones only.
      for (const auto& [no, p] : punches.people) {
        if (!approves->contains(no)) continue;
        raw += p.count;
        if (p.active) ++with_punches;
      }
    }
    // A list of its own is built only when a team or a search narrows it.
    if (approves || !needle.empty())
      for (const auto& [no, p] : punches.active) {
        if (approves && !approves->contains(no)) continue;
        // Number and name are searched as one text: person 1024 named Wang is "1024 wang", found
        // by "24", by "wan" and by "24 wa".
        if (!needle.empty() &&
            (std::to_string(no) + " " + core::to_lower_unicode(p->name)).find(needle) == std::string::npos)
          continue;
        found.emplace_back(no, p);
      }
    // Both choices are existing vectors, so this binds a reference and the unfiltered list is not
    // copied.
    const auto& kept = approves || !needle.empty() ? found : punches.active;
    // Rounds up: 250 people give (250 + 99) / 100 = 3 pages. An empty list still has one page,
    // which keeps the clamp's upper bound from falling below its lower one; page 0 becomes 1 and
    // page 9 of 3 becomes 3.
    const std::uint64_t pages =
        std::max<std::uint64_t>(1, (kept.size() + kMonthReportPageSize - 1) / kMonthReportPageSize);
    const std::uint64_t shown = std::clamp<std::uint64_t>(page, 1, pages);

    // The search narrows only `total` and the rows, not the summary. `page` is the page really
    // shown, which may differ from the one asked for.
    std::string out = "{\"ok\":true,\"month\":\"" + std::string(month) + "\",\"from\":\"" + from +
                      "\",\"to\":\"" + to + "\",\"summary\":{\"raw_punches\":" + std::to_string(raw) +
                      ",\"people_with_punches\":" + std::to_string(with_punches) +
                      ",\"orphan_punches\":" + std::to_string(account ? 0 : punches.orphans) +
                      ",\"pending_corrections\":" + std::to_string(corrections) +
                      ",\"pending_overtime\":" + std::to_string(overtime) + ",\"pending_leave\":" +
                      std::to_string(leave) + ",\"pending_total\":" + std::to_string(corrections + overtime + leave) +
                      "},\"total\":" + std::to_string(kept.size()) + ",\"page\":" + std::to_string(shown) +
                      ",\"page_size\":" + std::to_string(kMonthReportPageSize) + ",\"rows\":[";
    const std::size_t start = (shown - 1) * kMonthReportPageSize;
    for (std::size_t i = start; i < kept.size() && i < start + kMonthReportPageSize; ++i) {
      const PersonPunches& p = *kept[i].second;
      const auto day_text = [&](int day) { return format_ymd(web::CivilDate{bounds.first.year, bounds.first.month, day}); };
      if (i > start) out += ',';
      // Reads the days from the bit mask: 0b10110 stands for days 2, 3 and 5, so popcount gives 3
      // active days, the lowest bit gives 1 + 1 = 2 and the highest 32 - 27 = 5. An empty mask
      // would give days 33 and 0, so this relies on everyone listed having a punch filed in the
      // month.
      out += "{\"user_no\":" + std::to_string(kept[i].first) + ",\"name\":\"" + core::json_escape(p.name) +
             "\",\"punch_count\":" + std::to_string(p.count) + ",\"active_days\":" +
             std::to_string(std::popcount(p.days)) + ",\"first_punch_date\":\"" +
             day_text(std::countr_zero(p.days) + 1) + "\",\"last_punch_date\":\"" +
             day_text(32 - std::countl_zero(p.days)) + "\"}";
    }
    out += "],\"pending\":[";
    for (std::size_t i = 0; i < pending.size(); ++i) {
      if (i) out += ',';
      // The items are complete JSON objects already and must not be escaped again.
      out += pending[i];
    }
    return out + "]}";
  });
}

Result<std::string> list_leave_requests(core::Db& db, std::string_view date) {
  // Parsed only to reject a malformed date; the text itself is bound, and year-month-day texts
  // compare in date order.
  TRY(parse_ymd(date));
  // The left joins keep a request whose person, requester or reviewer has no row; the name is then
  // empty. Both ends of a leave count, so a one-day leave is found on its own date.
  auto stmt = TRY(db.prepare(
      "SELECT r.id,r.user_no,COALESCE(u.name,''),r.start_date,r.end_date,r.leave_type,r.reason,r.status,"
      "COALESCE(a.username,''),COALESCE(b.username,''),r.review_note,r.created_at,COALESCE(r.reviewed_at,'') "
      "FROM attendance_leave_requests r LEFT JOIN users u ON u.user_no=r.user_no "
      "LEFT JOIN auth_accounts a ON a.id=r.requested_by LEFT JOIN auth_accounts b ON b.id=r.reviewed_by "
      "WHERE r.start_date<=?1 AND r.end_date>=?1 "
      "ORDER BY CASE r.status WHEN 'pending' THEN 0 WHEN 'approved' THEN 1 ELSE 2 END,r.start_date,r.id DESC"));
  TRY(stmt.bind_all(date));
  std::string out = "{\"ok\":true,\"rows\":[";
  for (bool first = true; TRY(stmt.step()); first = false) {
    if (!first) out += ',';
    out += "{\"id\":" + std::to_string(stmt.int64(0)) + ",\"user_no\":" + std::to_string(stmt.int64(1)) +
           ",\"name\":\"" + core::json_escape(stmt.text(2)) + "\",\"start_date\":\"" + stmt.text(3) +
           "\",\"end_date\":\"" + stmt.text(4) + "\",\"leave_type\":\"" + stmt.text(5) + "\",\"leave_label\":\"" +
           std::string(leave_type_label(stmt.text(5))) + "\",\"reason\":\"" + core::json_escape(stmt.text(6)) +
           "\",\"status\":\"" + stmt.text(7) + "\",\"requester\":\"" + core::json_escape(stmt.text(8)) +
           "\",\"reviewer\":\"" + core::json_escape(stmt.text(9)) + "\",\"review_note\":\"" +
           core::json_escape(stmt.text(10)) + "\",\"created_at\":\"" + stmt.text(11) + "\",\"reviewed_at\":\"" +
           stmt.text(12) + "\"}";
  }
  return out + "]}";
}

Reply handle_month_report(web::RouteCall& call) {
  const web::FormFields f = web::parse_form_fields(call.request.query);
  // Stays 1 when the field is absent or not a number; month_report brings a page out of range back
  // into it.
  std::uint64_t page = 1;
  if (const std::string* p = field(f, "page"))
    if (auto n = core::parse_int<std::uint64_t>(*p)) page = *n;
  auto report = month_report(call.db, web::form_text(f, "month"), web::form_text(f, "q"), page, std::nullopt);
  // An error of the report becomes a finished reply with its message, not an error of the handler.
  if (!report) return std::optional<web::HttpReply>(web::json_msg_reply("400 Bad Request", false, report.error().message));
  return std::optional<web::HttpReply>(web::HttpReply{"200 OK", "application/json", std::move(*report)});
}

Reply handle_leave_list(web::RouteCall& call) {
  const web::FormFields f = web::parse_form_fields(call.request.query);
  const std::string* date = field(f, "date");
  // Only an absent date falls back to the default; an empty one goes on to be parsed as it is.
  auto list = list_leave_requests(call.db, date ? *date : default_work_date(call.db));
  if (!list) return std::optional<web::HttpReply>(web::json_msg_reply("400 Bad Request", false, list.error().message));
  return std::optional<web::HttpReply>(web::HttpReply{"200 OK", "application/json", std::move(*list)});
}

}  // namespace vorn::attendance
