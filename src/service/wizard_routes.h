#pragma once
// The set-up wizard's routes (first stage, after the route gate): its progress record, the company step, the
// legacy-program detection and the backup folder test.
#include "web/router.h"

namespace vorn::service {

// GET /api/setup-wizard/state: the stored state as JSON (completed, step, data); a database error closes the
// connection without a reply.
Result<std::optional<web::HttpReply>> handle_wizard_state_route(web::RouteCall& call);
// POST /api/setup-wizard/state: a JSON body; 400 "設定資料格式無效" when it is not a state, 400 with the rule's
// text when the save refuses; 200 "設定進度已儲存" with its audit row.
Result<std::optional<web::HttpReply>> handle_wizard_state_save_route(web::RouteCall& call);
// GET /api/setup-wizard/detect-701.
Result<std::optional<web::HttpReply>> handle_wizard_detect_701_route(web::RouteCall& call);
// GET /api/setup-wizard/company and POST /api/setup-wizard/company (company_name, attendance_day_cutoff).
Result<std::optional<web::HttpReply>> handle_wizard_company_route(web::RouteCall& call);
Result<std::optional<web::HttpReply>> handle_wizard_company_save_route(web::RouteCall& call);
// POST /api/setup-wizard/backup-test (path).
Result<std::optional<web::HttpReply>> handle_wizard_backup_test_route(web::RouteCall& call);

}  // namespace vorn::service
