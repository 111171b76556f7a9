#pragma once
// The pages of the browser UI, assembled from the embedded files once per process and then served from memory.
// The signed-in page is the skeleton (ui/index.html) with every line "<!-- PART name -->" replaced by that page
// part, the attendance workbench section put in at "<!-- ATTENDANCE_WORKBENCH -->" (its script at
// "{{WORKBENCH_SCRIPT}}"), and the brand texts filled in.
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace vorn::web {

inline constexpr std::string_view kBrandName = "Vorn Access";
inline constexpr std::string_view kBrandTagline = "智慧門禁與人員管理";

// The skeleton with each marker line replaced: a line whose text, trimmed of white space at both ends, begins
// with "<!-- PART " and ends with " -->" becomes the named part (the line's own line feed dropped); every
// other line is copied. A name the lookup does not know is "index.html 用到的檔案沒有列在 INDEX_PARTS".
Result<std::string> assemble_index(std::string_view skeleton,
                                   const std::function<std::optional<std::string_view>(std::string_view)>& part);
// The index page from the embedded skeleton and page parts, before the workbench and brand are filled in.
std::string build_index_html();
// Every "{{BRAND}}" becomes the brand name and every "{{TAGLINE}}" the tagline.
std::string fill_brand_template(std::string_view page);

// The signed-in page, the login page and the certificate help page; each built on first use and kept.
const std::string& app_page_html();
const std::string& login_page_html();
const std::string& lan_help_html();

}  // namespace vorn::web
