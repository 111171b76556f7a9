/*
 * Answers the three requests of the access log screen: a page of rows, the filter pickers and the
 * workbook download. Each handler first asks row_scope whose rows the session may see and replies
 * 403 when there are none. The page and the download then read the query into the same
 * AccessLogFilter and, for an own-rows account, overwrite its person before any row is read. The
 * pickers pass the scope on instead. The scope check must stay first, since later steps use the
 * session and the linked person without testing them.
 */
#include "events/access_log_routes.h"

#include "core/base64.h"
#include "events/access_log_export.h"
#include "events/access_log_options.h"
#include "platform/clock.h"
#include "web/modules.h"
#include "web/permissions.h"

namespace vorn::events {

namespace {

using Reply = Result<std::optional<web::HttpReply>>;

constexpr std::string_view kNoOwnRows = "這個帳號沒有可查看的進出紀錄";

// Whose rows the caller sees: none when every row, else the linked person; false when it may see nothing.
struct RowScope {
  // The defaults are the widest scope: an empty RowScope sees every row, and row_scope returns
  // just that for full access. A changed default would change who sees what.
  bool allowed = true;
  bool own_rows = false;
  // Set whenever allowed and own_rows are both true; the handlers dereference it on that ground.
  std::optional<std::int64_t> person;
};

RowScope row_scope(const web::RouteCall& call) {
  if (!call.session) return {false, true, std::nullopt};
  const web::WebSession& s = *call.session;
  // log.all is looked up among the denied permissions, so a session with at least one permission
  // sees every row unless it is listed there. A viewer gets every row whatever its lists hold.
  if ((!s.permissions.empty() && !web::has_permission(s.denied, "log.all")) || web::is_viewer(s)) return {};
  // An account held to its own rows but linked to no person has nothing to see and is refused, not
  // shown an empty log.
  if (!s.person_user_no) return {false, true, std::nullopt};
  return {true, true, static_cast<std::int64_t>(*s.person_user_no)};
}

Reply refused() { return std::optional<web::HttpReply>(web::json_msg_reply("403 Forbidden", false, kNoOwnRows)); }

}  // namespace

// Shared by the page and the download, so that the same query string selects the same rows in
// both. Values are taken as sent; a number falls back to 0, which the filter reads as not set.
AccessLogFilter access_log_filter_from(const web::FormFields& f) {
  AccessLogFilter filter;
  filter.from = web::form_text(f, "from");
  filter.to = web::form_text(f, "to");
  filter.device = web::form_text(f, "device");
  filter.q = web::form_text(f, "q");
  filter.origin = web::form_text(f, "origin");
  filter.user_no = web::form_i64_or(f, "user_no", 0);
  filter.area = web::form_text(f, "area");
  filter.result = web::form_text(f, "result");
  filter.devices = web::form_text(f, "devices");
  filter.dept = web::form_i64_or(f, "dept", 0);
  filter.direction = web::form_text(f, "direction");
  filter.exclude = web::form_text(f, "exclude");
  filter.card = web::form_text(f, "card");
  filter.users = web::form_text(f, "users");
  filter.user_from = web::form_i64_or(f, "user_from", 0);
  filter.user_to = web::form_i64_or(f, "user_to", 0);
  filter.depts = web::form_text(f, "depts");
  filter.sort = web::form_text(f, "sort");
  filter.order = web::form_text(f, "order");
  return filter;
}

Reply handle_access_log(web::RouteCall& call) {
  const RowScope scope = row_scope(call);
  if (!scope.allowed) return refused();
  const web::FormFields f = web::parse_form_fields(call.request.query);
  AccessLogFilter filter = access_log_filter_from(f);
  // Replaces whatever user_no the request carried: a caller linked to person 12 who sends
  // user_no=7 still gets the filter for 12.
  if (scope.own_rows) filter.user_no = *scope.person;
  const std::uint64_t page = web::form_u64_or(f, "page", 1);
  return std::optional<web::HttpReply>(web::json_reply_or_500(access_log_page(call.db, filter, page)));
}

Reply handle_access_log_options(web::RouteCall& call) {
  const RowScope scope = row_scope(call);
  if (!scope.allowed) return refused();
  return std::optional<web::HttpReply>(
      web::json_reply_or_500(access_log_options(call.db, scope.own_rows, scope.person)));
}

Reply handle_access_log_xlsx(web::RouteCall& call) {
  const RowScope scope = row_scope(call);
  if (!scope.allowed) return refused();
  const web::FormFields f = web::parse_form_fields(call.request.query);
  AccessLogFilter filter = access_log_filter_from(f);
  // The same narrowing as for the page; without it the download would reach rows the screen does
  // not show.
  if (scope.own_rows) filter.user_no = *scope.person;
  const std::vector<std::string> columns = access_log_columns(web::form_text(f, "cols"));
  const std::string desc = access_log_export_desc(web::form_text(f, "desc"));
  const std::string scenario = web::read_usage_scenario(call.db).scenario;
  // The clock gives milliseconds and the title takes seconds. The session is present here because
  // row_scope refuses a call without one.
  const std::string title = access_log_export_title(desc, platform::unix_ms() / 1000, call.session->username);

  auto workbook = access_log_xlsx(call.db, filter, columns, scenario, title);
  // A refusal such as too many rows goes back as an ordinary reply with its message. Returning
  // here also means the audit entry below is written only for a workbook that was built.
  if (!workbook) return std::optional<web::HttpReply>(web::json_msg_reply("200 OK", false, workbook.error().message));
  (void)web::auth_hooks()->write_audit(call.db, call.session->id, "access_log_export", desc,
                                       std::to_string(workbook->count) + " 筆");
  // The dates in the file name are the request's own text, so the name is escaped before it enters
  // the JSON.
  std::string body = "{\"ok\":true,\"name\":\"" + web::json_escape(access_log_file_name(filter.from, filter.to)) +
                     "\",\"count\":" + std::to_string(workbook->count) + ",\"mime\":\"" +
                     std::string(kAccessLogExportMime) + "\",\"b64\":\"";
  {
    // The workbook is dropped as soon as its text form exists: a large export holds two copies at most.
    std::string b64 = core::base64_encode(workbook->bytes);
    // Swapping with an empty string releases the buffer; clear() would usually keep its capacity.
    std::string().swap(workbook->bytes);
    // The 2 is for the closing quote and brace added after the block, so neither append needs to
    // grow the body again.
    body.reserve(body.size() + b64.size() + 2);
    body += b64;
  }
  body += "\"}";
  return std::optional<web::HttpReply>(web::HttpReply{"200 OK", "application/json", std::move(body)});
}

}  // namespace vorn::events
