#include "people_io/user_card_export.h"

#include <chrono>

#include <fmt/format.h>

#include "core/big5.h"
#include "core/parse.h"
#include "core/text.h"
#include "core/xlsx_writer.h"
#include "people/caller.h"
#include "people/people_export.h"
#include "people_io/people_format.h"
#include "platform/clock.h"
#include "web/form.h"
#include "web/reply.h"

namespace vorn::people_io {

namespace {

struct UserCardRow {
  std::uint32_t user_no = 0;
  std::int64_t card_tag = 0, pin = 0;
  std::string name, department, emp_id, car_no, valid_from, alias, national_id, address, phone, phone2, birthday,
      department2_name, attendance_group_name;
  std::optional<std::int64_t> group_id, zone, access_level, mode;
  bool patrol = false, fp_card_omit = false, card_fp_omit = false, expire_enable = false, antipassback = false;
  std::int64_t expire_y = 0, expire_m = 0, expire_d = 0;
};

constexpr std::string_view kExportQuery =
    "SELECT u.user_no,u.card_tag,u.name,u.pin,d.name,a.group_id,a.zone,u.emp_id,p.car_no,p.access_level,"
    "p.valid_from,a.mode,a.patrol,a.fp_card_omit,a.card_fp_omit,a.expire_enable,a.antipassback,a.expire_y,"
    "a.expire_m,a.expire_d,u.alias,p.national_id,p.address,p.phone,p.phone2,p.birthday,p.department2_name,"
    "p.attendance_group_name "
    "FROM users u LEFT JOIN user_access a ON a.user_no=u.user_no "
    "LEFT JOIN legacy_user_profiles p ON p.user_no=u.user_no "
    "LEFT JOIN person_identity i ON i.user_no=u.user_no AND i.retired_at IS NULL "
    "LEFT JOIN hr_person_assignments h ON h.person_id=i.id "
    "LEFT JOIN hr_departments d ON d.id=h.department_id "
    "WHERE u.user_no BETWEEN ?1 AND ?2 ORDER BY u.user_no";

UserCardRow read_user_card_row(const core::Stmt& s) {
  UserCardRow r;
  r.user_no = static_cast<std::uint32_t>(s.int64(0));
  r.card_tag = s.int64(1);
  r.name = s.text(2);
  r.pin = s.int64(3);
  r.department = s.text(4);
  r.group_id = s.opt_int64(5);
  r.zone = s.opt_int64(6);
  r.emp_id = s.text(7);
  r.car_no = s.text(8);
  r.access_level = s.opt_int64(9);
  r.valid_from = s.text(10);
  r.mode = s.opt_int64(11);
  r.patrol = s.int64(12) != 0;
  r.fp_card_omit = s.int64(13) != 0;
  r.card_fp_omit = s.int64(14) != 0;
  r.expire_enable = s.int64(15) != 0;
  r.antipassback = s.int64(16) != 0;
  r.expire_y = s.int64(17);
  r.expire_m = s.int64(18);
  r.expire_d = s.int64(19);
  r.alias = s.text(20);
  r.national_id = s.text(21);
  r.address = s.text(22);
  r.phone = s.text(23);
  r.phone2 = s.text(24);
  r.birthday = s.text(25);
  r.department2_name = s.text(26);
  r.attendance_group_name = s.text(27);
  return r;
}

bool real_date(int y, unsigned m, unsigned d) {
  return std::chrono::year_month_day(std::chrono::year(y), std::chrono::month(m), std::chrono::day(d)).ok();
}

// YYYYMMDD of a date written year-month-day with hyphens, else "20000101" (the legacy program's no date).
std::string compact_date(std::string_view text) {
  const auto parts = core::split(text, '-');
  if (parts.size() == 3) {
    auto y = core::parse_int<int>(parts[0]);
    auto m = core::parse_int<unsigned>(parts[1]);
    auto d = core::parse_int<unsigned>(parts[2]);
    if (y && m && d && *y >= 0 && *y <= 9999 && *m <= 12 && *d <= 31 && real_date(*y, *m, *d))
      return fmt::format("{:04}{:02}{:02}", *y, *m, *d);
  }
  return "20000101";
}

std::string cell_of(const UserCardRow& r, char code) {
  switch (code) {
    case 'A': return fmt::format("{:05}", r.user_no);
    case 'B': {
      const auto tag = static_cast<std::uint32_t>(std::max<std::int64_t>(r.card_tag, 0));
      return fmt::format("{:05}:{:05}", tag >> 16, tag & 0xFFFFu);
    }
    case 'C': return r.name;
    case 'D': return fmt::format("{:04}", std::max<std::int64_t>(r.pin, 0));
    case 'E': return r.department;
    // An absent access row or profile counts as 0, written as wide as a stored value.
    case 'F': return fmt::format("{:03}", r.group_id.value_or(0));
    case 'G': return fmt::format("{:02}", r.zone.value_or(0));
    case 'H': return r.emp_id;
    case 'I': return r.car_no;
    case 'J': return fmt::format("{:02}", r.access_level.value_or(0));
    case 'K': return compact_date(r.valid_from);
    case 'L':
      if (r.expire_y || r.expire_m || r.expire_d || r.expire_enable)
        return fmt::format("{:04}{:02}{:02}{}", r.expire_y + 2000, r.expire_m, r.expire_d, r.expire_enable ? 'Y' : 'N');
      return "20791231N";
    case 'N': return r.alias;
    case 'O': return r.national_id;
    case 'P': return r.address;
    case 'Q': return r.phone;
    case 'R': return r.phone2;
    case 'S': return compact_date(r.birthday);
    case 'T': return r.department2_name;
    case 'U': return r.attendance_group_name;
    case 'V': return r.antipassback ? "A" : "U";
    case 'W': {
      std::string w(1, static_cast<char>('0' + std::clamp<std::int64_t>(r.mode.value_or(0), 0, 3)));
      w += r.patrol ? 'G' : 'x';
      w += r.fp_card_omit ? 'F' : 'x';
      w += r.card_fp_omit ? 'T' : 'x';
      w += r.expire_enable ? 'D' : 'x';
      return w;
    }
    default: return {};
  }
}

void append_csv_cell(std::string& out, std::string_view cell) {
  std::string text(csv_cell_needs_guard(cell) ? "'" : "");
  text += cell;
  if (text.find_first_of(",\"\n\r") == std::string::npos) {
    out += text;
    return;
  }
  out += '"';
  out += core::replace_all(text, "\"", "\"\"");
  out += '"';
}

struct TxtCounts {
  std::size_t adjusted = 0, cut = 0, replaced = 0;
};

void append_txt_cell(std::string& out, std::string_view cell, const UserCardColumn& column, bool header, char sep,
                     TxtCounts& counts) {
  std::string text;
  text.reserve(cell.size());
  bool changed = false;
  for (char c : cell) {
    if (c == '\t' || c == '\n' || c == '\r') {
      text += ' ';
      changed = true;
    } else if (c == ',' && sep == ',') {
      text += "，";
      changed = true;
    } else if (c == ';' && sep == ';') {
      text += "；";
      changed = true;
    } else {
      text += c;
    }
  }
  if (changed) ++counts.adjusted;
  const bool address_header = header && column.code == 'P';
  const std::size_t width = address_header ? 40 : header ? column.header_width : column.width;
  std::size_t chars = core::utf8_char_count(text);
  if (sep == ' ' && chars > width) {
    text = core::first_chars(text, width);
    chars = width;
    ++counts.cut;
  }
  if (chars < width) text.append(width - chars, ' ');
  if (address_header) text = "_<" + text + ">_";
  out += text;
}

std::string today() { return core::format_local_date(platform::unix_ms() / 1000); }

}  // namespace

std::optional<std::string> compact_date_to_iso(std::string_view text) {
  text = core::trim_unicode_space(text);
  if (text.size() < 8 || text.starts_with("20000101")) return std::nullopt;
  for (std::size_t i = 0; i < 8; ++i)
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
  const int y = std::stoi(std::string(text.substr(0, 4)));
  const unsigned m = static_cast<unsigned>(std::stoi(std::string(text.substr(4, 2))));
  const unsigned d = static_cast<unsigned>(std::stoi(std::string(text.substr(6, 2))));
  if (!real_date(y, m, d)) return std::nullopt;
  return fmt::format("{:04}-{:02}-{:02}", y, m, d);
}

bool csv_cell_needs_guard(std::string_view cell) {
  std::string_view rest = core::trim_unicode_space(cell);
  while (rest.starts_with('\'')) rest = core::trim_unicode_space(rest.substr(1));
  return !rest.empty() && (rest[0] == '=' || rest[0] == '+' || rest[0] == '-' || rest[0] == '@');
}

std::string_view unguard_csv_cell(std::string_view cell) {
  cell = core::trim_unicode_space(cell);
  // The guard's own test looks past leading apostrophes, so it holds for the cell exactly when it holds for the
  // cell without its first apostrophe: what the export guarded, and only that, loses the apostrophe.
  if (cell.starts_with('\'') && csv_cell_needs_guard(cell)) return core::trim_unicode_space(cell.substr(1));
  return cell;
}

Result<ExportFile> export_user_cards(core::Db& db, std::string_view type, std::uint32_t from, std::uint32_t to) {
  const Format format = load_people_format(db);
  if (from < 1 || to > 65535 || from > to) return fail("匯出範圍要在 1 到 65535 之間，起始不能大於結束");
  if (type != "csv" && type != "xlsx" && type != "txt") return fail("匯出檔案類型無效");
  const std::vector<char> codes = format_codes(format);
  std::vector<const UserCardColumn*> columns;
  for (char c : codes) columns.push_back(column_by_code(c));

  std::vector<std::vector<std::string>> rows;
  auto& header = rows.emplace_back();
  for (char c : codes) header.push_back(effective_header(format, c));
  {
    auto stmt = TRY(db.prepare(kExportQuery));
    TRY(stmt.bind_all(static_cast<std::int64_t>(from), static_cast<std::int64_t>(to)));
    while (TRY(stmt.step())) {
      const UserCardRow r = read_user_card_row(stmt);
      auto& row = rows.emplace_back();
      row.reserve(codes.size());
      for (char c : codes) row.push_back(cell_of(r, c));
    }
  }
  ExportFile file;
  file.count = rows.size() - 1;
  const std::string date = today();
  if (type == "csv") {
    file.name = "people_" + date + ".csv";
    file.mime = "text/csv";
    file.bytes = "\xEF\xBB\xBF";
    for (const auto& row : rows) {
      for (std::size_t i = 0; i < row.size(); ++i) {
        if (i) file.bytes += ',';
        append_csv_cell(file.bytes, row[i]);
      }
      file.bytes += "\r\n";
    }
    return file;
  }
  if (type == "xlsx") {
    file.name = "people_" + date + ".xlsx";
    file.mime = std::string(people::kXlsxMime);
    std::vector<float> widths;
    for (const UserCardColumn* c : columns) widths.push_back(static_cast<float>(std::max<std::size_t>(c->width, 8) + 2));
    file.bytes = core::write_xlsx({core::XlsxSheet{.name = "人員", .rows = std::move(rows), .widths = std::move(widths)}});
    return file;
  }
  file.name = "UserCard_" + date + ".txt";
  file.mime = "text/plain";
  const char sep = separator_char(format.separator);
  TxtCounts counts;
  std::string text;
  for (std::size_t r = 0; r < rows.size(); ++r) {
    for (std::size_t i = 0; i < rows[r].size(); ++i) {
      if (i) text += sep;
      append_txt_cell(text, rows[r][i], *columns[i], r == 0, sep, counts);
    }
    text += "\r\n";
  }
  std::vector<std::string>().swap(rows.front());
  rows.clear();
  if (format.encoding == "utf8") {
    file.bytes = std::move(text);
  } else {
    file.bytes = core::big5_encode_replacing(text, counts.replaced);
  }
  if (counts.adjusted)
    file.notes.push_back(fmt::format("{} 個欄位含有間隔符號或換行，已換成全形符號或空白", counts.adjusted));
  if (counts.cut) file.notes.push_back(fmt::format("{} 個欄位超過固定寬度；空白間隔時已截斷", counts.cut));
  if (counts.replaced)
    file.notes.push_back(
        fmt::format("{} 個字不在 Big5 字集，已換成「?」；需要保留請在格式設定改用 UTF-8", counts.replaced));
  return file;
}

Result<std::optional<web::HttpReply>> handle_people_export(web::RouteCall& call) {
  const web::FormFields f = web::parse_form_fields(call.request.query);
  const std::string type = web::form_text(f, "type");
  if (type == "directory" || !people::caller_has(call, "people")) return people::handle_people_export(call);
  const std::uint32_t from = web::form_u32_or(f, "from", 1), to = web::form_u32_or(f, "to", 65535);
  auto file = export_user_cards(call.db, type, from, to);
  if (!file) return std::optional(web::json_msg_reply("200 OK", false, file.error().message));
  web::audit_call(call, "people_export", fmt::format("{}-{}", from, to), type);
  return std::optional(people::file_json_reply(file->name, file->mime, std::move(file->bytes), file->count, &file->notes));
}

}  // namespace vorn::people_io
