/*
 * Builds the people export and hands it out as JSON, holding either the rows for a CSV or a Base64
 * workbook. The handler checks the caller, reads the scenario and picks the format. Both formats
 * go through people_export_columns, which runs the list query without paging, parses its JSON and
 * turns each person into one row of text. The filter and sort parsers here also serve the list
 * routes.
 */
#include "people/people_export.h"

#include <array>

#include <nlohmann/json.hpp>

#include "core/base64.h"
#include "core/parse.h"
#include "core/text.h"
#include "core/xlsx_writer.h"
#include "people/caller.h"
#include "platform/clock.h"
#include "web/modules.h"
#include "web/not_built.h"
#include "web/reply.h"

namespace vorn::people {

namespace {

// The values index the header arrays and the reminder wordings, so their order must match: company
// 0, community 1, lodging 2.
enum class Scenario { company, community, lodging };

Scenario scenario_of(std::string_view text) {
  if (text == "community") return Scenario::community;
  if (text == "lodging") return Scenario::lodging;
  return Scenario::company;
}

struct ExportColumn {
  std::string_view key;
  std::array<std::string_view, 3> headers;  // company, community, lodging
};

// Table order matters: the first kDefaultColumns entries, position to reminder, form the default
// export, so a new column belongs after them unless it should join that default.
constexpr ExportColumn kColumns[] = {
    {"position", {"用戶位置", "用戶位置", "用戶位置"}},
    {"name", {"姓名", "姓名", "姓名"}},
    {"emp_id", {"工號", "編號", "編號"}},
    {"department", {"部門", "戶別", "房號"}},
    {"card", {"卡號", "卡號", "卡號"}},
    {"access", {"通行", "通行", "通行"}},
    {"reminder", {"提醒", "提醒", "提醒"}},
    {"alias", {"別名", "別名", "別名"}},
    {"title", {"職稱", "身分", "身分"}},
    {"group", {"門組", "門組", "門組"}},
    {"lift", {"樓層", "樓層", "樓層"}},
    {"start", {"到職日", "到職日", "到職日"}},
};
constexpr std::size_t kDefaultColumns = 7;

// Keeps the order of the request and drops unknown keys and repeats: "name,foo,card,name" gives
// name and card. The default columns are used when nothing valid remains. The pointers refer to
// the static table, so comparing addresses is enough to find a repeat.
std::vector<const ExportColumn*> chosen_columns(std::string_view cols) {
  std::vector<const ExportColumn*> out;
  for (std::string_view piece : core::split(cols, ',')) {
    for (const ExportColumn& c : kColumns) {
      if (c.key != piece || std::ranges::find(out, &c) != out.end()) continue;
      out.push_back(&c);
    }
  }
  if (out.empty())
    for (std::size_t i = 0; i < kDefaultColumns; ++i) out.push_back(&kColumns[i]);
  return out;
}

std::string text_of(const nlohmann::json& user, const char* key) {
  auto it = user.find(key);
  if (it == user.end() || !it->is_string()) return {};
  return it->get<std::string>();
}

// Picks one wording per person, sync problems before employment. The list sends 1 for a failed
// write, 2 for a pending one, 3 for leaving, 4 for left and 9 for none; code 4 in the community
// scenario gives 已遷出. Codes 1 and 2 need show_access, and without it the employment status
// decides.
std::string reminder_cell(const nlohmann::json& user, bool show_access, Scenario scenario) {
  static constexpr std::string_view kLeaving[] = {"待離職", "待遷出", "待退房"};
  static constexpr std::string_view kLeft[] = {"已離職", "已遷出", "已退房"};
  const auto s = static_cast<std::size_t>(scenario);
  const std::int64_t code = user.value("reminder", 9);
  if (code == 1 && show_access) return "需處理";
  if (code == 2 && show_access) return "待同步";
  if (code == 3) return std::string(kLeaving[s]);
  if (code == 4) return std::string(kLeft[s]);
  const std::string status = text_of(user, "employment_status");
  if (status == "leave_pending") return std::string(kLeaving[s]);
  if (status == "inactive") return std::string(kLeft[s]);
  return {};
}

std::string cell(const ExportColumn& column, const nlohmann::json& user, bool show_access, Scenario scenario) {
  const std::string_view key = column.key;
  if (key == "position") return std::to_string(user.value("user_no", 0));
  if (key == "card") {
    std::string card = text_of(user, "card");
    return card == "0:0" ? std::string() : card;
  }
  if (key == "access") {
    auto mode = user.find("access_mode");
    // A missing or null mode is reported as not set, which differs from a stored 0, reported as no
    // passage.
    if (mode == user.end() || !mode->is_number()) return "尚未設定";
    return mode->get<std::int64_t>() > 0 ? "可通行" : "不可通行";
  }
  if (key == "reminder") return reminder_cell(user, show_access, scenario);
  // The names cross here: the export key "title" reads the JSON member "position", while the
  // export key "position" is the user number.
  if (key == "title") return text_of(user, "position");
  if (key == "group") return text_of(user, "group_name");
  if (key == "start") return text_of(user, "employment_start");
  if (key == "lift") {
    // Floors are joined with spaces and empty pieces skipped, so "1,,3" becomes "1 3".
    const std::string floors = text_of(user, "lift_floors");
    std::string out;
    for (std::string_view floor : core::split(floors, ',')) {
      if (floor.empty()) continue;
      if (!out.empty()) out += ' ';
      out += floor;
    }
    return out;
  }
  // The remaining keys equal their JSON member names. The copy is needed because a string_view
  // does not promise a terminating null.
  return text_of(user, std::string(key).c_str());
}

std::string file_name(std::string_view extension) {
  return "人員名單-" + web::strip_hyphens(core::format_local_date(platform::unix_ms() / 1000)) + std::string(extension);
}

}  // namespace

// The bounds are not checked against each other: from 10 with to 5 matches nobody.
PeopleListFilter parse_people_filter(const web::FormFields& f) {
  PeopleListFilter filter;
  filter.search = web::form_text(f, "q");
  filter.employment = web::form_text_or(f, "employment", "all");
  filter.access = web::form_text_or(f, "access", "all");
  filter.from = web::form_u32_or_zero(f, "from");
  filter.to = web::form_u32_or_zero(f, "to");
  if (auto dept = core::parse_int<std::int64_t>(core::trim(web::form_text(f, "dept"))); dept && *dept != 0)
    filter.dept = *dept;
  // An empty depts leaves the single department in force.
  if (std::string depts = web::form_text(f, "depts"); !depts.empty()) filter.depts = std::move(depts);
  return filter;
}

PeopleListSort parse_people_sort(const web::FormFields& f, bool show_access) {
  PeopleListSort sort;
  sort.key = web::form_text(f, "sort");
  sort.descending = web::form_text(f, "desc") == "1";
  sort.caller_has_access_right = show_access;
  return sort;
}

Result<ExportRows> people_export_columns(core::Db& db, const web::FormFields& f, bool show_access,
                                         std::string_view scenario_text) {
  PeopleListFilter filter = parse_people_filter(f);
  // Replaces the shared default of "all", so people leaving or gone appear only when the request
  // asks for them.
  filter.employment = web::form_text_or(f, "employment", "active");
  // PINs are left out (false), and without a page every matching person is returned.
  const std::string list =
      TRY(people_list_json(db, false, filter, parse_people_sort(f, show_access), std::nullopt));
  const auto doc = nlohmann::json::parse(list, nullptr, false);
  if (doc.is_discarded() || !doc.contains("users") || !doc["users"].is_array()) return fail("無法讀取人員名單");
  const Scenario scenario = scenario_of(scenario_text);
  const auto columns = chosen_columns(web::form_text(f, "cols"));
  ExportRows rows;
  // One extra for the header, which is added even when nobody matches; export_people_xlsx relies
  // on that first row.
  rows.reserve(doc["users"].size() + 1);
  auto& header = rows.emplace_back();
  for (const ExportColumn* c : columns) header.emplace_back(c->headers[static_cast<std::size_t>(scenario)]);
  for (const auto& user : doc["users"]) {
    auto& row = rows.emplace_back();
    row.reserve(columns.size());
    for (const ExportColumn* c : columns) row.push_back(cell(*c, user, show_access, scenario));
  }
  return rows;
}

Result<PeopleWorkbook> export_people_xlsx(core::Db& db, const web::FormFields& f, bool show_access,
                                          std::string_view scenario) {
  ExportRows rows = TRY(people_export_columns(db, f, show_access, scenario));
  // The count and the widths must be read before rows is moved into the sheet. Four rows, header
  // included, give a count of 3.
  const std::size_t count = rows.size() - 1;
  const std::vector<float> widths(rows.front().size(), 16.0f);
  std::string bytes = core::write_xlsx({core::XlsxSheet{.name = "人員名單", .rows = std::move(rows), .widths = widths}});
  return PeopleWorkbook{file_name(".xlsx"), std::move(bytes), count};
}

web::HttpReply file_json_reply(std::string_view name, std::string_view mime, std::string bytes,
                               std::optional<std::size_t> count, const std::vector<std::string>* notes) {
  std::string body = "{\"b64\":\"";
  {
    std::string b64 = core::base64_encode(bytes);
    // Swapping with an empty string releases the memory at once, where clear() could keep it
    // allocated.
    std::string().swap(bytes);
    body.reserve(b64.size() + 256);
    body += b64;
  }
  body += '"';
  if (count) body += ",\"count\":" + std::to_string(*count);
  body += ",\"mime\":" + web::json_quoted(mime) + ",\"name\":" + web::json_quoted(name);
  // A null pointer omits the member, while an empty list writes "notes":[].
  if (notes) {
    body += ",\"notes\":[";
    for (std::size_t i = 0; i < notes->size(); ++i) {
      if (i) body += ',';
      body += web::json_quoted((*notes)[i]);
    }
    body += ']';
  }
  body += ",\"ok\":true}";
  return web::HttpReply{"200 OK", "application/json", std::move(body)};
}

Result<std::optional<web::HttpReply>> handle_people_export(web::RouteCall& call) {
  const auto has = [&](std::string_view word) { return caller_has(call, word); };
  if (!has("people")) return std::optional(web::json_msg_reply("403 Forbidden", false, "需要人員權限"));
  const web::FormFields f = web::parse_form_fields(call.request.query);
  const std::string type = web::form_text(f, "type");
  // The controller user-card files are the people files' export of this route (people_io), which hands the
  // directory forms on to this handler.
  if (type != "directory") return web::handle_not_built(call);
  static const std::vector<std::string> kNoNotes;
  const std::string scenario = web::read_usage_scenario(call.db).scenario;
  // A refusal by the export is answered with status 200 and ok false, unlike the 403 for a caller
  // without the word.
  const auto refused = [](const Error& e) { return std::optional(web::json_msg_reply("200 OK", false, e.message)); };

  if (web::form_text(f, "format") == "csv") {
    auto rows = people_export_columns(call.db, f, has("access"), scenario);
    if (!rows) return refused(rows.error());
    const std::size_t count = rows->empty() ? 0 : rows->size() - 1;
    web::audit_call(call, "people_export", "1-65535", "directory_csv " + std::to_string(count));
    // Dumping with the replace handler substitutes invalid UTF-8, where the default handler would
    // throw.
    const nlohmann::json reply{{"count", count}, {"name", file_name(".csv")}, {"ok", true}, {"rows", *rows}};
    return std::optional(web::HttpReply{"200 OK", "application/json",
                                        reply.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)});
  }
  auto workbook = export_people_xlsx(call.db, f, has("access"), scenario);
  if (!workbook) return refused(workbook.error());
  // The audit notes the requested bounds, not the people found: from=10 without to gives
  // "10-65535".
  const std::string range =
      std::to_string(web::form_u32_or(f, "from", 1)) + "-" + std::to_string(web::form_u32_or(f, "to", 65535));
  web::audit_call(call, "people_export", range, "directory " + std::to_string(workbook->count));
  return std::optional(file_json_reply(workbook->name, kXlsxMime, std::move(workbook->bytes), workbook->count, &kNoNotes));
}

}  // namespace vorn::people
