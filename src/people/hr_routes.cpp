/*
 * Runs the HR operations behind the organisation routes. The handlers differ in the operation they
 * pass to one shared template, which parses the posted fields, runs the operation on the call's
 * database and turns the outcome into the reply. The assignment handlers also pass on the caller's
 * login name.
 */
#include "people/hr_routes.h"

#include "people/hr.h"
#include "web/reply.h"

namespace vorn::people {

namespace {

using Reply = Result<std::optional<web::HttpReply>>;

template <typename Operation>
Reply answer(web::RouteCall& call, Operation operation) {
  const web::FormFields f = web::parse_form_fields(call.request.body_text);
  Result<std::string> outcome = operation(call.db, f);
  return web::json_msg_reply("200 OK", outcome.has_value(), outcome ? *outcome : outcome.error().message);
}

// Gives an empty name when the call has no session.
std::string login_of(const web::RouteCall& call) { return call.session ? call.session->username : std::string(); }

}  // namespace

Reply handle_hr_department_save(web::RouteCall& call) { return answer(call, save_hr_department); }
Reply handle_hr_department_delete(web::RouteCall& call) { return answer(call, delete_hr_department); }
Reply handle_hr_department_move(web::RouteCall& call) { return answer(call, move_hr_department); }
Reply handle_hr_position_save(web::RouteCall& call) { return answer(call, save_hr_position); }
Reply handle_hr_position_delete(web::RouteCall& call) { return answer(call, delete_hr_position); }

Reply handle_hr_assignment_save(web::RouteCall& call) {
  // answer() passes two arguments, so the lambda adds the login as the third.
  return answer(call, [&](core::Db& db, const web::FormFields& f) { return save_hr_assignment(db, f, login_of(call)); });
}
Reply handle_hr_assignment_batch(web::RouteCall& call) {
  return answer(call, [&](core::Db& db, const web::FormFields& f) { return batch_hr_assignment(db, f, login_of(call)); });
}

}  // namespace vorn::people
