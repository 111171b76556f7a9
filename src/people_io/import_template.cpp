/*
 * Builds the blank workbook for a people import and answers the route that hands it out. One
 * column table feeds the header row, the help sheet and the option headings, and the scenario
 * picks one of three wordings by index. The drop-downs on the first sheet refer by cell range to
 * the third sheet, so the ranges and the rows written there must come from the same lists. A
 * database error travels back as a Result, and the handler turns it into a JSON message.
 */
#include "people_io/import_template.h"

#include <array>

#include <fmt/format.h>

#include "core/text.h"
#include "core/xlsx_writer.h"
#include "people/caller.h"
#include "people/people_export.h"
#include "web/modules.h"
#include "web/reply.h"

namespace vorn::people_io {

namespace {

struct TemplateColumn {
  std::array<std::string_view, 3> headers;  // company, community, lodging
  float width;
  std::string_view help;
  std::string_view example;
};

// Each header must be a name that the import's kHeaderNames table accepts after trimming and ASCII
// lower-casing, or the filled-in column is ignored; "Email" matches there as "email".
constexpr TemplateColumn kTemplate[] = {
    {{"用戶位置", "用戶位置", "用戶位置"}, 10,
     "可留空。填了就更新該位址的人員；留空時依工號（系統中唯一）或卡號對應既有人員，對不上就新增並自動分配位址。", "12"},
    {{"工號", "編號", "編號"}, 12, "可留空；同一個工號只能屬於一位人員。", "A001"},
    {{"姓名", "姓名", "姓名"}, 14, "必填。", "林雅婷"},
    {{"別名", "別名", "別名"}, 12, "可留空；卡機顯示用的名稱，留空時用姓名。", "雅婷"},
    {{"卡號", "卡號", "卡號"}, 14, "可留空；格式為 高:低（例如 39700:12479），或 32 位整數卡號。", "39700:12479"},
    {{"密碼", "密碼", "密碼"}, 10, "可留空；開門密碼，0 到 65535 的數字，不可和其他人重複。", ""},
    {{"部門", "戶別", "房號"}, 14, "可留空；從下拉選單選擇，必須是「人員設定 → 部門與職務」已建立的名稱。", ""},
    {{"職稱", "身分", "身分"}, 12, "可留空；從下拉選單選擇。", ""},
    {{"到職日", "入住日", "入住日"}, 12, "可留空；YYYY-MM-DD 或 YYYY/MM/DD。", "2026-01-05"},
    {{"離職日", "遷出日", "退房日"}, 12, "可留空；YYYY-MM-DD 或 YYYY/MM/DD。", ""},
    {{"任職狀態", "居住狀態", "住宿狀態"}, 12, "可留空；從下拉選單選擇。", ""},
    {{"手機", "手機", "手機"}, 14, "可留空。", "0912345678"},
    {{"Email", "Email", "Email"}, 20, "可留空。", "yating@example.com"},
    {{"性別", "性別", "性別"}, 8, "可留空；男 或 女。", "男"},
    {{"生日", "生日", "生日"}, 12, "可留空；YYYY-MM-DD。", "1990-02-03"},
    {{"身分證字號", "身分證字號", "身分證字號"}, 14, "可留空。", ""},
    {{"地址", "地址", "地址"}, 30, "可留空。", ""},
    {{"車號", "車號", "車號"}, 12, "可留空。", ""},
};
// Zero-based positions in kTemplate. Inserting or moving a table row before them means changing
// them too, or the drop-downs land on the wrong columns.
constexpr std::size_t kDepartmentColumn = 6, kPositionColumn = 7, kStatusColumn = 10;

// The first index is the scenario, as in TemplateColumn::headers. employment_status_of in the
// import has to know each of these words, because the drop-down offers them as cell values.
constexpr std::array<std::array<std::string_view, 3>, 3> kStatusWords = {{
    {"在職", "待離職", "已離職"},
    {"居住中", "待遷出", "已遷出"},
    {"住宿中", "待退房", "已退房"},
}};

std::size_t variant_of(std::string_view scenario) {
  if (scenario == "community") return 1;
  if (scenario == "lodging") return 2;
  return 0;
}

// Row 1 of the options sheet is a heading, so 3 names under 'A' give '選項'!$A$2:$A$4. The count
// must be at least 1, since 0 would make the range run back into the heading.
std::string list_formula(char letter, std::size_t count) {
  return fmt::format("'選項'!${}$2:${}${}", letter, letter, count + 1);
}

}  // namespace

Result<std::vector<std::string>> query_name_list(core::Db& db, std::string_view sql) {
  auto stmt = TRY(db.prepare(sql));
  std::vector<std::string> out;
  while (TRY(stmt.step())) out.push_back(stmt.text(0));
  return out;
}

Result<std::string> build_people_import_template(core::Db& db, std::string_view scenario) {
  const std::size_t v = variant_of(scenario);
  const auto departments =
      TRY(query_name_list(db, "SELECT name FROM hr_departments WHERE active=1 ORDER BY name COLLATE NOCASE"));
  const auto positions =
      TRY(query_name_list(db, "SELECT name FROM hr_positions WHERE active=1 ORDER BY name COLLATE NOCASE"));
  const auto& statuses = kStatusWords[v];

  core::XlsxSheet people{.name = "人員"};
  auto& headers = people.rows.emplace_back();
  for (const TemplateColumn& c : kTemplate) {
    headers.emplace_back(c.headers[v]);
    people.widths.push_back(c.width);
  }
  // An empty list gets no drop-down, as it has no cells to point to. The status words are fixed,
  // so their drop-down needs no such test.
  if (!departments.empty()) people.validations.push_back({kDepartmentColumn, list_formula('A', departments.size())});
  if (!positions.empty()) people.validations.push_back({kPositionColumn, list_formula('B', positions.size())});
  people.validations.push_back({kStatusColumn, list_formula('C', statuses.size())});

  core::XlsxSheet help{.name = "欄位說明", .widths = {14, 80, 18}};
  help.rows.push_back({"欄位", "說明", "範例"});
  const std::string_view hr_words = v == 1 ? "戶別與身分" : "房號與身分";
  for (const TemplateColumn& c : kTemplate) {
    std::string text(c.help);
    // The help texts use the company wording, so the other scenarios swap the words here: for
    // community, "部門與職務" becomes "戶別與身分".
    if (v != 0) text = core::replace_all(core::replace_all(text, "工號", "編號"), "部門與職務", hr_words);
    help.rows.push_back({std::string(c.headers[v]), std::move(text), std::string(c.example)});
  }
  help.rows.emplace_back(3);
  help.rows.push_back({"", "只會更新檔案中有填的欄位；匯入只存電腦，卡機要另外按「同步卡機」。", ""});

  core::XlsxSheet options{.name = "選項", .hidden = true};
  options.rows.push_back({std::string(kTemplate[kDepartmentColumn].headers[v]),
                          std::string(kTemplate[kPositionColumn].headers[v]),
                          std::string(kTemplate[kStatusColumn].headers[v])});
  const std::size_t longest = std::max({departments.size(), positions.size(), statuses.size()});
  // Shorter lists are padded with blank cells, which keeps each list in its own column A, B or C
  // as the ranges expect.
  for (std::size_t i = 0; i < longest; ++i) {
    options.rows.push_back({i < departments.size() ? departments[i] : "", i < positions.size() ? positions[i] : "",
                            i < statuses.size() ? std::string(statuses[i]) : ""});
  }
  return core::write_xlsx({std::move(people), std::move(help), std::move(options)});
}

Result<std::optional<web::HttpReply>> handle_people_import_template(web::RouteCall& call) {
  if (!people::caller_has(call, "people")) return std::optional(web::json_msg_reply("403 Forbidden", false, "需要人員權限"));
  auto bytes = build_people_import_template(call.db, web::read_usage_scenario(call.db).scenario);
  // A failed build still answers with status 200; the false flag and the message carry the error.
  if (!bytes) return std::optional(web::json_msg_reply("200 OK", false, bytes.error().message));
  return std::optional(
      people::file_json_reply("people_template.xlsx", people::kXlsxMime, std::move(*bytes), std::nullopt, nullptr));
}

}  // namespace vorn::people_io
