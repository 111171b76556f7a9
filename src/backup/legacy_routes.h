#pragma once
// The legacy migration's routes. The four import routes need both "people" and "attendance"; the two applies hold
// the request gate exclusively (web/request_gate.cpp). The export routes check no word of their own (the route
// gate decides) and the remote listener refuses them before they run.
//   POST /api/legacy/install/preview   the folders or override texts, date range, mode   200 preview / 400
//   POST /api/legacy/install/apply     the same and "fingerprint": pauses collection      200 / 409
//   POST /api/legacy/folder/preview    users_csv, punches_csv, mode                       200
//   POST /api/legacy/folder/apply      the same                                           200 / 400
//   GET  /api/legacy/export/preview?from=&to=&year=                                        200 summary
//   GET  /api/legacy/export/download?from=&to=&year=   {"b64":…,"mime":"application/zip","name":…,"ok":true}
#include "backup/legacy_scan.h"
#include "web/form.h"
#include "web/router.h"

namespace vorn::backup {

// The scan request of an install form: the default folders for missing fields, empty dates as absent, each
// override only when its "use_…" companion is exactly "1".
LegacyScanRequest legacy_scan_request_of_form(const web::FormFields& form);

Result<std::optional<web::HttpReply>> handle_legacy_install_preview_route(web::RouteCall& call);
Result<std::optional<web::HttpReply>> handle_legacy_install_apply_route(web::RouteCall& call);
Result<std::optional<web::HttpReply>> handle_legacy_folder_preview_route(web::RouteCall& call);
Result<std::optional<web::HttpReply>> handle_legacy_folder_apply_route(web::RouteCall& call);
Result<std::optional<web::HttpReply>> handle_legacy_export_preview_route(web::RouteCall& call);
Result<std::optional<web::HttpReply>> handle_legacy_export_download_route(web::RouteCall& call);

}  // namespace vorn::backup
