#pragma once
// The legacy program's user file at its fixed place on this computer, served as the canonical people CSV for the
// browser to preview and apply like any other people table.
//   GET /api/people/import/default-usr   200 text/csv; charset=utf-8, or 400 {"ok":false,"msg":"..."}
#include <optional>
#include <string_view>

#include "web/router.h"

namespace vorn::people_io {

inline constexpr std::string_view kDefaultUsrFolder = "C:\\Program Files (x86)\\701Kelvo";
inline constexpr std::string_view kDefaultUsrFile = "C:\\Program Files (x86)\\701Kelvo\\Default.usr";

Result<std::optional<web::HttpReply>> handle_people_import_default_usr(web::RouteCall& call);

}  // namespace vorn::people_io
