#pragma once
// The conversion of an uploaded people file into the canonical people CSV that the import preview and apply
// read. A user-card file in the configured layout (a .txt file always, a CSV or xlsx file when its first row
// holds the layout's headers) is rewritten column by column into the 26 canonical columns, with notes on what
// was skipped; any other table is passed through as CSV for the preview to judge. It reads departments and
// access groups but writes nothing.
//   POST /api/people/import/convert?name=<file name>   body: the file in Base64
//   200 {"csv":"...","formatted":true|false,"notes":[...],"ok":true} or 200 {"ok":false,"msg":"..."}
#include <string>
#include <string_view>
#include <vector>

#include "core/db.h"
#include "web/router.h"

namespace vorn::people_io {

struct ConvertResult {
  std::string csv;
  std::vector<std::string> notes;
  bool formatted = false;
};

inline constexpr std::size_t kMaxConvertRowNotes = 200;

// name is the uploaded file's name (its ending decides how the bytes are read); access_right whether the
// caller may import access settings.
Result<ConvertResult> handle_people_import_convert(core::Db& db, std::string_view name, std::string_view bytes,
                                                   bool access_right);

Result<std::optional<web::HttpReply>> handle_people_import_convert_route(web::RouteCall& call);

}  // namespace vorn::people_io
