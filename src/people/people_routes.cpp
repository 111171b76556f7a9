/*
 * Connects the list queries to their routes. For the page and the selection, query fields become a
 * filter through the same parser the export uses, so both read a query alike. The finished JSON or
 * its error goes out through one shared reply step.
 */
#include "people/people_routes.h"

#include "people/caller.h"
#include "people/people_export.h"
#include "people/people_list.h"
#include "people/people_rows.h"
#include "web/form.h"

namespace vorn::people {

namespace {
std::optional<web::HttpReply> read_reply(const Result<std::string>& outcome) {
  return web::json_reply_or_500(outcome);
}
}  // namespace

Result<std::optional<web::HttpReply>> handle_users(web::RouteCall& call) {
  return read_reply(export_people_rows(call.db, caller_has(call, "people")));
}

Result<std::optional<web::HttpReply>> handle_users_page(web::RouteCall& call) {
  const web::FormFields f = web::parse_form_fields(call.request.query);
  // The size is fixed; people_list_json raises a page of 0 to 1.
  PeopleListPage page{web::form_u64_or(f, "page", 1), 100};
  return read_reply(people_list_json(call.db, caller_has(call, "people"), parse_people_filter(f),
                                     parse_people_sort(f, caller_has(call, "access")), page));
}

Result<std::optional<web::HttpReply>> handle_users_selection_route(web::RouteCall& call) {
  // Either word is enough here, and the refusal comes before the list is read.
  if (!caller_has(call, "people") && !caller_has(call, "access"))
    return std::optional<web::HttpReply>(web::json_msg_reply("403 Forbidden", false, "需要管理者權限"));
  const web::FormFields f = web::parse_form_fields(call.request.query);
  return read_reply(handle_users_selection(call.db, parse_people_filter(f)));
}

}  // namespace vorn::people
