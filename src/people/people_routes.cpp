#include "people/people_routes.h"

#include "people/people_list.h"
#include "people/people_rows.h"
#include "web/form.h"

namespace vorn::people {

namespace {
bool caller_has(const web::RouteCall& call, std::string_view word) {
  return call.session && web::has_permission(call.session->permissions, word);
}

PeopleListFilter filter_from(const web::FormFields& f) {
  PeopleListFilter filter;
  filter.search = web::form_text(f, "q");
  filter.employment = web::form_text_or(f, "employment", "all");
  filter.access = web::form_text_or(f, "access", "all");
  filter.from = web::form_u32_or_zero(f, "from");
  filter.to = web::form_u32_or_zero(f, "to");
  filter.dept = web::form_u32_or_zero(f, "dept");
  if (auto it = f.find("depts"); it != f.end()) filter.depts = it->second;
  return filter;
}

std::optional<web::HttpReply> read_reply(const Result<std::string>& outcome) {
  return web::json_reply_or_500(outcome);
}
}  // namespace

Result<std::optional<web::HttpReply>> handle_users(web::RouteCall& call) {
  return read_reply(export_people_rows(call.db, caller_has(call, "people")));
}

Result<std::optional<web::HttpReply>> handle_users_page(web::RouteCall& call) {
  const web::FormFields f = web::parse_form_fields(call.request.query);
  PeopleListPage page{web::form_u64_or(f, "page", 1), 100};
  PeopleListSort sort;
  sort.key = web::form_text(f, "sort");
  sort.descending = web::form_text(f, "desc") == "1";
  sort.caller_has_access_right = caller_has(call, "access");
  return read_reply(people_list_json(call.db, caller_has(call, "people"), filter_from(f), sort, page));
}

Result<std::optional<web::HttpReply>> handle_users_selection_route(web::RouteCall& call) {
  if (!caller_has(call, "people") && !caller_has(call, "access"))
    return std::optional<web::HttpReply>(web::json_msg_reply("403 Forbidden", false, "需要管理者權限"));
  const web::FormFields f = web::parse_form_fields(call.request.query);
  return read_reply(handle_users_selection(call.db, filter_from(f)));
}

}  // namespace vorn::people
