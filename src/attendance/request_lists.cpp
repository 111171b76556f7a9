/*
 * Builds the JSON lists of requests for staff and for approving managers, and the GET handlers
 * that serve them. A handler parses the query string, fills in defaults and calls one builder,
 * whose text becomes the reply. The staff lists select by work date, while the manager queue joins
 * three request tables and keeps only people found in the connection's temporary approval_team
 * table, which must be filled first. Overtime rows in both get their legal-limit figures through
 * limit_members. The manager's day board and month report are the general builders, called with
 * the account number.
 */
#include "attendance/request_lists.h"

#include <fmt/format.h>

#include <algorithm>

#include "attendance/approval_routing.h"
#include "attendance/day_board.h"
#include "attendance/day_routes.h"
#include "attendance/month_report.h"
#include "attendance/overtime_limits.h"
#include "core/hhmm.h"
#include "core/json_text.h"
#include "core/text.h"
#include "web/form.h"
#include "web/reply.h"

namespace vorn::attendance {

namespace {

using Reply = Result<std::optional<web::HttpReply>>;
using core::json_escape;

// The three legal-limit members of an overtime row; zeros and no warning when the check fails.
std::string limit_members(core::Db& db, std::uint32_t user_no, std::string_view date) {
  // A failed check is swallowed on purpose of the reply: one person's figures must not cost the
  // caller the whole list. The text starts with a comma, so it can only follow another member of
  // an open object.
  auto status = check_overtime_limits(db, user_no, date);
  const OvertimeLimitStatus s = status ? *status : OvertimeLimitStatus{};
  return fmt::format(",\"month_hours\":{:.2f},\"three_month_hours\":{:.2f},\"cap_warning\":\"{}\"", s.month_hours,
                     s.three_month_hours, json_escape(s.message));
}

// The text is appended to a statement, hence the leading space, and it needs the request table
// under the alias r. Newest first rests on the id, not on created_at.
constexpr std::string_view kStatusOrder =
    " ORDER BY CASE r.status WHEN 'pending' THEN 0 WHEN 'approved' THEN 1 ELSE 2 END,r.id DESC";

// Null means the field was not sent, which differs from a field sent empty. The pointer leads into
// f and is valid only as long as f is.
const std::string* field(const web::FormFields& f, const char* name) {
  const auto it = f.find(name);
  return it == f.end() ? nullptr : &it->second;
}

// Only an absent date gets the default. A date sent as empty text is passed on as it stands.
std::string date_field(core::Db& db, const web::FormFields& f) {
  const std::string* date = field(f, "date");
  return date ? *date : default_work_date(db);
}

// A page number: 1 when absent or unreadable.
std::uint64_t page_field(const web::FormFields& f) { return web::form_u64_or(f, "page", 1); }

// An error here is answered with 400 and its own message, unlike the lists that go through
// json_reply_or_500.
Reply board_reply(const Result<std::string>& outcome) {
  if (!outcome) return std::optional<web::HttpReply>(web::json_msg_reply("400 Bad Request", false, outcome.error().message));
  return std::optional<web::HttpReply>(web::HttpReply{"200 OK", "application/json", *outcome});
}

// The team's stage-1 pending requests with the queue's columns: kind, id, user_no, name, date, detail, reason.
constexpr std::string_view kQueueInner =
    "SELECT 'correction' AS kind,r.id AS id,r.user_no AS user_no,COALESCE(u.name,'') AS name,r.work_date AS date,"
    "r.punch_time||' '||CASE r.punch_kind WHEN 'in' THEN '上班卡' ELSE '下班卡' END AS detail,r.reason AS reason "
    "FROM attendance_corrections r LEFT JOIN users u ON u.user_no=r.user_no WHERE r.status='pending' AND r.stage=1 "
    "AND EXISTS(SELECT 1 FROM temp.approval_team t WHERE t.account_id=?1 AND t.user_no=r.user_no) "
    "UNION ALL SELECT 'overtime',r.id,r.user_no,COALESCE(u.name,''),r.work_date,r.start_time||'–'||r.end_time,"
    "r.reason FROM attendance_overtime_requests r LEFT JOIN users u ON u.user_no=r.user_no WHERE r.status='pending' "
    "AND r.stage=1 AND EXISTS(SELECT 1 FROM temp.approval_team t WHERE t.account_id=?1 AND t.user_no=r.user_no) "
    "UNION ALL SELECT 'leave',r.id,r.user_no,COALESCE(u.name,''),r.start_date||'–'||r.end_date,r.leave_type,"
    "r.reason FROM attendance_leave_requests r LEFT JOIN users u ON u.user_no=r.user_no WHERE r.status='pending' "
    "AND r.stage=1 AND EXISTS(SELECT 1 FROM temp.approval_team t WHERE t.account_id=?1 AND t.user_no=r.user_no)";
// Numbering starts at ?2 because ?1 is the account inside the inner query. An empty kind or search
// text switches its condition off. The number is matched as text, so "12" finds users 12, 112 and
// 1205.
constexpr std::string_view kQueueFilter =
    " WHERE (?2='' OR kind=?2) AND (?3='' OR name LIKE '%'||?3||'%' OR CAST(user_no AS TEXT) LIKE '%'||?3||'%')";

}  // namespace

// The users and accounts are outer joined, so a request stays listed with an empty name when its
// person, requester or reviewer has no row. The limit figures are worked out anew for each row,
// for that person and this date.
Result<std::string> overtime_request_list(core::Db& db, std::string_view date) {
  auto stmt = TRY(db.prepare(
      "SELECT r.id,r.user_no,COALESCE(u.name,''),r.start_time,r.end_time,r.reason,r.status,COALESCE(a.username,''),"
      "COALESCE(b.username,''),r.review_note,r.created_at,COALESCE(r.reviewed_at,'') FROM attendance_overtime_requests "
      "r LEFT JOIN users u ON u.user_no=r.user_no LEFT JOIN auth_accounts a ON a.id=r.requested_by LEFT JOIN "
      "auth_accounts b ON b.id=r.reviewed_by WHERE r.work_date=?1" + std::string(kStatusOrder)));
  TRY(stmt.bind_all(date));
  std::string out = "{\"ok\":true,\"rows\":[";
  for (bool first = true; TRY(stmt.step()); first = false) {
    const auto user_no = static_cast<std::uint32_t>(stmt.int64(1));
    const std::string start = stmt.text(3), end = stmt.text(4);
    // A time that cannot be read counts as 00:00 in the sum, while the row still shows the stored
    // text.
    const int s = core::parse_hhmm(start).value_or(0), e = core::parse_hhmm(end).value_or(0);
    // An end not after the start lies on the next day: 22:00 to 02:00 is 120 - 1320 + 1440 = 240
    // minutes. Equal times count as a full 1440 minutes, and cross_midnight is true for them as
    // well.
    const int minutes = s < e ? e - s : e - s + 1440;
    if (!first) out += ',';
    out += "{\"id\":" + std::to_string(stmt.int64(0)) + ",\"user_no\":" + std::to_string(user_no) + ",\"name\":\"" +
           json_escape(stmt.text(2)) + "\",\"start_time\":\"" + start + "\",\"end_time\":\"" + end +
           "\",\"cross_midnight\":" + (s < e ? "false" : "true") + ",\"minutes\":" + std::to_string(minutes) +
           limit_members(db, user_no, date) + ",\"reason\":\"" + json_escape(stmt.text(5)) + "\",\"status\":\"" +
           stmt.text(6) + "\",\"requester\":\"" + json_escape(stmt.text(7)) + "\",\"reviewer\":\"" +
           json_escape(stmt.text(8)) + "\",\"review_note\":\"" + json_escape(stmt.text(9)) + "\",\"created_at\":\"" +
           stmt.text(10) + "\",\"reviewed_at\":\"" + stmt.text(11) + "\"}";
  }
  return out + "]}";
}

// Rows are chosen by work_date but show punch_date, since the two are stored separately and may
// differ. The requester is taken from created_by here, where the overtime list uses requested_by.
Result<std::string> correction_request_list(core::Db& db, std::string_view date) {
  auto stmt = TRY(db.prepare(
      "SELECT r.id,r.user_no,COALESCE(u.name,''),r.punch_date,r.punch_time,r.punch_kind,r.reason,r.status,"
      "COALESCE(a.username,''),COALESCE(b.username,''),r.review_note,r.created_at,COALESCE(r.reviewed_at,'') FROM "
      "attendance_corrections r LEFT JOIN users u ON u.user_no=r.user_no LEFT JOIN auth_accounts a ON "
      "a.id=r.created_by LEFT JOIN auth_accounts b ON b.id=r.reviewed_by WHERE r.work_date=?1" +
      std::string(kStatusOrder)));
  TRY(stmt.bind_all(date));
  std::string out = "{\"ok\":true,\"rows\":[";
  for (bool first = true; TRY(stmt.step()); first = false) {
    if (!first) out += ',';
    out += "{\"id\":" + std::to_string(stmt.int64(0)) + ",\"user_no\":" + std::to_string(stmt.int64(1)) +
           ",\"name\":\"" + json_escape(stmt.text(2)) + "\",\"punch_date\":\"" + stmt.text(3) + "\",\"time\":\"" +
           stmt.text(4) + "\",\"kind\":\"" + stmt.text(5) + "\",\"reason\":\"" + json_escape(stmt.text(6)) +
           "\",\"status\":\"" + stmt.text(7) + "\",\"requester\":\"" + json_escape(stmt.text(8)) +
           "\",\"reviewer\":\"" + json_escape(stmt.text(9)) + "\",\"review_note\":\"" + json_escape(stmt.text(10)) +
           "\",\"created_at\":\"" + stmt.text(11) + "\",\"reviewed_at\":\"" + stmt.text(12) + "\"}";
  }
  return out + "]}";
}

Result<std::string> manager_request_queue(core::Db& db, std::int64_t account_id, std::uint64_t page,
                                          std::string_view kind, std::string_view q) {
  // Must come before the counts and the page query, which all look people up in
  // temp.approval_team.
  TRY(fill_approval_team(db, true));
  // An unknown kind, including the handler's default "all", becomes empty text and so filters
  // nothing.
  const std::string kind_filter = kind == "correction" || kind == "overtime" || kind == "leave" ? std::string(kind) : "";
  const std::string needle(core::trim_unicode_space(q));
  const std::string inner = "(" + std::string(kQueueInner) + ")";
  // Counted without the kind and search filters, so the figure stays the same while the manager
  // narrows the list. The total below applies both filters and drives the paging.
  const std::int64_t pending_total = TRY(db.query_int("SELECT COUNT(*) FROM " + inner, account_id)).value_or(0);
  const std::int64_t total =
      TRY(db.query_int("SELECT COUNT(*) FROM " + inner + std::string(kQueueFilter), account_id, kind_filter, needle))
          .value_or(0);
  // Rounds up: 120 rows give (120 + 49) / 50 = 3 pages. No rows give 0, which is raised to 1 so
  // that the clamp below has a valid range.
  const std::uint64_t pages =
      std::max<std::uint64_t>(1, (static_cast<std::uint64_t>(total) + kManagerQueuePageSize - 1) / kManagerQueuePageSize);
  // The clamp also keeps shown at 1 or more, so shown - 1 in the offset cannot wrap around.
  const std::uint64_t shown = std::clamp<std::uint64_t>(page, 1, pages);

  // A leave row's date is the text "start–end", so it sorts among the others by its start date.
  auto stmt = TRY(db.prepare("SELECT kind,id,user_no,name,date,detail,reason FROM " + inner +
                             std::string(kQueueFilter) + " ORDER BY date,id LIMIT ?4 OFFSET ?5"));
  // The limit and offset carry on the numbering of the filter, ?4 and ?5. Page 3 skips 100 rows
  // and reads up to 50.
  TRY(stmt.bind_all(account_id, kind_filter, needle, static_cast<std::int64_t>(kManagerQueuePageSize),
                    static_cast<std::int64_t>((shown - 1) * kManagerQueuePageSize)));
  struct Row {
    std::string kind, name, date, detail, reason;
    std::int64_t id = 0, user_no = 0;
  };
  std::vector<Row> rows;
  // The page is read to its end before the reply is built, so the limit checks below run after
  // this query has finished. The order of the values must follow Row's fields, texts first and
  // then the two numbers.
  while (TRY(stmt.step()))
    rows.push_back({stmt.text(0), stmt.text(3), stmt.text(4), stmt.text(5), stmt.text(6), stmt.int64(1), stmt.int64(2)});
  std::string out = "{\"ok\":true,\"rows\":[";
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const Row& r = rows[i];
    if (i) out += ',';
    out += "{\"kind\":\"" + r.kind + "\",\"id\":" + std::to_string(r.id) + ",\"user_no\":" + std::to_string(r.user_no) +
           ",\"name\":\"" + json_escape(r.name) + "\",\"date\":\"" + json_escape(r.date) + "\",\"detail\":\"" +
           json_escape(r.detail) + "\",\"reason\":\"" + json_escape(r.reason) + "\"";
    // The object was left open above for this. Only overtime rows have a date that is a single
    // work date fit for the limit check.
    if (r.kind == "overtime") out += limit_members(db, static_cast<std::uint32_t>(r.user_no), r.date);
    out += '}';
  }
  // The page reported is the one shown, which differs from the one asked for when that was out of
  // range.
  return out + "],\"total\":" + std::to_string(total) + ",\"pending_total\":" + std::to_string(pending_total) +
         ",\"page\":" + std::to_string(shown) + ",\"page_size\":" + std::to_string(kManagerQueuePageSize) + "}";
}

// The account number handed on is what limits the board to the team.
Result<std::string> manager_day_board(core::Db& db, std::int64_t account_id, std::string_view date, std::string_view q,
                                      std::string_view filter, std::uint64_t page) {
  return day_board_with_options(db, date, q, filter, page, account_id, false);
}

// As with the day board, the account number is the team limit; the month text goes on unchecked
// and month_report judges it.
Result<std::string> manager_month_report(core::Db& db, std::int64_t account_id, std::string_view month,
                                         std::string_view q, std::uint64_t page) {
  return month_report(db, month, q, page, account_id);
}

// Works out the default date with the request's own connection, so the current work date follows
// the stored settings seen there.
Reply handle_overtime_list(web::RouteCall& call) {
  const web::FormFields f = web::parse_form_fields(call.request.query);
  return std::optional<web::HttpReply>(web::json_reply_or_500(overtime_request_list(call.db, date_field(call.db, f))));
}

Reply handle_correction_list(web::RouteCall& call) {
  const web::FormFields f = web::parse_form_fields(call.request.query);
  return std::optional<web::HttpReply>(web::json_reply_or_500(correction_request_list(call.db, date_field(call.db, f))));
}

Reply handle_manager_queue(web::RouteCall& call) {
  const web::FormFields f = web::parse_form_fields(call.request.query);
  // Without a session the account is 0, and the team lookup then goes by that number.
  const std::int64_t account = call.session ? call.session->id : 0;
  return std::optional<web::HttpReply>(web::json_reply_or_500(manager_request_queue(
      call.db, account, page_field(f), web::form_text_or(f, "kind", "all"), web::form_text(f, "q"))));
}

// The filter defaults to "all" and the page to 1; an absent date means the current work date, as
// in the staff lists.
Reply handle_manager_day(web::RouteCall& call) {
  const web::FormFields f = web::parse_form_fields(call.request.query);
  const std::int64_t account = call.session ? call.session->id : 0;
  return board_reply(manager_day_board(call.db, account, date_field(call.db, f), web::form_text(f, "q"),
                                       web::form_text_or(f, "filter", "all"), page_field(f)));
}

// The month has no default here, unlike the date of the day board. A refusal by month_report
// reaches the user as a 400 with its message.
Reply handle_manager_month(web::RouteCall& call) {
  const web::FormFields f = web::parse_form_fields(call.request.query);
  const std::int64_t account = call.session ? call.session->id : 0;
  return board_reply(
      manager_month_report(call.db, account, web::form_text(f, "month"), web::form_text(f, "q"), page_field(f)));
}

}  // namespace vorn::attendance
