#pragma once
// The payroll routes of the month sheet, the pay records, the official tables and the industry templates. The
// route and module gates have already admitted the caller; every handler works on the request's connection. The
// five changing routes of the records and templates run their operation and its audit row in one immediate
// transaction that the route opens and commits (rolled back on any refusal, answered 400); the source sync and
// activation manage their own writes.
#include "web/router.h"

namespace vorn::payroll {

// GET /api/payroll/sources: the versions list; 500 with the database error.
Result<std::optional<web::HttpReply>> handle_payroll_sources(web::RouteCall& call);
// GET /api/payroll/templates: the template list; 500 with the error.
Result<std::optional<web::HttpReply>> handle_payroll_templates(web::RouteCall& call);
// GET /api/payroll/setup: month; the month sheet, 400 with the error.
Result<std::optional<web::HttpReply>> handle_payroll_setup(web::RouteCall& call);
// POST /api/payroll/templates/select: template_id.
Result<std::optional<web::HttpReply>> handle_payroll_template_select(web::RouteCall& call);
// POST /api/payroll/templates/parameters: template_id, parameters (JSON).
Result<std::optional<web::HttpReply>> handle_payroll_template_parameters(web::RouteCall& call);
// POST /api/payroll/profile/save, /item/save and /item/delete (id).
Result<std::optional<web::HttpReply>> handle_payroll_profile_save(web::RouteCall& call);
Result<std::optional<web::HttpReply>> handle_payroll_item_save(web::RouteCall& call);
Result<std::optional<web::HttpReply>> handle_payroll_item_delete(web::RouteCall& call);
// POST /api/payroll/calculate (month), /approve (id) and /reopen (id, reason; 403 without "system"): one
// immediate transaction each; GET /api/payroll/runs (month), 400 with the error.
Result<std::optional<web::HttpReply>> handle_payroll_calculate(web::RouteCall& call);
Result<std::optional<web::HttpReply>> handle_payroll_approve(web::RouteCall& call);
Result<std::optional<web::HttpReply>> handle_payroll_reopen(web::RouteCall& call);
Result<std::optional<web::HttpReply>> handle_payroll_runs(web::RouteCall& call);
// GET /api/payroll/attendance-import (month): the suggestions, 400 with the error; POST (month, items, a missing
// items read as "[]"): the chosen suggestions stored in one immediate transaction, 400 with the error.
Result<std::optional<web::HttpReply>> handle_payroll_attendance_suggestions(web::RouteCall& call);
Result<std::optional<web::HttpReply>> handle_payroll_attendance_import(web::RouteCall& call);
// POST /api/payroll/sources/sync: source; every failure is 502.
Result<std::optional<web::HttpReply>> handle_payroll_sources_sync(web::RouteCall& call);
// POST /api/payroll/sources/activate: id (a number, else 400 "資料版本編號無效"), applicable_from.
Result<std::optional<web::HttpReply>> handle_payroll_sources_activate(web::RouteCall& call);

}  // namespace vorn::payroll
