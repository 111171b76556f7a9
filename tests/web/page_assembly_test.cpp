// Page assembly: marker lines become their parts, nothing else changes, and the embedded page leaves no
// placeholder or marker behind.
#include <gtest/gtest.h>

#include <map>

#include "core/text.h"
#include "web/page_assembly.h"
#include "web/ui_files.h"

namespace vorn::web {
namespace {

std::optional<std::string_view> fake_part(std::string_view name) {
  static const std::map<std::string, std::string, std::less<>> parts{{"ui/a.css", "A{}"}, {"ui/js/b.js", "let b;\n"}};
  auto it = parts.find(name);
  if (it == parts.end()) return std::nullopt;
  return std::string_view(it->second);
}

TEST(PageAssembly, AMarkerLineBecomesItsPartAndOtherLinesStay) {
  auto page = assemble_index("<style>\n  <!-- PART ui/a.css -->  \n</style>\n<script>\n<!-- PART ui/js/b.js -->\n</script>",
                             fake_part);
  ASSERT_TRUE(page) << page.error().message;
  EXPECT_EQ(*page, "<style>\nA{}</style>\n<script>\nlet b;\n</script>");
  // Text around the marker on the same line means it is not a marker line.
  auto inline_marker = assemble_index("<p><!-- PART ui/a.css --></p>\n", fake_part);
  ASSERT_TRUE(inline_marker);
  EXPECT_EQ(*inline_marker, "<p><!-- PART ui/a.css --></p>\n");
  auto missing = assemble_index("<!-- PART ui/none.js -->\n", fake_part);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "index.html 用到的檔案沒有列在 INDEX_PARTS");
}

TEST(PageAssembly, ReplacementsDoNotLookIntoWhatTheyInserted) {
  EXPECT_EQ(core::replace_all("{{X}}-{{X}}", "{{X}}", "{{X}}{{X}}"), "{{X}}{{X}}-{{X}}{{X}}");
  EXPECT_EQ(fill_brand_template("{{BRAND}} · {{TAGLINE}} · {{BRAND}}"), "Vorn Access · 智慧門禁與人員管理 · Vorn Access");
}

TEST(PageAssembly, TheEmbeddedPagesAreCompleteAndFilled) {
  auto parts = index_parts();
  ASSERT_EQ(parts.size(), 27u);
  EXPECT_STREQ(parts.front().name, "ui/styles.css");
  EXPECT_STREQ(parts[7].name, "ui/js/01_core.js");
  EXPECT_STREQ(parts.back().name, "ui/js/20_boot.js");
  for (const auto& p : parts) EXPECT_GT(p.size, 0u) << p.name;

  const std::string& app = app_page_html();
  for (const char* left : {"{{BRAND}}", "{{TAGLINE}}", "{{WORKBENCH_SCRIPT}}", "<!-- ATTENDANCE_WORKBENCH -->", "<!-- PART "})
    EXPECT_EQ(app.find(left), std::string::npos) << left;
  // Every part is in the page, in table order.
  std::size_t at = 0;
  for (const auto& p : parts) {
    std::string_view head = p.text().substr(0, 60);
    std::size_t found = app.find(head, at);
    ASSERT_NE(found, std::string::npos) << p.name;
    at = found;
  }
  // The theme is chosen before the stylesheet can paint.
  EXPECT_LT(app.find("vorn-theme"), app.find("<style>"));
  EXPECT_EQ(&app, &app_page_html());
  EXPECT_EQ(login_page_html().find("{{BRAND}}"), std::string::npos);
  EXPECT_NE(login_page_html().find("登入 Vorn Access"), std::string::npos);
  EXPECT_EQ(lan_help_html().find("{{BRAND}}"), std::string::npos);
}

}  // namespace
}  // namespace vorn::web
