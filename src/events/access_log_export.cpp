/*
 * Turns the matching log rows into a one-sheet workbook, with helpers for its column list, file
 * name and title. A column key is the thread through it all: access_log_columns reduces the
 * requested text to known keys, and access_log_xlsx asks access_log_heading and cell for the text
 * under each key, in that order. kColumns holds the keys, headings and widths, while cell holds
 * how each value is made, so a new column needs an entry in both. The counting and the row visits
 * share one read snapshot.
 */
#include "events/access_log_export.h"

#include <algorithm>

#include <fmt/format.h>

#include "core/text.h"
#include "core/xlsx_writer.h"
#include "web/reply.h"

namespace vorn::events {

namespace {

struct Column {
  std::string_view key, heading, community, lodging;
  float width;
};

// The 16 columns in their fixed order; the community and lodging scenarios name three of them otherwise.
constexpr Column kColumns[] = {
    {"seq", "流水號", "流水號", "流水號", 8},
    {"date", "日期", "日期", "日期", 12},
    {"time", "時間", "時間", "時間", 10},
    {"area", "區域", "區域", "區域", 12},
    {"door", "門", "門", "門", 16},
    {"direction", "方向", "方向", "方向", 7},
    {"user_no", "用戶位置", "用戶位置", "用戶位置", 10},
    {"name", "姓名", "姓名", "姓名", 14},
    {"alias", "別名", "別名", "別名", 12},
    {"emp_id", "工號", "編號", "編號", 12},
    {"dept", "部門", "戶別", "房號", 14},
    {"title", "職稱", "身分", "身分", 12},
    {"card", "卡號", "卡號", "卡號", 14},
    {"result", "結果", "結果", "結果", 8},
    {"event", "事件說明", "事件說明", "事件說明", 26},
    {"device", "卡機（站號）", "卡機（站號）", "卡機（站號）", 20},
};

// These are assigned without a find_column check, so each must also be a key of kColumns; one that
// is not would give a blank heading and blank cells.
constexpr std::string_view kDefaultColumns[] = {"seq", "date", "time", "door", "direction",
                                                "user_no", "name", "dept", "result"};

// The match is exact, case included. The pointer is into the static table, so it stays valid and
// is not owned by the caller.
const Column* find_column(std::string_view key) {
  for (const Column& c : kColumns)
    if (c.key == key) return &c;
  return nullptr;
}

// "2024-05-06 07:08:09" gives "2024-05-06". Sizes are in bytes, and a text of ten bytes or fewer
// is returned as it is.
std::string date_cell(const std::optional<std::string>& time) {
  if (!time) return "";
  const std::string& t = *time;
  if (t.size() <= 10) return t;
  // A cut inside a character would leave half of it: such a text is shown whole.
  if ((static_cast<unsigned char>(t[10]) & 0xC0) == 0x80) return t;
  return t.substr(0, 10);
}

// Needs at least 19 bytes, the length of "2024-05-06 07:08:09", which gives "07:08:09". A shorter
// text such as "2024-05-06 07:08" gives an empty cell, not part of a time.
std::string time_cell(const std::optional<std::string>& time) {
  if (!time || time->size() <= 18) return "";
  return time->substr(11, 8);
}

// A key without a branch here falls through to an empty cell and raises no error.
std::string cell(const AccessLogRow& r, std::string_view key) {
  if (key == "seq") return std::to_string(r.seq);
  if (key == "date") return date_cell(r.time);
  if (key == "time") return time_cell(r.time);
  if (key == "area") return r.area;
  if (key == "door") return r.door_name.empty() ? r.device_name : r.door_name;
  if (key == "direction") return r.direction == "in" ? "進" : r.direction == "out" ? "出" : "";
  if (key == "user_no") return r.user_no > 0 ? std::to_string(r.user_no) : "";
  if (key == "name") return r.name;
  if (key == "alias") return r.alias;
  if (key == "emp_id") return r.emp_id;
  if (key == "dept") return r.dept;
  if (key == "title") return r.title;
  if (key == "card") return r.card == "—" ? "" : r.card;
  // The result is not stored on its own: it is read from the prefix of the event text, and an
  // event with neither prefix leaves the cell blank.
  if (key == "result") {
    if (r.event.starts_with("允許｜")) return "通過";
    if (r.event.starts_with("拒絕｜")) return "拒絕";
    return "";
  }
  if (key == "event") return r.event;
  // Node 3 with the name "Gate" gives "3 · Gate"; without a positive node the name stands alone.
  if (key == "device") return r.node > 0 ? fmt::format("{} · {}", r.node, r.device_name) : r.device_name;
  return "";
}

}  // namespace

// "name, foo,seq,name" gives name and seq; "foo" alone leaves nothing and so gives the default
// columns.
std::vector<std::string> access_log_columns(std::string_view cols) {
  std::vector<std::string> out;
  for (std::string_view piece : core::split(cols, ',')) {
    piece = core::trim(piece);
    if (!find_column(piece)) continue;
    if (std::find(out.begin(), out.end(), piece) != out.end()) continue;
    out.emplace_back(piece);
  }
  if (out.empty()) out.assign(std::begin(kDefaultColumns), std::end(kDefaultColumns));
  return out;
}

std::string_view access_log_heading(std::string_view key, std::string_view scenario) {
  const Column* c = find_column(key);
  if (!c) return "";
  // For the key "dept" this is 房號, for community 戶別, and for any other scenario text, known or
  // not, 部門.
  if (scenario == "lodging") return c->lodging;
  if (scenario == "community") return c->community;
  return c->heading;
}

std::string access_log_file_name(std::string_view from_text, std::string_view to_text) {
  const std::string_view from = core::trim(from_text), to = core::trim(to_text);
  if (from.empty() || to.empty()) return "進出紀錄.xlsx";
  // Compared after trimming, so a stray blank around one date does not turn a single day into a
  // range.
  if (from == to) return "進出紀錄_" + web::strip_hyphens(from) + ".xlsx";
  return "進出紀錄_" + web::strip_hyphens(from) + "-" + web::strip_hyphens(to) + ".xlsx";
}

std::string access_log_export_desc(std::string_view desc) { return core::first_chars(desc, 500); }

std::string access_log_export_title(std::string_view desc, std::int64_t now_unix, std::string_view login) {
  return fmt::format("進出紀錄\u3000查詢條件：{}\u3000匯出：{} {}", desc.empty() ? std::string_view("全部") : desc,
                     core::format_local_datetime(now_unix).substr(0, 16), login);
}

Result<AccessLogWorkbook> access_log_xlsx(core::Db& db, const AccessLogFilter& filter,
                                          const std::vector<std::string>& columns, std::string_view scenario,
                                          std::string_view title) {
  // The count and the rows come from one snapshot, so the limit checked is the one written.
  auto snapshot = TRY(read_snapshot(db));
  // Counting comes first so that too large an export is refused before any row is read into
  // memory.
  const std::int64_t total = TRY(access_log_count(db, filter));
  // Exactly 100000 rows still pass. Past this check the limit given to the row reader below can't
  // cut the list short.
  if (static_cast<std::uint64_t>(total) > kAccessLogExportLimit)
    return fail(fmt::format("符合條件的紀錄有 {} 筆，超過單次匯出上限 100000 筆，請縮小日期範圍或加上篩選。", total));

  core::XlsxSheet sheet{.name = "進出紀錄", .header_row = 1};
  // Two more than the log rows, for the title and the heading row.
  sheet.rows.reserve(static_cast<std::size_t>(total) + 2);
  sheet.rows.push_back({std::string(title)});
  std::vector<std::string> headings;
  for (const auto& key : columns) {
    headings.emplace_back(access_log_heading(key, scenario));
    // Widths are pushed in step with the headings, one per column, so both lists keep the same
    // order.
    sheet.widths.push_back(find_column(key) ? find_column(key)->width : 12);
  }
  sheet.rows.push_back(std::move(headings));
  TRY(for_each_access_log_row(db, filter, kAccessLogExportLimit, 0, total, [&](const AccessLogRow& r) {
    std::vector<std::string> cells;
    cells.reserve(columns.size());
    for (const auto& key : columns) cells.push_back(cell(r, key));
    sheet.rows.push_back(std::move(cells));
  }));
  AccessLogWorkbook out;
  // Taken before the sheet is moved away below. Three log rows make five sheet rows, so the count
  // is 3.
  out.count = sheet.rows.size() - 2;
  std::vector<core::XlsxSheet> sheets;
  sheets.push_back(std::move(sheet));
  out.bytes = core::write_xlsx(sheets);
  return out;
}

}  // namespace vorn::events
