/*
 * Turns an uploaded people file into CSV text for the people import. A workbook, CSV or text file
 * is first read into a table of cells. A workbook or CSV whose first row does not match the
 * configured layout's headers is passed through as quoted CSV; everything else goes to
 * FormatConverter, which picks cells by layout code and writes them under one fixed header. A row
 * of the wrong width or with a non-numeric position fails the whole file, while many smaller
 * problems drop a row or a value and leave a note. The route at the end wraps this in a permission
 * check and a JSON reply.
 */
#include "people_io/import_convert.h"

#include <algorithm>
#include <map>

#include <fmt/format.h>

#include "core/base64.h"
#include "core/big5.h"
#include "core/parse.h"
#include "core/text.h"
#include "core/xlsx.h"
#include "people/caller.h"
#include "people_io/people_format.h"
#include "people_io/people_table.h"
#include "people_io/user_card_export.h"
#include "web/form.h"
#include "web/reply.h"

namespace vorn::people_io {

namespace {

using Table = std::vector<CsvRecord>;

// The order has to match what convert_row writes: 17 values from its array, then the nine from
// policy, 26 columns in total. A column added here needs its value at the same place there.
constexpr std::string_view kCanonicalHeader =
    "user_no,name,emp_id,alias,card,pin,department,car_no,access_level,valid_from,national_id,address,phone,phone2,"
    "birthday,department2_name,attendance_group_name,policy_mode,policy_group,policy_zone,policy_patrol,"
    "policy_fp_only,policy_card_only,policy_apb,policy_expire,policy_expire_enable";
// The size limits of an Excel worksheet, given to the sheet reader; the smaller limit on records
// is applied afterwards by limit_records.
constexpr std::size_t kXlsxMaxRows = 1'048'576, kXlsxMaxColumns = 16'384;

bool blank(std::string_view text) { return core::trim_unicode_space(text).empty(); }
// A row without any cells counts as blank too.
bool blank_row(const CsvRecord& row) { return std::ranges::all_of(row, [](const std::string& c) { return blank(c); }); }

// The table's records pass the same tail and size rules as a CSV upload's.
Result<void> limit_records(Table& table) {
  while (!table.empty() && blank_row(table.back())) table.pop_back();
  // Checked after the blank tail is gone, so empty rows at the end of a sheet do not count, while
  // a header and blank rows in between do.
  if (table.size() > kMaxImportRecords) return fail("單次最多匯入 50,000 位人員");
  return {};
}

// The number after "xl/worksheets/sheet"; none sorts after every numbered sheet.
std::optional<std::uint64_t> sheet_number(std::string_view name) {
  // The caller must pass a name with this prefix and the ending ".xml"; the next line cuts off
  // those four characters unchecked.
  std::string_view digits = name.substr(std::string_view("xl/worksheets/sheet").size());
  digits.remove_suffix(4);
  // Eighteen digits fit in 64 bits. A plain "sheet.xml" leaves no digits and counts as unnumbered.
  if (digits.empty() || digits.size() > 18) return std::nullopt;
  auto n = core::parse_int<std::uint64_t>(digits);
  if (!n) return std::nullopt;
  return *n;
}

Result<Table> read_xlsx_table(std::string_view bytes) {
  auto entries = TRY(core::read_xlsx(bytes, core::is_sheet_part));
  std::vector<std::string> shared;
  // Shared strings are optional: if the part is missing or cannot be read, the list stays empty
  // and the sheet is still read.
  if (auto strings = core::xlsx_entry(entries, "xl/sharedStrings.xml")) {
    if (auto read = core::read_shared_strings(core::strip_xml_prefixes(core::utf8_decode_lossy(*strings))))
      shared = std::move(*read);
  }
  std::vector<core::XlsxEntry*> sheets;
  for (core::XlsxEntry& e : entries)
    if (e.name.starts_with("xl/worksheets/sheet") && e.name.ends_with(".xml")) sheets.push_back(&e);
  if (sheets.empty()) return fail("Excel 檔案裡找不到工作表");
  // Compares numbers, not text, so sheet2 comes before sheet10. The stable sort keeps the
  // archive's order among unnumbered sheets, and only the first sheet of the result is read.
  std::ranges::stable_sort(sheets, [](const core::XlsxEntry* a, const core::XlsxEntry* b) {
    auto na = sheet_number(a->name), nb = sheet_number(b->name);
    if (na && nb) return *na < *nb;
    return na.has_value() && !nb.has_value();
  });
  std::string xml = core::utf8_decode_lossy(sheets.front()->data);
  // Swapping with a temporary releases the unpacked archive before the XML is parsed. The pointers
  // in sheets dangle from here on, which is why the sheet's text is taken out first.
  std::vector<core::XlsxEntry>().swap(entries);
  core::strip_xml_prefixes_in_place(xml);
  auto rows = TRY(core::read_sheet_rows(xml, shared, kXlsxMaxRows, kXlsxMaxColumns, false));
  std::string().swap(xml);
  Table table;
  table.reserve(rows.size());
  // If the first row present is number 3, two blank rows go in before it. The size condition on
  // that filling stops a huge row number from growing the table far beyond the record limit, which
  // limit_records then enforces.
  for (core::SheetRow& row : rows) {
    // Rows the sheet leaves out are blank rows: they keep the numbers of the rows after them.
    while (table.size() + 1 < row.number && table.size() <= kMaxImportRecords) table.emplace_back(1);
    CsvRecord& record = table.emplace_back();
    record.reserve(row.cells.size());
    for (core::SheetCell& c : row.cells) record.push_back(std::move(c.value));
    // Gives a row without cells one empty cell, the same shape as the filled-in blank rows.
    if (record.empty()) record.emplace_back();
    std::vector<core::SheetCell>().swap(row.cells);
  }
  TRY(limit_records(table));
  // A sheet writes no cell for an empty value, so a row whose last columns are empty comes out short: every row
  // is as wide as the widest one, as the same table saved as CSV would be.
  std::size_t width = 0;
  for (const CsvRecord& r : table) width = std::max(width, r.size());
  // If the widest row has 26 cells, a row that came out with 22 gets four empty ones, so it passes
  // the column count check in convert_row.
  for (CsvRecord& r : table) r.resize(width);
  return table;
}

// Cuts one fixed-width line: every data code's width in characters (the header line's widths on a header line),
// one separator blank after each cell, the last code taking the rest.
CsvRecord cut_fixed_width(std::string_view line, const std::vector<char>& codes, bool header_line) {
  // Yields one cell per code, even for a short line, whose missing cells come out empty. With
  // widths 5 and 8 before a last code, "00012", a blank, "Ann" padded to 8, a blank and "X" give
  // "00012", the padded name and "X".
  CsvRecord cells;
  std::size_t pos = 0;
  for (std::size_t i = 0; i < codes.size(); ++i) {
    // The result is used unchecked, so codes may hold only letters that column_by_code knows.
    const UserCardColumn* column = column_by_code(codes[i]);
    const std::size_t width = header_line ? column->header_width : column->width;
    const std::size_t start = pos;
    if (i + 1 == codes.size()) {
      pos = line.size();
    } else {
      // Steps by code point, not by byte, so a Chinese name is not cut in the middle of a
      // character.
      for (std::size_t n = 0; n < width && pos < line.size(); ++n) platform::next_code_point(line, pos);
    }
    cells.emplace_back(line.substr(std::min(start, line.size()), pos - std::min(start, line.size())));
    if (pos < line.size()) platform::next_code_point(line, pos);
  }
  return cells;
}

Table read_txt_table(std::string_view bytes, const Format& format) {
  const std::string text = core::decode_text(bytes);
  const std::vector<char> codes = format_codes(format);
  const char sep = separator_char(format.separator);
  Table table;
  bool first = true;
  for (std::string_view line : core::split(text, '\n')) {
    if (line.ends_with('\r')) line.remove_suffix(1);
    // Blank lines are dropped, so row numbers in later messages count only lines with content.
    if (blank(line)) continue;
    // With a visible separator the line is simply split; quotes have no special meaning in a text
    // file.
    if (sep != ' ') {
      CsvRecord cells;
      for (std::string_view cell : core::split(line, sep)) cells.emplace_back(cell);
      table.push_back(std::move(cells));
    } else {
      bool header_line = false;
      // A header line has column widths of its own, so it must be recognised before it is cut. Its
      // first word is compared with the first code's header, and only on the first line that is
      // not blank.
      if (first && !codes.empty()) {
        std::string_view word = core::trim_ascii(line);
        word = word.substr(0, word.find(' '));
        header_line = core::iequals_ascii(word, effective_header(format, codes.front()));
      }
      table.push_back(cut_fixed_width(line, codes, header_line));
    }
    first = false;
  }
  return table;
}

// A header cell as the header test compares it: trimmed, one "_<" and one ">_" taken off, trimmed, lower case.
std::string header_key(std::string_view text) {
  text = core::trim_unicode_space(text);
  if (text.starts_with("_<")) text.remove_prefix(2);
  if (text.ends_with(">_")) text.remove_suffix(2);
  return core::to_lower_ascii(core::trim_unicode_space(text));
}

// guarded: the table is a CSV file, whose cells may carry the export's formula guard.
bool is_header_row(const CsvRecord& first, const std::vector<char>& codes, const Format& format, bool guarded) {
  std::size_t matches = 0, filled = 0;
  for (std::size_t i = 0; i < first.size(); ++i) {
    if (blank(first[i])) continue;
    ++filled;
    const std::string_view text = guarded ? unguard_csv_cell(first[i]) : std::string_view(first[i]);
    // Compared place by place: the right headers in a different order do not match.
    if (i < codes.size() && header_key(text) == header_key(effective_header(format, codes[i]))) ++matches;
  }
  // At least half of the codes or of the filled cells, whichever is fewer, must match. With 10
  // codes and 4 filled cells two matches are enough; with 3 filled cells it still takes two. The
  // separate minimum of one match matters when the layout has no codes, where the half would be
  // zero.
  return matches >= 1 && 2 * matches >= std::min(codes.size(), std::max<std::size_t>(filled, 1));
}

// Doubles quotes inside the cell, so a"b is written as "a""b". Commas and line breaks need no
// further care inside the outer quotes.
void append_quoted(std::string& out, std::string_view cell) {
  out += '"';
  out += core::replace_all(cell, "\"", "\"\"");
  out += '"';
}

std::string pass_through(const Table& table) {
  std::string out;
  for (std::size_t r = 0; r < table.size(); ++r) {
    if (r) out += "\r\n";
    for (std::size_t i = 0; i < table[r].size(); ++i) {
      if (i) out += ',';
      append_quoted(out, table[r][i]);
    }
  }
  return out;
}

// True for empty text as well as for "0" and "00000:00000"; "00000:00001" is a real card.
bool only_zeros_and_colons(std::string_view text) {
  return text.find_first_not_of("0:") == std::string_view::npos;
}

// An unsigned 32-bit decimal number, an optional leading "+", digits only.
std::optional<std::uint32_t> position_number(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
  std::uint64_t n = 0;
  for (char c : text) {
    // The limit is checked after every digit, so n stays far below the 64-bit range however long
    // the text is. 4294967295 passes and 4294967296 does not.
    n = n * 10 + static_cast<unsigned>(c - '0');
    if (n > 0xFFFFFFFFu) return std::nullopt;
  }
  return static_cast<std::uint32_t>(n);
}

// Holds the state of one conversion: convert_row fills the counters and notes while run walks the
// table, and run reports them at the end. They are not reset and the notes are moved out, so an
// object serves a single run. The database and the format are kept by reference and must outlive
// it.
class FormatConverter {
 public:
  // guarded: the table is a CSV file, whose cells may carry the export's formula guard.
  FormatConverter(core::Db& db, const Format& format, std::vector<char> codes, bool access_right, bool txt,
                  bool guarded)
      : db_(db), format_(format), codes_(std::move(codes)), txt_(txt), guarded_(guarded) {
    // If a code occurs twice, its first column counts. 'M' gets no entry, so cell cannot read such
    // a column.
    for (std::size_t i = 0; i < codes_.size(); ++i)
      if (codes_[i] != 'M' && !index_.contains(codes_[i])) index_[codes_[i]] = i;
    // Access settings are taken only when all three columns are in the layout; a partial set is
    // ignored without a note.
    const bool policy_columns = has('W') && has('F') && has('G');
    policy_ = policy_columns && access_right;
    if (policy_columns && !access_right) row_note("你的帳號沒有門禁權限，檔案中的管制模式、門組與時段不匯入。");
    for (std::size_t i = codes_.size(); i-- > 0;) {
      if (codes_[i] == 'M') continue;
      last_code_ = codes_[i];
      break;
    }
  }

  Result<ConvertResult> run(const Table& table, std::size_t first_row) {
    std::string out(kCanonicalHeader);
    std::size_t converted = 0;
    for (std::size_t r = first_row; r < table.size(); ++r) {
      // Numbers rows as if a header stood above them: the first data row is 2 whether first_row is
      // 1 or 0.
      const std::size_t number = r - first_row + 2;
      std::string line = TRY(convert_row(table[r], number));
      if (line.empty()) continue;
      out += "\r\n";
      out += line;
      ++converted;
    }
    // A file that yields nobody is an error, not an empty table, and the message shows how many
    // rows each of the two counters skipped.
    if (converted == 0)
      return fail(fmt::format("檔案沒有可匯入的人員（空位 {} 筆、範圍外 {} 筆）", empty_, out_of_range_));
    ConvertResult result{std::move(out), {}, true};
    // Only for text files, and only if no row that reached the check in convert_row had anything
    // in the last column.
    if (txt_ && last_code_ && last_column_empty_) {
      result.notes.push_back(fmt::format("檔案最後一欄（{} {}）都是空白；701 匯出時最後一欄一定沒有資料，這一欄保留原值、不會被清空",
                                         last_code_, column_by_code(last_code_)->label));
    }
    if (out_of_range_)
      result.notes.push_back(fmt::format("略過範圍 {}～{} 以外的位址 {} 筆", format_.from, format_.to, out_of_range_));
    if (empty_) result.notes.push_back(fmt::format("略過空位 {} 筆（卡號 00000:00000 且姓名空白）", empty_));
    for (std::string& note : row_notes_) result.notes.push_back(std::move(note));
    if (notes_left_out_) result.notes.push_back(fmt::format("還有 {} 則提醒未列出", notes_left_out_));
    return result;
  }

 private:
  bool has(char code) const { return index_.contains(code); }

  std::string_view cell(const CsvRecord& row, char code) const {
    // A code missing from the layout and a row too short for it both read as empty. The returned
    // view points into the row, so it must not outlive it.
    auto it = index_.find(code);
    if (it == index_.end() || it->second >= row.size()) return {};
    return guarded_ ? unguard_csv_cell(row[it->second]) : core::trim_unicode_space(row[it->second]);
  }

  void row_note(std::string note) {
    if (row_notes_.size() < kMaxConvertRowNotes) {
      row_notes_.push_back(std::move(note));
    } else {
      ++notes_left_out_;
    }
  }

  Result<bool> department_exists(std::string_view name) {
    // Lowering ASCII letters matches what NOCASE ignores in the query, so "Sales" and "SALES"
    // share one entry. Missing names are remembered too, which saves a query for every row that
    // repeats one.
    const std::string key = core::to_lower_ascii(name);
    if (auto it = departments_.find(key); it != departments_.end()) return it->second;
    const bool found = TRY(db_.query_int(
                               "SELECT 1 FROM hr_departments WHERE active=1 AND name=?1 COLLATE NOCASE LIMIT 1", name))
                           .has_value();
    departments_[key] = found;
    return found;
  }

  Result<bool> group_exists(std::int64_t id) {
    if (auto it = groups_.find(id); it != groups_.end()) return it->second;
    const bool found = TRY(db_.query_int("SELECT 1 FROM access_groups WHERE id=?1", id)).has_value();
    groups_[id] = found;
    return found;
  }

  // The nine policy values, or nine empty ones with a note when the file's settings cannot be taken.
  Result<std::vector<std::string>> policy(const CsvRecord& row, const std::string& label) {
    // The places follow the policy columns of kCanonicalHeader, from mode at 0 to the expiry
    // switch at 8. An early return leaves all nine empty.
    std::vector<std::string> p(9);
    if (!policy_) return p;
    const std::string_view w = cell(row, 'W');
    // An unreadable group number becomes 0 and is then refused below like a group that does not
    // exist.
    const std::int64_t group = core::parse_int<std::int64_t>(cell(row, 'F')).value_or(0);
    if (w.empty() || w[0] < '0' || w[0] > '3') {
      row_note(fmt::format("{}：管制模式「{}」無法辨識，通行設定不變", label, w));
      return p;
    }
    if (group < 1 || !TRY(group_exists(group))) {
      row_note(fmt::format("{}：門組 {:03} 不存在，通行設定不變", label, group));
      return p;
    }
    // Positions past the end of the text read as not set, so a short mode is accepted: "2GF" gives
    // mode 2 with p[3] and p[4] set and p[5] empty.
    const auto w_at = [&](std::size_t i, char c) { return w.size() > i && w[i] == c; };
    p[0] = std::string(1, w[0]);
    p[1] = std::to_string(group);
    auto zone = core::parse_int<std::int64_t>(cell(row, 'G'));
    // A zone that is unreadable or outside 0 to 255 becomes 0 without a note; it does not reject
    // the other settings.
    p[2] = zone && *zone >= 0 && *zone <= 255 ? std::to_string(*zone) : "0";
    p[3] = w_at(1, 'G') ? "1" : "0";
    p[4] = w_at(2, 'F') ? "1" : "";
    p[5] = w_at(3, 'T') ? "1" : "";
    const std::string_view v = cell(row, 'V');
    p[6] = v == "A" ? "1" : v == "U" ? "0" : "";
    const std::string_view l = cell(row, 'L');
    if (!l.empty()) {
      const bool w_switch = w_at(4, 'D');
      // A Y or N after the eight date digits wins over the switch inside the mode text. With
      // "20251231Y" and no D in the mode the limit is on and a note reports the difference; any
      // other ninth character falls back to the mode text.
      const bool on = l.size() > 8 && (l[8] == 'Y' || l[8] == 'N') ? l[8] == 'Y' : w_switch;
      if (has('W') && l.size() > 8 && on != w_switch)
        row_note(fmt::format("{}：管制模式的「指定期限」和終止日期的 Y／N 不一致，以終止日期為準", label));
      auto date = compact_date_to_iso(l);
      // A date that cannot be read, lies outside the range or starts with 20791231 is written as
      // "none" and leaves the switch empty. Comparing as text works because ISO dates sort in
      // calendar order.
      if (!date || l.starts_with("20791231") || *date < "2000-01-01" || *date > "2255-12-31") {
        p[7] = "none";
      } else {
        p[7] = *date;
        p[8] = on ? "1" : "0";
      }
    }
    return p;
  }

  // The canonical line of a row, or empty when the row is skipped.
  Result<std::string> convert_row(const CsvRecord& row, std::size_t number) {
    if (blank_row(row)) return std::string();
    const std::size_t n = codes_.size();
    // One column more or fewer than the layout is tolerated: with 12 codes, 11 to 13 cells pass.
    // Adding on the left instead of subtracting on the right avoids unsigned wrap-around when the
    // layout is empty.
    if (row.size() + 1 < n || row.size() > n + 1)
      return fail(fmt::format("第 {} 列有 {} 欄，格式設定是 {} 欄；請確認「人員設定 → 匯出入格式」和檔案的排列順序、間隔符號相同",
                              number, row.size(), n));
    const std::string_view card = cell(row, 'B'), name = cell(row, 'C');
    // An empty slot needs both signs, no card and no name. A name without a card is still
    // imported, and a card without a name gets a note further down.
    if (only_zeros_and_colons(card) && name.empty()) {
      ++empty_;
      return std::string();
    }
    std::optional<std::uint32_t> user_no;
    // An empty position is allowed and stays empty in the output; the range check applies only to
    // a number that is given.
    if (const std::string_view a = cell(row, 'A'); !a.empty()) {
      user_no = position_number(a);
      if (!user_no) return fail(fmt::format("第 {} 列：位址「{}」不是數字", number, a));
      if (*user_no < format_.from || *user_no > format_.to) {
        ++out_of_range_;
        return std::string();
      }
    }
    const std::string label =
        user_no ? fmt::format("第 {} 列（#{}）", number, *user_no) : fmt::format("第 {} 列", number);
    // Stands before the name check, so a row dropped for its missing name still shows that the
    // last column holds data.
    if (last_code_ && !cell(row, last_code_).empty()) last_column_empty_ = false;
    if (name.empty()) {
      row_note(fmt::format("{}：有卡號但沒有姓名，這一筆不匯入；要匯入請先在檔案補上姓名", label));
      return std::string();
    }
    const std::string_view pin_cell = cell(row, 'D');
    // A PIN of nothing but zeros counts as none, while leading zeros of any other PIN are kept, so
    // "0012" stays as it is.
    const std::string_view pin = pin_cell.find_first_not_of('0') == std::string_view::npos ? "" : pin_cell;
    std::string_view department = cell(row, 'E');
    // Only the department is dropped; the person is still imported with the rest of the row.
    if (!department.empty() && !TRY(department_exists(department))) {
      row_note(fmt::format("{}：部門「{}」不存在，這一欄不匯入（不會自動新增部門）", label, department));
      department = {};
    }
    const std::vector<std::string> access = TRY(policy(row, label));
    const std::string valid_from = compact_date_to_iso(cell(row, 'K')).value_or("");
    const std::string birthday = compact_date_to_iso(cell(row, 'S')).value_or("");
    const std::string user_text = user_no ? std::to_string(*user_no) : "";
    // Must keep the order of the first 17 columns of kCanonicalHeader. The views refer to the row
    // and to the strings above, which live until the line is built.
    const std::string_view values[] = {
        user_text, name, cell(row, 'H'), cell(row, 'N'), only_zeros_and_colons(card) ? "" : card, pin, department,
        cell(row, 'I'), cell(row, 'J'), valid_from, cell(row, 'O'), cell(row, 'P'), cell(row, 'Q'), cell(row, 'R'),
        birthday, cell(row, 'T'), cell(row, 'U')};
    std::string line;
    for (std::string_view v : values) {
      // Even an empty first value is written as a pair of quotes, so the line is empty only before
      // the first column and no comma is lost when the position is missing.
      if (!line.empty()) line += ',';
      append_quoted(line, v);
    }
    for (const std::string& v : access) {
      line += ',';
      append_quoted(line, v);
    }
    return line;
  }

  core::Db& db_;
  const Format& format_;
  std::vector<char> codes_;
  std::map<char, std::size_t> index_;
  bool txt_ = false, guarded_ = false, policy_ = false;
  char last_code_ = 0;
  // Starts true and is turned off for good by the first value found in the last column.
  bool last_column_empty_ = true;
  std::size_t empty_ = 0, out_of_range_ = 0, notes_left_out_ = 0;
  std::vector<std::string> row_notes_;
  std::map<std::string, bool> departments_;
  std::map<std::int64_t, bool> groups_;
};

}  // namespace

Result<ConvertResult> handle_people_import_convert(core::Db& db, std::string_view name, std::string_view bytes,
                                                   bool access_right) {
  // A workbook or CSV text is read before the layout is loaded: a file that cannot be read costs no database work.
  const std::string lower = core::to_lower_ascii(name);
  // The name's ending alone picks the reader; anything other than .txt or .xlsx is read as CSV.
  const bool txt = lower.ends_with(".txt"), xlsx = lower.ends_with(".xlsx");
  Table table;
  if (xlsx) {
    table = TRY(read_xlsx_table(bytes));
  } else if (!txt) {
    table = TRY(parse_csv_records(core::decode_text(bytes)));
  }
  const Format format = load_people_format(db);
  // A text file has to wait for the layout, because its separator and column widths come from
  // there.
  if (txt) table = read_txt_table(bytes, format);
  if (table.empty()) return fail("檔案沒有資料");

  const std::vector<char> slots = format_slot_codes(format), data = format_codes(format);
  const std::size_t s = slots.size(), d = data.size(), n = table.front().size();
  // Decides by the first row's width whether the file has cells for the skipped slots too. With 12
  // slots and 10 data codes, 12 or 11 cells select the slots and 10 the data codes. With 11 slots
  // and 10 data codes, 10 cells fit the data codes exactly, so those win.
  const bool with_skips = s != d && (n == s || (n + 1 == s && n > d));
  std::vector<char> codes = with_skips ? slots : data;
  // Only the CSV export guards cells; a workbook or a text file holds every cell as the user typed it.
  const bool guarded = !txt && !xlsx;
  const bool header = is_header_row(table.front(), codes, format, guarded);
  // A text file is converted even without a header, since its layout is known from the settings.
  if (!txt && !header) return ConvertResult{pass_through(table), {}, false};
  FormatConverter converter(db, format, std::move(codes), access_right, txt, guarded);
  return converter.run(table, header ? 1 : 0);
}

Result<std::optional<web::HttpReply>> handle_people_import_convert_route(web::RouteCall& call) {
  if (!people::caller_has(call, "people")) return std::optional(web::json_msg_reply("403 Forbidden", false, "需要人員權限"));
  const std::string name = web::form_text(web::parse_form_fields(call.request.query), "name");
  std::string bytes;
  {
    auto decoded = core::base64_decode(call.request.body);
    // Decoding and conversion errors are answered with status 200 and a false result plus the
    // message; only the missing permission gives a 403.
    if (!decoded) return std::optional(web::json_msg_reply("200 OK", false, decoded.error().message));
    bytes.assign(decoded->begin(), decoded->end());
  }
  // Without the access right the import still works, but the converter leaves the access settings
  // out and says so in a note.
  auto result = handle_people_import_convert(call.db, name, bytes, people::caller_has(call, "access"));
  if (!result) return std::optional(web::json_msg_reply("200 OK", false, result.error().message));
  std::string body = "{\"csv\":" + web::json_quoted(result->csv) + ",\"formatted\":" +
                     (result->formatted ? "true" : "false") + ",\"notes\":[";
  for (std::size_t i = 0; i < result->notes.size(); ++i) body += (i ? "," : "") + web::json_quoted(result->notes[i]);
  body += "],\"ok\":true}";
  return std::optional(web::HttpReply{"200 OK", "application/json", std::move(body)});
}

}  // namespace vorn::people_io
