/*
 * Builds the browser pages from embedded files. build_index_html expands the skeleton through
 * assemble_index with index_part as the lookup, and app_page_html then adds the workbench and the
 * brand texts. The page functions keep their result in a local static, which C++ initialises once
 * even when several threads ask first, so the returned references stay valid. A missing embedded
 * file ends the process, since no page could be built without it.
 */
#include "web/page_assembly.h"

#include <cstdlib>

#include "core/text.h"
#include "platform/console.h"
#include "web/ui_files.h"

namespace vorn::web {

namespace {

// Searches the page parts only, so a marker cannot name an embedded file that is not listed as a
// part.
std::optional<std::string_view> index_part(std::string_view name) {
  for (const EmbeddedFile& f : index_parts())
    if (name == f.name) return f.text();
  return std::nullopt;
}

std::string_view embedded_or_die(std::string_view name) {
  auto text = embedded_ui_text(name);
  if (!text) {
    // The build step embeds every file this code names, so this cannot happen in a built program.
    platform::write_stderr("embedded UI file missing: " + std::string(name) + "\n");
    std::abort();
  }
  return *text;
}

}  // namespace

std::optional<std::string_view> embedded_ui_text(std::string_view name) {
  for (const EmbeddedFile& f : embedded_ui_files())
    if (name == f.name) return f.text();
  return std::nullopt;
}

Result<std::string> assemble_index(std::string_view skeleton,
                                   const std::function<std::optional<std::string_view>(std::string_view)>& part) {
  constexpr std::string_view open = "<!-- PART ";
  constexpr std::string_view close = " -->";
  std::string out;
  // Reserves one MiB up front to spare repeated regrowth while lines are appended.
  out.reserve(1 << 20);
  std::size_t pos = 0;
  while (pos < skeleton.size()) {
    std::size_t nl = skeleton.find('\n', pos);
    // The line feed counts as part of the line, so copied lines keep their bytes. A last line
    // without one ends at the skeleton's end.
    std::size_t end = nl == std::string_view::npos ? skeleton.size() : nl + 1;
    std::string_view line = skeleton.substr(pos, end - pos);
    std::string_view t = core::trim_ascii(line);
    // The length test stops prefix and suffix from sharing a space: "<!-- PART -->" has 13
    // characters against 10 + 4, so it is copied as an ordinary line. Without the test, the name
    // length below would wrap around.
    if (t.size() >= open.size() + close.size() && t.starts_with(open) && t.ends_with(close)) {
      std::string_view name = t.substr(open.size(), t.size() - open.size() - close.size());
      auto text = part(name);
      if (!text) return fail("index.html 用到的檔案沒有列在 INDEX_PARTS");
      // The part is appended as it is, and markers inside it are not expanded.
      out.append(*text);
    } else {
      out.append(line);
    }
    pos = end;
  }
  return out;
}

std::string build_index_html() {
  auto page = assemble_index(embedded_or_die("ui/index.html"), index_part);
  if (!page) {
    // The build step refuses a skeleton whose markers name unknown files.
    platform::write_stderr(page.error().message + "\n");
    std::abort();
  }
  return std::move(*page);
}

std::string fill_brand_template(std::string_view page) {
  return core::replace_all(core::replace_all(page, "{{BRAND}}", kBrandName), "{{TAGLINE}}", kBrandTagline);
}

const std::string& app_page_html() {
  static const std::string page = [] {
    std::string section = core::replace_all(embedded_or_die("ui/attendance_workbench.html"),
                                            "{{WORKBENCH_SCRIPT}}", embedded_or_die("ui/js/attendance_workbench.js"));
    // The script is already in the section when the section enters the index. The brand texts come
    // last, so placeholders in the skeleton, the parts and the workbench are all filled.
    return fill_brand_template(core::replace_all(build_index_html(), "<!-- ATTENDANCE_WORKBENCH -->", section));
  }();
  return page;
}

const std::string& login_page_html() {
  static const std::string page = fill_brand_template(embedded_or_die("ui/login.html"));
  return page;
}

const std::string& lan_help_html() {
  static const std::string page = fill_brand_template(embedded_or_die("ui/lan_help.html"));
  return page;
}

}  // namespace vorn::web
