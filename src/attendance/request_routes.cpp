/*
 * Turns HTTP calls into request creations and decisions and turns their results into JSON replies.
 * The public handlers only choose a creator function or a kind word; create() and answer() do the
 * shared work. A call passes the session check first, then its body is parsed as form fields and
 * handed to the database layer, and only a successful result can lead to a notice.
 */
#include "attendance/request_routes.h"

#include "attendance/request_reviews.h"
#include "attendance/requests.h"
#include "attendance/webhook.h"
#include "web/form.h"
#include "web/reply.h"

namespace vorn::attendance {

namespace {

using Reply = Result<std::optional<web::HttpReply>>;
using Creator = Result<CreatedRequest> (*)(core::Db&, const RequestCaller&, const web::FormFields&);

Reply refused(std::string_view text) { return std::optional<web::HttpReply>(web::json_msg_reply("200 OK", false, text)); }

// The creators and review functions run their own transactions and return the notice as data, so
// this is called only once they have succeeded and a refused request is never announced.
void send(const web::RouteCall& call, const RequestNotice& notice) {
  dispatch_attendance_notice(call.db_path, notice.event, notice.title, notice.message);
}

Reply create(web::RouteCall& call, Creator creator) {
  if (!call.session) return refused("請先登入");
  const RequestCaller caller{call.session->id, call.session->person_user_no};
  auto created = creator(call.db, caller, web::parse_form_fields(call.request.body_text));
  if (!created) return refused(created.error().message);
  send(call, created->notice);
  return std::optional<web::HttpReply>(web::HttpReply{"200 OK", "application/json", std::move(created->reply_json)});
}

// Only a staff decision fills the notice, so a successful manager review passes through here
// without sending one.
Reply answer(web::RouteCall& call, Result<ReviewOutcome> outcome) {
  if (!outcome) return refused(outcome.error().message);
  if (outcome->notice) send(call, *outcome->notice);
  return std::optional<web::HttpReply>(web::json_msg_reply("200 OK", true, outcome->msg));
}

// Reads the session without testing it, so a caller must have refused a missing session first, as
// both review paths do.
Reviewer reviewer_of(const web::RouteCall& call) { return Reviewer{call.session->id, call.session->username}; }

Reply staff_review(web::RouteCall& call, std::string_view kind) {
  if (!call.session) return refused("請先登入");
  return answer(call, review_request_as_staff(call.db, kind, reviewer_of(call),
                                              web::parse_form_fields(call.request.body_text)));
}

}  // namespace

Reply handle_leave_create(web::RouteCall& call) { return create(call, create_leave_request); }
Reply handle_overtime_create(web::RouteCall& call) { return create(call, create_overtime_request); }
Reply handle_correction_create(web::RouteCall& call) { return create(call, create_correction_request); }

Reply handle_manager_review(web::RouteCall& call) {
  if (!call.session) return refused("請先登入");
  return answer(call, review_request_as_manager(call.db, reviewer_of(call),
                                                web::parse_form_fields(call.request.body_text)));
}

Reply handle_leave_review(web::RouteCall& call) { return staff_review(call, "leave"); }
Reply handle_overtime_review(web::RouteCall& call) { return staff_review(call, "overtime"); }
Reply handle_correction_review(web::RouteCall& call) { return staff_review(call, "correction"); }

}  // namespace vorn::attendance
