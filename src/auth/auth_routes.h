#pragma once
// The HTTP routes of sign-in, sign-out and the signed-in account, as the program's route table lists them.
// Each reads its fields, calls the operation of this folder and answers; replies that set a cookie are written
// here (they need an extra header line) and the handler then gives none.
#include "web/router.h"

namespace vorn::auth {

// Before the session: POST /api/auth/login (local and LAN password login, 200 "登入成功" with the session cookie,
// else 401 with the message; on the remote listener the password step of the e-mailed-code login) and POST
// /api/auth/setup (the pipeline admits it only from the PC itself while no account exists).
Result<std::optional<web::HttpReply>> handle_login_route(web::RouteCall& call);
Result<std::optional<web::HttpReply>> handle_setup_route(web::RouteCall& call);

// Signing in from outside and the reset, all before the session: POST /api/auth/login-code (remote listener
// only; the pipeline answers 404 elsewhere), POST /api/auth/reset/start and /reset/finish (every listener), POST
// /api/auth/support (the vendor's ticket; the pipeline refuses it off the remote listener).
Result<std::optional<web::HttpReply>> handle_login_code_route(web::RouteCall& call);
Result<std::optional<web::HttpReply>> handle_reset_start_route(web::RouteCall& call);
Result<std::optional<web::HttpReply>> handle_reset_finish_route(web::RouteCall& call);
Result<std::optional<web::HttpReply>> handle_support_login_route(web::RouteCall& call);

// First stage: POST /api/auth/logout, GET /api/auth/me, POST /api/auth/my-email, POST /api/auth/password/change,
// GET /api/auth/audit.
Result<std::optional<web::HttpReply>> handle_logout_route(web::RouteCall& call);
Result<std::optional<web::HttpReply>> handle_me_route(web::RouteCall& call);
Result<std::optional<web::HttpReply>> handle_my_email_route(web::RouteCall& call);
Result<std::optional<web::HttpReply>> handle_password_change_route(web::RouteCall& call);
Result<std::optional<web::HttpReply>> handle_audit_route(web::RouteCall& call);

// Second stage: POST /api/cloud/support, the vendor remote-support switches (the remote listener refuses it before
// it gets here), then a heartbeat so that the cloud service knows at once: 200 or 400 with json_ok_msg.
Result<std::optional<web::HttpReply>> handle_cloud_support_route(web::RouteCall& call);

// Second stage: GET /api/prefs and POST /api/prefs/save; both always answer 200.
Result<std::optional<web::HttpReply>> handle_prefs_route(web::RouteCall& call);
Result<std::optional<web::HttpReply>> handle_prefs_save_route(web::RouteCall& call);

}  // namespace vorn::auth
