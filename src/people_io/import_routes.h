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

// Takes one verified restore point with a label and a kind and gives its number. Restore points belong to the
// backup folder, which sits above this one (its legacy migration reads people files with this folder's parser):
// the program's route table hands its maker in.
using RestorePointMaker = Result<std::int64_t> (*)(core::Db& db, std::string_view label, std::string_view kind);
// The kinds of the two points, as the backup folder records them.
inline constexpr std::string_view kImportBeforeKind = "import_before";
inline constexpr std::string_view kImportAfterKind = "import_after";

// The summary with the two restore points, or the failure message. db must not be inside a transaction.
Result<std::string> apply_people_import(core::Db& db, std::string_view text, bool update_existing, ImportFill fill,
                                        std::optional<std::int64_t> actor_id, RestorePointMaker make_point);

Result<std::optional<web::HttpReply>> handle_people_import_preview(web::RouteCall& call);
Result<std::optional<web::HttpReply>> handle_people_import_apply(web::RouteCall& call, RestorePointMaker make_point);

}  // namespace vorn::people_io
