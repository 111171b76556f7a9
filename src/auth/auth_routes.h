#pragma once
// The HTTP routes of sign-in, sign-out and the signed-in account, as the program's route table lists them.
// Each reads its fields, calls the operation of this folder and answers; replies that set a cookie are written
// here (they need an extra header line) and the handler then gives none.
#include "web/router.h"

namespace vorn::auth {

// Before the session: POST /api/auth/login (local and LAN password login; the remote listener's e-mailed-code
// login is answered as unavailable) and POST /api/auth/setup (the pipeline admits it only from the PC itself
// while no account exists). 200 "登入成功" with the session cookie, else 401 with the message.
Result<std::optional<web::HttpReply>> handle_login_route(web::RouteCall& call);
Result<std::optional<web::HttpReply>> handle_setup_route(web::RouteCall& call);

// First stage: POST /api/auth/logout, GET /api/auth/me, POST /api/auth/my-email, POST /api/auth/password/change,
// GET /api/auth/audit.
Result<std::optional<web::HttpReply>> handle_logout_route(web::RouteCall& call);
Result<std::optional<web::HttpReply>> handle_me_route(web::RouteCall& call);
Result<std::optional<web::HttpReply>> handle_my_email_route(web::RouteCall& call);
Result<std::optional<web::HttpReply>> handle_password_change_route(web::RouteCall& call);
Result<std::optional<web::HttpReply>> handle_audit_route(web::RouteCall& call);

// Second stage: GET /api/prefs and POST /api/prefs/save; both always answer 200.
Result<std::optional<web::HttpReply>> handle_prefs_route(web::RouteCall& call);
Result<std::optional<web::HttpReply>> handle_prefs_save_route(web::RouteCall& call);

}  // namespace vorn::auth
