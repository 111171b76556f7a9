#pragma once
// The import template: an empty workbook to fill in for a people import, in the wording of the site's usage
// scenario. Sheet "人員" holds the 18 headers with drop-down lists on the department, job-title and status
// columns; "欄位說明" explains each column with an example; the hidden "選項" holds the lists, so the drop-downs
// reflect the departments and job titles active when it was downloaded.
//   GET /api/people/import/template   the workbook inside JSON (name people_template.xlsx)
#include <string>
#include <string_view>
#include <vector>

#include "core/db.h"
#include "web/router.h"

namespace vorn::people_io {

// The texts of the query's one text column in query order, or the database error.
Result<std::vector<std::string>> query_name_list(core::Db& db, std::string_view sql);

// The workbook's bytes; scenario "community" or "lodging", anything else the company wording.
Result<std::string> build_people_import_template(core::Db& db, std::string_view scenario);

Result<std::optional<web::HttpReply>> handle_people_import_template(web::RouteCall& call);

}  // namespace vorn::people_io
