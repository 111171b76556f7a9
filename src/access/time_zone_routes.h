#pragma once
// The routes of the time-zone slots: the slot list, the save of one slot, the write of one slot to one or every
// controller in use, the write of all slots to one controller, the people whose retired-number references
// still wait for a verified write, and the editor's workspace, edits and .ZON file. The route gate decides who
// reaches them; only a committed edit writes an audit row of its own (the router's result row covers the POST
// routes).
#include "web/router.h"

namespace vorn::access {

// GET /api/timezones: list_time_zones_json with "200 OK", or 500 with "資料讀取失敗，請稍後重試".
Result<std::optional<web::HttpReply>> handle_timezones(web::RouteCall& call);
// GET /api/timezones/pending: {"ok":true,"people":[user_no,...]}, or ok false with the database error.
Result<std::optional<web::HttpReply>> handle_timezones_pending(web::RouteCall& call);
// POST /api/timezone/save: idx, name, holiday_pass, link, level, days.
Result<std::optional<web::HttpReply>> handle_timezone_save(web::RouteCall& call);
// POST /api/timezone/apply: idx, device, preview_token.
Result<std::optional<web::HttpReply>> handle_timezone_apply(web::RouteCall& call);
// POST /api/device/timezones/apply: device.
Result<std::optional<web::HttpReply>> handle_device_timezones_apply(web::RouteCall& call);

// The time-zone editor. Each answers "200 OK": its JSON, or ok false with the failing step's text. The two POST
// routes take the form field payload as JSON text (empty when absent); a text that is not JSON is answered with
// the reader's text and nothing runs.
// GET /api/timezones/workspace.
Result<std::optional<web::HttpReply>> handle_timezones_workspace(web::RouteCall& call);
// POST /api/timezones/edit, with the audit row "timezones_edit" after a committed edit (not after a preview or
// plan_load).
Result<std::optional<web::HttpReply>> handle_timezones_edit(web::RouteCall& call);
// POST /api/timezones/file: .ZON import and export.
Result<std::optional<web::HttpReply>> handle_timezones_file(web::RouteCall& call);

}  // namespace vorn::access
