#pragma once
// The people import routes and the apply between two restore points. The apply checks the table again with the
// whole preview, takes a verified restore point "人員匯入前" before it writes, writes every row in one
// transaction and takes "人員匯入完成" after the commit; the route holds the request gate exclusively.
//   POST /api/people/import/preview?mode=update&fill=clear|empty   body: the table as CSV text; 200 its JSON
//   POST /api/people/import/apply  (the same)                       200 or 400 {"ok":...,"msg":"..."}
// Both need "people", and "access" as well when the table's header names access-settings columns.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/db.h"
#include "people_io/import_preview.h"
#include "web/router.h"

namespace vorn::people_io {

// The summary with the two restore points, or the failure message. db must not be inside a transaction.
Result<std::string> apply_people_import(core::Db& db, std::string_view text, bool update_existing, ImportFill fill,
                                        std::optional<std::int64_t> actor_id);

Result<std::optional<web::HttpReply>> handle_people_import_preview(web::RouteCall& call);
Result<std::optional<web::HttpReply>> handle_people_import_apply(web::RouteCall& call);

}  // namespace vorn::people_io
