#pragma once
// The three read routes of the access log: one page (GET /api/access/log), the filter pickers' options
// (GET /api/access/log/options) and the workbook export (GET /api/access/log/xlsx).
//
// Who sees which rows is decided here, the same for all three: an account with at least one permission word
// whose denied items do not hold "log.all", and the read-only viewer account, see every row; every other account
// sees only the rows of its own linked person, whatever the request asks, and one without a linked person is
// refused.
#include "events/access_log.h"
#include "web/form.h"
#include "web/router.h"

namespace vorn::events {

// The filter of the query keys: texts as sent, numbers parsed as signed 64-bit decimals (absent or invalid: 0).
AccessLogFilter access_log_filter_from(const web::FormFields& fields);

Result<std::optional<web::HttpReply>> handle_access_log(web::RouteCall& call);
Result<std::optional<web::HttpReply>> handle_access_log_options(web::RouteCall& call);
Result<std::optional<web::HttpReply>> handle_access_log_xlsx(web::RouteCall& call);

}  // namespace vorn::events
