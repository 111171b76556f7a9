#pragma once
// The HTTP routes of account administration as the program's route table lists them: accounts, groups and the
// account directory (first stage, matched on the whole target), and the logins of people (second stage). Each
// reads its fields, calls the operation of this folder and shapes the reply.
#include "web/router.h"

namespace vorn::auth {

// GET /api/auth/accounts and GET /api/auth/groups: 200 with the JSON, 500 when the database fails.
Result<std::optional<web::HttpReply>> handle_accounts_route(web::RouteCall& call);
Result<std::optional<web::HttpReply>> handle_groups_route(web::RouteCall& call);
// POST /api/auth/group/save and /api/auth/group/delete: 200 on success, 400 with the refusal.
Result<std::optional<web::HttpReply>> handle_group_save_route(web::RouteCall& call);
Result<std::optional<web::HttpReply>> handle_group_delete_route(web::RouteCall& call);
// POST /api/auth/accounts/batch: 200 with the outcome, 400 with the refusal.
Result<std::optional<web::HttpReply>> handle_accounts_batch_route(web::RouteCall& call);
// POST /api/auth/account/save: 400 for a bad field, else 200 with ok true or false.
Result<std::optional<web::HttpReply>> handle_account_save_route(web::RouteCall& call);

// GET /api/people/login, POST /api/people/login/save and /api/people/login/reset: 200 with the JSON, 400 with
// the refusal.
Result<std::optional<web::HttpReply>> handle_person_login_route(web::RouteCall& call);
Result<std::optional<web::HttpReply>> handle_person_login_save_route(web::RouteCall& call);
Result<std::optional<web::HttpReply>> handle_person_login_reset_route(web::RouteCall& call);

}  // namespace vorn::auth
