#include "core/xlsx_sheet.h"

#include <fmt/format.h>

#include <algorithm>

#include "core/parse.h"
#include "core/xlsx_reader.h"
#include "core/xlsx_xml.h"

namespace vorn::core {

namespace {

constexpr auto npos = std::string_view::npos;

// The joined texts of every <t> element of a shared-string item or an inline-string cell: a "<t" followed by
// ">" or a blank; a self-closing one adds nothing; the text runs to the next "</t>".
std::string run_texts(std::string_view item) {
  std::string out;
  size_t pos = 0;
  while ((pos = item.find("<t", pos)) != npos) {
    if (pos + 2 >= item.size()) break;
    char next = item[pos + 2];
    if (next != '>' && next != ' ') {
      pos += 2;
      continue;
    }
    size_t gt = item.find('>', pos + 2);
    if (gt == npos) break;
    if (item[gt - 1] == '/') {
      pos = gt + 1;
      continue;
    }
    size_t close = item.find("</t>", gt + 1);
    if (close == npos) break;
    out.append(xml_unescape(item.substr(gt + 1, close - gt - 1)));
    pos = close + 4;
  }
  return out;
}

// The unescaped text between "<v>" and "</v>", or none when either is missing.
std::optional<std::string> value_text(std::string_view content) {
  size_t start = content.find("<v>");
  if (start == npos) return std::nullopt;
  size_t end = content.find("</v>", start + 3);
  if (end == npos) return std::nullopt;
  return xml_unescape(content.substr(start + 3, end - start - 3));
}

bool has_formula(std::string_view content) {
  for (size_t pos = content.find("<f"); pos != npos; pos = content.find("<f", pos + 2)) {
    if (pos + 2 >= content.size()) return false;
    char c = content[pos + 2];
    if (c == '>' || c == ' ' || c == '/' || c == '\t' || c == '\n' || c == '\r') return true;
  }
  return false;
}

// The 0-based column of the letters at the start of an r attribute (A is 0, AA is 26), or none without letters.
// The number saturates, so a long run of letters is simply a column beyond every limit.
std::optional<std::uint64_t> column_of(std::string_view reference) {
  constexpr std::uint64_t kSaturated = std::uint64_t{1} << 40;
  std::uint64_t value = 0;
  bool any = false;
  for (char c : reference) {
    int letter;
    if (c >= 'A' && c <= 'Z')
      letter = c - 'A' + 1;
    else if (c >= 'a' && c <= 'z')
      letter = c - 'a' + 1;
    else
      break;
    any = true;
    value = std::min(value * 26 + letter, kSaturated);
  }
  if (!any) return std::nullopt;
  return value - 1;
}

// Whether the text holds the start of a row element: "<row" followed by white space, ">" or "/".
bool holds_row_start(std::string_view text) {
  for (size_t pos = text.find("<row"); pos != npos; pos = text.find("<row", pos + 4)) {
    if (pos + 4 >= text.size()) return false;
    const char c = text[pos + 4];
    if (c == ' ' || c == '>' || c == '/' || c == '\t' || c == '\n' || c == '\r') return true;
  }
  return false;
}

std::string cell_value(std::string_view type, std::string_view content, const std::vector<std::string>& shared) {
  if (type == "s") {
    auto text = value_text(content);
    if (!text) return {};
    auto index = parse_int<std::size_t>(*text);
    if (!index || *index >= shared.size()) return {};
    return shared[*index];
  }
  if (type == "inlineStr") return run_texts(content);
  if (type == "b") return value_text(content) == "1" ? "TRUE" : "FALSE";
  return value_text(content).value_or(std::string());
}

}  // namespace

Result<std::vector<std::string>> read_shared_strings(std::string_view xml) {
  std::vector<std::string> items;
  size_t pos = 0;
  bool closes_left = true;  // once no "</si>" follows, none follows any later "<si" either
  while ((pos = xml.find("<si", pos)) != npos) {
    if (items.size() >= kMaxSharedStrings) return fail(kXlsxTooLarge);
    size_t end = closes_left ? xml.find("</si>", pos + 3) : npos;
    if (end == npos) {
      closes_left = false;
      items.emplace_back();
      pos += 3;
      continue;
    }
    items.push_back(run_texts(xml.substr(pos + 3, end - pos - 3)));
    pos = end + 5;
  }
  return items;
}

Result<std::vector<SheetRow>> read_sheet_rows(std::string_view xml, const std::vector<std::string>& shared,
                                              std::size_t max_rows, std::size_t max_columns, bool limit_text) {
  std::vector<SheetRow> rows;
  std::size_t stored_cells = 0;
  std::size_t stored_bytes = 0;
  size_t pos = 0;
  while (true) {
    size_t start = xml.find("<row", pos);
    if (start == npos) break;
    size_t gt = xml.find('>', start);
    if (gt == npos) break;
    std::string_view tag = xml.substr(start, gt - start);
    pos = gt + 1;
    if (!(tag.starts_with("<row ") || tag == "<row") || tag.ends_with('/')) continue;
    size_t close = xml.find("</row>", gt + 1);
    if (close == npos) return fail("Excel 工作表列格式不完整");

    SheetRow row;
    row.number = static_cast<std::uint32_t>(rows.size() + 1);
    if (auto r = xml_attribute(tag, "r"))
      if (auto parsed = parse_int<std::uint32_t>(*r)) row.number = *parsed;
    if (rows.size() >= max_rows) return fail("Excel 列數超過匯入上限，請拆分檔案");

    std::string_view body = xml.substr(gt + 1, close - gt - 1);
    // A row that is not closed before the next one begins would take that row's cells as its own.
    if (holds_row_start(body)) return fail("Excel 工作表列格式不完整");
    std::uint64_t next_column = 0;
    size_t cell_pos = 0;
    size_t tag_end = npos;  // the '>' found last: reused while it lies ahead, so skipped tags cost no rescans
    bool tag_end_known = false;
    while ((cell_pos = body.find("<c", cell_pos)) != npos) {
      if (!tag_end_known || tag_end < cell_pos) {
        tag_end = body.find('>', cell_pos);
        tag_end_known = true;
      }
      if (tag_end == npos) break;
      std::string_view cell_tag = body.substr(cell_pos, tag_end - cell_pos);
      if (!(cell_tag.starts_with("<c ") || cell_tag == "<c")) {
        cell_pos += 2;
        continue;
      }
      std::string_view content;
      if (cell_tag.ends_with('/')) {
        cell_pos = tag_end + 1;
      } else {
        size_t cell_close = body.find("</c>", tag_end + 1);
        if (cell_close == npos) {
          content = body.substr(tag_end + 1);
          cell_pos = body.size();
        } else {
          content = body.substr(tag_end + 1, cell_close - tag_end - 1);
          cell_pos = cell_close + 4;
        }
      }

      auto reference = xml_attribute(cell_tag, "r");
      std::uint64_t column = next_column;
      if (reference)
        if (auto c = column_of(*reference)) column = *c;
      if (column >= max_columns) return fail(fmt::format("第 {} 列超出範本欄位範圍", row.number));

      SheetCell cell;
      cell.type = std::string(xml_attribute(cell_tag, "t").value_or(std::string_view()));
      cell.value = cell_value(cell.type, content, shared);
      if (limit_text && cell.value.size() > kSheetTextLimit)
        return fail(fmt::format("第 {} 列有過長的欄位", row.number));
      cell.formula = has_formula(content);

      if (column >= row.cells.size()) {
        stored_cells += column + 1 - row.cells.size();
        if (stored_cells > kSheetMaxCells) return fail(kXlsxTooLarge);
        row.cells.resize(column + 1);
      }
      stored_bytes += cell.value.size() + cell.type.size();
      if (stored_bytes > kSheetMaxTextBytes) return fail(kXlsxTooLarge);
      row.cells[column] = std::move(cell);
      next_column = column + 1;
    }
    rows.push_back(std::move(row));
    pos = close + 6;
  }
  return rows;
}

}  // namespace vorn::core
