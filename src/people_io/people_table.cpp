/*
 * Turns the CSV text of a people import into checked rows, or into one message for the first error
 * met. parse_people_table splits the text, maps the header cells to columns and converts each
 * record without the database; four passes over all rows then compare them with stored data. The
 * order of the passes matters: fill_positions sets user_no, and check_pins needs it to tell a
 * person's own PIN from someone else's. Row numbers in messages count the records after the header
 * from 1.
 */
#include "people_io/people_table.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <cmath>
#include <map>
#include <unordered_map>

#include <fmt/format.h>

#include "access/lift_cars.h"
#include "core/parse.h"
#include "core/person_checks.h"
#include "core/text.h"
#include "people_io/import_lookups.h"
#include "people_io/stored_people.h"

namespace vorn::people_io {

namespace {

constexpr std::string_view kBom = "\xEF\xBB\xBF";

// Splits text into records, handing each to sink until it answers false. Gives true when the text ended inside
// quotes. The last cell and record are closed at the end when they hold anything.
template <typename Sink>
bool split_csv(std::string_view text, Sink&& sink) {
  while (text.starts_with(kBom)) text.remove_prefix(kBom.size());
  CsvRecord record;
  std::string cell;
  bool quoted = false;
  // Closes the pending cell and record and hands the record over. The clear calls after each move
  // put the moved-from objects back into a known empty state for the next record.
  auto end_record = [&] {
    record.push_back(std::move(cell));
    cell.clear();
    const bool go_on = sink(std::move(record));
    record.clear();
    return go_on;
  };
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (quoted) {
      if (c == '"') {
        // Inside quotes a doubled quote stands for one, so "a""b" reads as a"b. Commas and line
        // breaks there are plain text.
        if (i + 1 < text.size() && text[i + 1] == '"') {
          cell += '"';
          ++i;
        } else {
          quoted = false;
        }
      } else {
        cell += c;
      }
      continue;
    }
    if (c == ',') {
      record.push_back(std::move(cell));
      cell.clear();
    } else if (c == '\n' || c == '\r') {
      // CR LF counts as one line break; a lone CR or a lone LF also ends the record.
      if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
      // The sink wants no more. The result is false although the rest has not been looked at, so a
      // caller that stops early learns nothing about its quotes.
      if (!end_record()) return false;
    } else if (c == '"' && cell.empty()) {
      // A quote opens only at the start of a cell; later in an unquoted cell it is ordinary text.
      // Text after the closing quote is appended, so "ab"c reads as abc.
      quoted = true;
    } else {
      cell += c;
    }
  }
  if (quoted) {
    // The unfinished record is still handed over, which lets first_csv_record return a header
    // whose quote never closes. The sink's answer no longer matters here.
    if (!cell.empty() || !record.empty()) {
      record.push_back(std::move(cell));
      sink(std::move(record));
    }
    return true;
  }
  // A text ending in a line break has nothing pending and gives no extra record, while "a," still
  // gives two cells, the second empty.
  if (!cell.empty() || !record.empty()) end_record();
  return false;
}

bool blank_record(const CsvRecord& r) {
  for (const std::string& c : r)
    if (!core::trim_unicode_space(c).empty()) return false;
  return true;
}

}  // namespace

Result<std::vector<CsvRecord>> parse_csv_records(std::string_view text) {
  std::vector<CsvRecord> records;
  // Blank records wait here until a record with data follows, so a text ending in millions of empty lines
  // holds no more than the limit in memory.
  std::vector<CsvRecord> blanks;
  // Counts every waiting blank record, including those that were not stored.
  std::size_t blank_count = 0;
  bool too_many = false;
  const bool open_quote = split_csv(text, [&](CsvRecord&& r) {
    if (blank_record(r)) {
      // Beyond the limit blanks are only counted. Nothing is lost, because a record with data
      // after them would exceed the limit anyway and end the import.
      if (records.size() + blank_count < kMaxImportRecords) blanks.push_back(std::move(r));
      ++blank_count;
      return true;
    }
    // The header and the blank records between data count towards the limit as well.
    if (records.size() + blank_count + 1 > kMaxImportRecords) {
      too_many = true;
      return false;
    }
    // Blank records between data are put back so that record indexes, and with them the row
    // numbers in messages, stay in step with the text. Blanks after the last data record are
    // dropped.
    for (CsvRecord& b : blanks) records.push_back(std::move(b));
    blanks.clear();
    blank_count = 0;
    records.push_back(std::move(r));
    return true;
  });
  if (open_quote) return fail("CSV 引號未成對，請修正檔案後再匯入");
  if (too_many) {
    // The rest of the text still decides whether its quotes pair up.
    if (split_csv(text, [](CsvRecord&&) { return true; })) return fail("CSV 引號未成對，請修正檔案後再匯入");
    return fail("單次最多匯入 50,000 位人員");
  }
  return records;
}

CsvRecord first_csv_record(std::string_view text) {
  CsvRecord first;
  // Stopping at the first record avoids splitting the rest. An empty text leaves the result empty.
  split_csv(text, [&](CsvRecord&& r) {
    first = std::move(r);
    return false;
  });
  return first;
}

// Gives the form in which header cells are compared. Names to be matched against it must therefore
// be written in lower case.
std::string normalize_header_cell(std::string_view cell) {
  std::string_view t = core::trim_unicode_space(cell);
  while (t.starts_with(kBom)) t.remove_prefix(kBom.size());
  return core::to_lower_ascii(t);
}

// Looks for the prefix anywhere in a cell, so a policy_ column that the table below does not know
// counts too.
bool header_has_policy_columns(std::string_view text) {
  for (const std::string& cell : first_csv_record(text))
    if (normalize_header_cell(cell).find("policy_") != std::string::npos) return true;
  return false;
}

namespace {

// Proleptic Gregorian YYYY-MM-DD; years beyond four digits carry their sign, as the date library writes them.
std::string format_date(const std::chrono::year_month_day& d) {
  const int y = static_cast<int>(d.year());
  const unsigned m = static_cast<unsigned>(d.month()), day = static_cast<unsigned>(d.day());
  if (y < 0) return fmt::format("-{:04}-{:02}-{:02}", -y, m, day);
  if (y > 9999) return fmt::format("+{}-{:02}-{:02}", y, m, day);
  return fmt::format("{:04}-{:02}-{:02}", y, m, day);
}

std::optional<double> decimal_number(std::string_view t) {
  // from_chars takes a leading minus but no plus, so a single plus is removed first. "+-5" keeps
  // its plus and is refused.
  if (t.starts_with('+') && t.size() > 1 && t[1] != '-' && t[1] != '+') t.remove_prefix(1);
  double x = 0;
  auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), x);
  // The whole text must be used up. Otherwise "2026-01-05" would pass as the number 2026 and never
  // reach the date branch of normalize_import_date.
  if (ec != std::errc() || end != t.data() + t.size()) return std::nullopt;
  return x;
}

std::optional<std::chrono::year_month_day> calendar_date(std::int64_t y, std::uint64_t m, std::uint64_t d) {
  // Bounds the values before they are narrowed to the calendar types; ok() below then refuses
  // month 0, day 0 and dates such as 30 February.
  if (y < -32767 || y > 32767 || m > 12 || d > 31) return std::nullopt;
  const std::chrono::year_month_day date{std::chrono::year(static_cast<int>(y)),
                                         std::chrono::month(static_cast<unsigned>(m)),
                                         std::chrono::day(static_cast<unsigned>(d))};
  if (!date.ok()) return std::nullopt;
  return date;
}

}  // namespace

// Accepts a spreadsheet day number or a year, month and day joined by dashes or slashes. The
// number is tried first, and a text that is a number is never read as a written date.
std::optional<std::string> normalize_import_date(std::string_view text) {
  const std::string_view t = core::trim_unicode_space(text);
  if (auto x = decimal_number(t)) {
    // Written as a negation so that "nan", which from_chars can read, fails as well. A compact
    // date such as 20260105 is also a number outside the range and is refused.
    if (!(*x >= 10000 && *x < 80000)) return std::nullopt;
    using namespace std::chrono;
    // Day numbers count from 1899-12-30, so 45292 is 2024-01-01. Rounding down drops a time of
    // day: 45292.75 is the same date.
    const sys_days serial = sys_days(year(1899) / December / 30) + days(static_cast<int>(std::floor(*x)));
    return format_date(year_month_day(serial));
  }
  // A time after the first space is cut off; without a space, find gives npos and the whole text
  // is kept. "2026/1/5 08:30" ends as 2026-01-05.
  std::string date(t.substr(0, t.find(' ')));
  std::ranges::replace(date, '/', '-');
  const auto parts = core::split(date, '-');
  if (parts.size() != 3) return std::nullopt;
  auto y = core::parse_int<std::int32_t>(parts[0]);
  auto m = core::parse_int<std::uint32_t>(parts[1]);
  auto d = core::parse_int<std::uint32_t>(parts[2]);
  if (!y || !m || !d) return std::nullopt;
  auto ymd = calendar_date(*y, *m, *d);
  if (!ymd) return std::nullopt;
  return format_date(*ymd);
}

bool text_given(const std::optional<std::string>& text) {
  return text && !core::trim_unicode_space(*text).empty();
}

namespace {

// The canonical columns, in the order of their accepted names below.
enum Key : std::size_t {
  k_name, k_user_no, k_emp_id, k_alias, k_card, k_pin, k_gender, k_birthday, k_national_id, k_phone, k_email,
  k_address, k_car_no, k_department, k_position, k_employment_start, k_employment_end, k_employment_status, k_phone2,
  k_lift, k_department1, k_department2, k_attendance_group, k_time_zone, k_door_group, k_access_level, k_access_mode,
  k_valid_from, k_valid_to, k_expiry_enabled, k_department1_name, k_department2_name, k_attendance_group_name,
  k_policy_mode, k_policy_group, k_policy_zone, k_policy_patrol, k_policy_fp_only, k_policy_card_only, k_policy_apb,
  k_policy_expire, k_policy_expire_enable, kKeyCount,
};

struct KeyNames {
  Key key;
  std::array<std::string_view, 4> names;  // unused entries empty
};

// Names are written in lower case because header cells are normalized before the lookup. A name
// should stand under one key only, since find_columns keeps the first entry for it.
constexpr KeyNames kHeaderNames[] = {
    {k_name, {"name", "姓名"}},
    {k_user_no, {"user_no", "用戶位置", "位置編號"}},
    {k_emp_id, {"emp_id", "employee_id", "工號", "編號"}},
    {k_alias, {"alias", "別名"}},
    {k_card, {"card", "card_no", "card_number", "卡號"}},
    {k_pin, {"pin", "password", "開門密碼", "密碼"}},
    {k_gender, {"gender", "性別"}},
    {k_birthday, {"birthday", "生日"}},
    {k_national_id, {"national_id", "身分證", "身分證字號"}},
    {k_phone, {"phone", "手機", "電話"}},
    {k_email, {"email"}},
    {k_address, {"address", "地址"}},
    {k_car_no, {"car_no", "車號"}},
    {k_department, {"department", "部門", "戶別", "房號"}},
    {k_position, {"position", "職稱", "職務", "身分"}},
    {k_employment_start, {"employment_start", "到職日", "入住日"}},
    {k_employment_end, {"employment_end", "離職日", "遷出日", "退房日"}},
    {k_employment_status, {"employment_status", "任職狀態", "居住狀態", "住宿狀態"}},
    {k_phone2, {"phone2", "電話2", "聯絡電話2"}},
    {k_lift, {"樓層", "電梯樓層", "lift", "lift_floors"}},
    {k_department1, {"department1"}},
    {k_department2, {"department2"}},
    {k_attendance_group, {"attendance_group"}},
    {k_time_zone, {"time_zone"}},
    {k_door_group, {"door_group"}},
    {k_access_level, {"access_level"}},
    {k_access_mode, {"access_mode"}},
    {k_valid_from, {"valid_from"}},
    {k_valid_to, {"valid_to"}},
    {k_expiry_enabled, {"expiry_enabled"}},
    {k_department1_name, {"department1_name"}},
    {k_department2_name, {"department2_name"}},
    {k_attendance_group_name, {"attendance_group_name"}},
    {k_policy_mode, {"policy_mode"}},
    {k_policy_group, {"policy_group"}},
    {k_policy_zone, {"policy_zone"}},
    {k_policy_patrol, {"policy_patrol"}},
    {k_policy_fp_only, {"policy_fp_only"}},
    {k_policy_card_only, {"policy_card_only"}},
    {k_policy_apb, {"policy_apb"}},
    {k_policy_expire, {"policy_expire"}},
    {k_policy_expire_enable, {"policy_expire_enable"}},
};

// The card column has a fifth name, kept apart so the table above stays four wide.
constexpr std::string_view kCardFifthName = "卡片號碼";

// The column of each ClearedField, in the enum's order.
constexpr Key kClearedColumns[kClearedFieldCount] = {
    k_emp_id, k_alias, k_card, k_pin, k_department, k_position, k_employment_start, k_employment_end, k_gender,
    k_birthday, k_national_id, k_phone, k_email, k_address, k_car_no, k_phone2, k_lift,
};

using Columns = std::array<std::optional<std::size_t>, kKeyCount>;

// Maps each canonical column to its index in the header. Unknown headers are skipped without an
// error, and a missing column stays empty; only the name column is required, which
// parse_people_table checks.
Columns find_columns(const CsvRecord& header) {
  std::unordered_map<std::string_view, Key> by_name;
  for (const KeyNames& k : kHeaderNames)
    for (std::string_view n : k.names)
      if (!n.empty()) by_name.emplace(n, k.key);
  by_name.emplace(kCardFifthName, k_card);
  Columns columns;
  for (std::size_t i = 0; i < header.size(); ++i) {
    auto it = by_name.find(normalize_header_cell(header[i]));
    // The first matching header wins. With 姓名, 工號, 編號 the name is column 0 and the employee number
    // column 1, while column 2 is not read.
    if (it != by_name.end() && !columns[it->second]) columns[it->second] = i;
  }
  return columns;
}

// Typed access to one record through the column map. It holds references, and cell() returns views
// into the record, so both arguments must outlive the reader and values that are kept need
// copying.
class RecordReader {
 public:
  RecordReader(const Columns& columns, const CsvRecord& record) : columns_(columns), record_(record) {}
  bool present(Key k) const { return columns_[k].has_value(); }
  // The trimmed cell; "" for a missing column or a short record.
  std::string_view cell(Key k) const {
    const auto& c = columns_[k];
    if (!c || *c >= record_.size()) return {};
    return core::trim_unicode_space(record_[*c]);
  }
  std::optional<std::string> text(Key k) const {
    std::string_view t = cell(k);
    if (t.empty()) return std::nullopt;
    return std::string(t);
  }
  // Gives no value both for an empty cell and for text that is not a whole number, so a caller
  // that must tell them apart has to look at cell() too.
  std::optional<std::int64_t> number(Key k) const {
    auto n = core::parse_int<std::int64_t>(cell(k));
    if (!n) return std::nullopt;
    return *n;
  }
  std::optional<bool> flag(Key k) const {
    std::string_view t = cell(k);
    if (t.empty()) return std::nullopt;
    // Any text other than "0" counts as true.
    return t != "0";
  }

 private:
  const Columns& columns_;
  const CsvRecord& record_;
};

std::string row_error(std::size_t row, std::string_view text) { return fmt::format("第 {} 列：{}", row, text); }

bool ascii_digits(std::string_view t) {
  return !t.empty() && std::ranges::all_of(t, [](char c) { return c >= '0' && c <= '9'; });
}

// Reads high:low or one 32-bit number. No value means unreadable text, which is different from a
// card number of 0.
std::optional<ImportCard> read_card(std::string_view t) {
  std::uint32_t tag = 0;
  if (auto colon = t.find(':'); colon != std::string_view::npos) {
    auto high = core::parse_int<std::uint16_t>(core::trim_unicode_space(t.substr(0, colon)));
    auto low = core::parse_int<std::uint16_t>(core::trim_unicode_space(t.substr(colon + 1)));
    if (!high || !low) return std::nullopt;
    // Each half was parsed as 16 bits, so the sum fits 32 bits: 39700:12479 gives 39700 * 65536 +
    // 12479 = 2601791679.
    tag = static_cast<std::uint32_t>(*high) * 65536u + *low;
  } else {
    auto n = core::parse_int<std::uint32_t>(t);
    if (!n) return std::nullopt;
    tag = *n;
  }
  // Zero is valid input and gives a default ImportCard, so the row still counts as having its card
  // cell filled.
  if (tag == 0) return ImportCard{};
  // The low half is padded to five digits, so 65543 becomes 1:00007 and both input forms end in
  // the same text.
  return ImportCard{tag, fmt::format("{}:{:05}", tag >> 16, tag & 0xFFFF)};
}

// Accepts the words of all three scenarios, whichever one the site uses, and maps them to the
// three stored values. The comparison is exact.
std::optional<std::string> employment_status_of(std::string_view t) {
  static constexpr std::string_view kActive[] = {"在職", "居住中", "住宿中", "active"};
  static constexpr std::string_view kLeaving[] = {"待離職", "待遷出", "待退房", "leave_pending"};
  static constexpr std::string_view kLeft[] = {"已離職", "離職", "已遷出", "遷出", "已退房", "退房", "inactive"};
  if (std::ranges::find(kActive, t) != std::end(kActive)) return "active";
  if (std::ranges::find(kLeaving, t) != std::end(kLeaving)) return "leave_pending";
  if (std::ranges::find(kLeft, t) != std::end(kLeft)) return "inactive";
  return std::nullopt;
}

std::optional<ImportExpiry> policy_expiry_date(std::string_view t) {
  const auto parts = core::split(t, '-');
  // Stricter than normalize_import_date: dashes only, no day numbers and no signs, since the parts
  // must consist of digits.
  if (parts.size() != 3 || !ascii_digits(parts[0]) || !ascii_digits(parts[1]) || !ascii_digits(parts[2]) ||
      parts[1].size() > 2 || parts[2].size() > 2)
    return std::nullopt;
  auto y = core::parse_int<std::int64_t>(parts[0]);
  auto m = core::parse_int<std::uint32_t>(parts[1]);
  auto d = core::parse_int<std::uint32_t>(parts[2]);
  if (!y || !m || !d || *y < 2000 || *y > 2255 || !calendar_date(*y, *m, *d)) return std::nullopt;
  // The year is kept as an offset from 2000 in one byte, hence the limit of 2255. 2026-01-05
  // becomes 26, 1, 5.
  return ImportExpiry{static_cast<std::uint8_t>(*y - 2000), static_cast<std::uint8_t>(*m), static_cast<std::uint8_t>(*d)};
}

Result<std::optional<ImportPolicy>> read_policy(const RecordReader& r, std::size_t row) {
  // The mode cell decides whether the row carries a policy at all. When it is empty, the other
  // policy columns are not even checked.
  if (r.cell(k_policy_mode).empty()) return std::optional<ImportPolicy>();
  ImportPolicy p;
  const std::string_view expire = r.cell(k_policy_expire);
  // Three cases: "none" sets an empty expiry and switches it off, a date takes its switch from the
  // column beside it, and an empty cell leaves both unset.
  if (expire == "none") {
    p.expire = ImportExpiry{};
    p.expire_enable = false;
  } else if (!expire.empty()) {
    p.expire = policy_expiry_date(expire);
    if (!p.expire) return fail(row_error(row, "到期日須為 2000 到 2255 年的 YYYY-MM-DD"));
    p.expire_enable = r.flag(k_policy_expire_enable);
  }
  // A missing number fails like one out of range, so mode, zone and group are required once a mode
  // is given. The bounds also make the casts to 8 bits below lossless.
  auto in_range = [&](Key k, std::int64_t high, std::string_view label) -> Result<std::int64_t> {
    auto n = r.number(k);
    if (!n || *n < 0 || *n > high) return fail(row_error(row, std::string(label) + "無效"));
    return *n;
  };
  p.mode = static_cast<std::uint8_t>(TRY(in_range(k_policy_mode, 3, "管制模式")));
  p.zone = static_cast<std::uint8_t>(TRY(in_range(k_policy_zone, 63, "時段")));
  p.group = TRY(in_range(k_policy_group, std::numeric_limits<std::int64_t>::max(), "門組"));
  p.patrol = r.flag(k_policy_patrol);
  p.fp_only = r.flag(k_policy_fp_only);
  p.card_only = r.flag(k_policy_card_only);
  p.apb = r.flag(k_policy_apb);
  return std::optional<ImportPolicy>(std::move(p));
}

// The code point starting at i and its length in bytes; a broken sequence reads as one byte.
std::pair<char32_t, std::size_t> code_point_at(std::string_view t, std::size_t i) {
  const auto b = static_cast<unsigned char>(t[i]);
  // The high bits of the lead byte give the length: 0xE3 is 1110 0011 and starts a sequence of 3
  // bytes.
  const std::size_t len = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 1;
  // A stray or cut-off sequence counts as one byte, so the caller's loop moves on and never reads
  // past the end.
  if (len == 1 || i + len > t.size()) return {b, 1};
  // The mask keeps the payload bits of the lead byte. For E3 80 80 it leaves 3, and the loop below
  // builds 0x3000, the full-width space.
  char32_t c = b & (0x7F >> len);
  for (std::size_t k = 1; k < len; ++k) c = (c << 6) | (static_cast<unsigned char>(t[i + k]) & 0x3F);
  return {c, len};
}

std::optional<std::string> lift_pieces(std::string_view t) {
  // White space and the ASCII and full-width list separators all split.
  static constexpr std::string_view kSeparators[] = {",", ";", "、", "，", "；"};
  std::string joined, piece;
  // Does nothing while the piece is empty, so runs of separators leave no gaps: "3、 5；；7" gives
  // "3,5,7".
  auto flush = [&] {
    if (piece.empty()) return;
    if (!joined.empty()) joined += ',';
    joined += piece;
    piece.clear();
  };
  for (std::size_t i = 0; i < t.size();) {
    auto [c, len] = code_point_at(t, i);
    // Compares the whole character, because the full-width separators are several bytes long and a
    // single byte would not identify them.
    const std::string_view ch = t.substr(i, len);
    if (core::is_white_space(c) || std::ranges::find(kSeparators, ch) != std::end(kSeparators)) flush();
    else piece += ch;
    i += len;
  }
  flush();
  // A text made of separators alone counts as no floors given.
  if (joined.empty()) return std::nullopt;
  return joined;
}

// Converts one record using nothing but its own cells; an entirely blank one gives no row and no
// error. The first bad cell ends the import with its row number.
Result<std::optional<PeopleImportRow>> read_row(const Columns& columns, const CsvRecord& record, std::size_t row) {
  if (blank_record(record)) return std::optional<PeopleImportRow>();
  const RecordReader r(columns, record);
  PeopleImportRow out;
  out.row = row;
  if (std::string_view t = r.cell(k_user_no); !t.empty()) {
    auto n = core::parse_int<std::uint32_t>(t);
    if (!n || *n < 1 || *n > 65535) return fail(row_error(row, "用戶位置必須是 1 到 65535 的整數"));
    out.user_no = *n;
  }
  if (r.cell(k_name).empty()) {
    for (std::size_t i = 0; i < record.size(); ++i) {
      // Without a name the position may be the only filled cell; anything else, even under an
      // unknown header, is an error. As blank records were sorted out above, a slot_only row
      // always has its user_no.
      if (columns[k_user_no] == i) continue;
      if (!core::trim_unicode_space(record[i]).empty()) return fail(row_error(row, "姓名不可空白"));
    }
    out.slot_only = true;
    return std::optional(std::move(out));
  }
  out.name = r.cell(k_name);
  out.emp_id = r.cell(k_emp_id);
  out.alias = r.cell(k_alias);
  // Marks columns that are in the file but empty in this row, so that later code can tell an
  // emptied field from one the file does not have. A record too short to reach the column counts
  // as empty. The index doubles as the ClearedField value, which ties kClearedColumns to the
  // enum's order.
  for (std::size_t f = 0; f < kClearedFieldCount; ++f)
    if (r.present(kClearedColumns[f]) && r.cell(kClearedColumns[f]).empty())
      out.set_cleared(static_cast<ClearedField>(f));
  if (core::utf8_char_count(out.name) > 80 || core::utf8_char_count(out.emp_id) > 80 ||
      core::utf8_char_count(out.alias) > 80)
    return fail(row_error(row, "姓名、工號與別名最多 80 字"));
  if (std::string_view t = r.cell(k_card); !t.empty()) {
    out.card = read_card(t);
    if (!out.card) return fail(row_error(row, "卡號格式須為高:低或 32 位整數"));
  }
  if (std::string_view t = r.cell(k_pin); !t.empty()) {
    // The digit test refuses signs such as "+12". The empty failure only selects the error path,
    // where the next line supplies the message.
    auto n = ascii_digits(t) ? core::parse_int<std::uint16_t>(t) : fail("");
    if (!n) return fail(row_error(row, "開門密碼須為 0 到 65535 的數字"));
    out.pin = *n;
  }
  if (std::string_view t = r.cell(k_gender); !t.empty()) {
    if (t == "男" || t == "0") out.gender = 0;
    else if (t == "女" || t == "1") out.gender = 1;
    else return fail(row_error(row, "性別請填 男、女、0 或 1"));
  }
  // A birthday that cannot be read as a date is kept as typed, whereas the employment dates below
  // fail the row.
  if (std::string_view t = r.cell(k_birthday); !t.empty()) out.birthday = normalize_import_date(t).value_or(std::string(t));
  out.department = r.text(k_department);
  out.position = r.text(k_position);
  for (auto [key, field, label] : {std::tuple{k_employment_start, &out.employment_start, "到職日"},
                                   std::tuple{k_employment_end, &out.employment_end, "離職日"}}) {
    std::string_view t = r.cell(key);
    if (t.empty()) continue;
    *field = normalize_import_date(t);
    if (!*field) return fail(row_error(row, fmt::format("{}格式須為 YYYY-MM-DD", label)));
  }
  if (std::string_view t = r.cell(k_employment_status); !t.empty()) {
    out.employment_status = employment_status_of(t);
    if (!out.employment_status) return fail(row_error(row, "任職狀態請填 在職、待離職 或 已離職"));
  }
  out.national_id = r.text(k_national_id);
  out.phone = r.text(k_phone);
  out.email = r.text(k_email);
  out.address = r.text(k_address);
  out.car_no = r.text(k_car_no);
  out.department1 = r.number(k_department1);
  out.department2 = r.number(k_department2);
  out.attendance_group = r.number(k_attendance_group);
  out.time_zone = r.number(k_time_zone);
  out.door_group = r.number(k_door_group);
  out.access_level = r.number(k_access_level);
  out.access_mode = r.number(k_access_mode);
  out.valid_from = r.text(k_valid_from);
  out.valid_to = r.text(k_valid_to);
  out.expiry_enabled = r.number(k_expiry_enabled);
  out.department1_name = r.text(k_department1_name);
  out.department2_name = r.text(k_department2_name);
  out.attendance_group_name = r.text(k_attendance_group_name);
  out.phone2 = r.text(k_phone2);
  out.policy = TRY(read_policy(r, row));
  for (const auto& code : {out.department1, out.department2})
    if (code && (*code < 0 || *code > 255)) return fail(row_error(row, "701 部門代碼必須是 0 到 255"));
  // Only the separators are unified here; whether the floors are acceptable is decided later in
  // check_lift_floors.
  if (std::string_view t = r.cell(k_lift); !t.empty()) out.lift_floors = lift_pieces(t);
  return std::optional(std::move(out));
}

// The database passes over the finished rows, each over every row before the next begins.
Result<void> fill_positions(const StoredPeople& people, std::vector<PeopleImportRow>& rows) {
  for (PeopleImportRow& r : rows) {
    // A position written in the file wins, and no lookup is made for it.
    if (r.user_no || r.slot_only) continue;
    if (!r.emp_id.empty()) {
      auto holders = people.with_emp_id(r.emp_id);
      // Several holders end the import instead of falling through to the card, because guessing
      // could update the wrong person.
      if (holders.size() > 1)
        return fail(row_error(r.row, fmt::format("工號 {} 對應到 {} 位人員，無法判斷；請在檔案填用戶位置", r.emp_id,
                                                 holders.size())));
      if (holders.size() == 1) {
        r.user_no = holders.front();
        continue;
      }
    }
    // Reached when the employee number is empty or has no holder. The first holder of the card is
    // taken, and if there is none the row stays without a position.
    if (r.card && r.card->tag != 0) {
      auto holders = people.with_card(r.card->tag);
      if (!holders.empty()) r.user_no = holders.front();
    }
  }
  return {};
}

Result<void> check_pins(core::Db& db, const StoredPeople& people, const std::vector<PeopleImportRow>& rows) {
  std::unordered_map<std::uint16_t, std::size_t> first_row;
  for (const PeopleImportRow& r : rows) {
    // PIN 0 takes part in neither comparison, so several rows may carry it.
    if (!r.pin || *r.pin == 0) continue;
    // emplace keeps the first row with a PIN. If rows 3 and 8 share one, row 8 fails and the
    // message names row 3.
    auto [it, fresh] = first_row.emplace(*r.pin, r.row);
    if (!fresh) return fail(row_error(r.row, fmt::format("密碼和第 {} 列相同；開門密碼不能重複", it->second)));
    // Positions in the file start at 1, so 0 stands for a person without one and does not excuse a
    // holder as the person's own record.
    const std::uint32_t own = r.user_no.value_or(0);
    auto holders = people.with_pin(*r.pin);
    // The index only says whether someone else holds it; the shared check names the holder.
    if (std::ranges::none_of(holders, [&](std::uint32_t u) { return u != own; })) continue;
    // Only rows with a suspected conflict cost this query. If it finds no holder after all, the
    // row passes.
    auto holder = TRY(core::check_pin_unique(db, *r.pin, own));
    if (holder)
      return fail(row_error(r.row, fmt::format("密碼與 #{} {} 相同；開門密碼不能重複", holder->user_no, holder->name)));
  }
  return {};
}

Result<void> check_lift_floors(core::Db& db, std::vector<PeopleImportRow>& rows) {
  std::map<std::string, Result<std::string>, std::less<>> seen;  // one check per distinct text
  for (PeopleImportRow& r : rows) {
    if (!r.lift_floors) continue;
    auto it = seen.find(*r.lift_floors);
    // The result is kept whether it succeeded or failed, so rows sharing a floor text cost one
    // call.
    if (it == seen.end()) it = seen.emplace(*r.lift_floors, access::set_person_lift_floors(db, *r.lift_floors)).first;
    if (!it->second) return fail(row_error(r.row, it->second.error().message));
    // The row takes over the text that the check returned, in place of the one from the file.
    r.lift_floors = *it->second;
  }
  return {};
}

Result<void> check_groups_and_titles(core::Db& db, const std::vector<PeopleImportRow>& rows) {
  // Answers are remembered for each group and each title, so thousands of rows naming the same one
  // need a single query.
  std::unordered_map<std::int64_t, bool> groups;
  std::map<std::string, bool, std::less<>> titles;
  for (const PeopleImportRow& r : rows) {
    if (r.policy) {
      auto it = groups.find(r.policy->group);
      if (it == groups.end()) {
        const bool found =
            TRY(db.query_int("SELECT EXISTS(SELECT 1 FROM access_groups WHERE id=?1)", r.policy->group)).value_or(0);
        it = groups.emplace(r.policy->group, found).first;
      }
      if (!it->second)
        return fail(row_error(r.row, fmt::format("門組 {} 不存在；請先到「門禁 → 通行權限」建立", r.policy->group)));
    }
    if (r.position) {
      auto it = titles.find(*r.position);
      if (it == titles.end())
        it = titles.emplace(*r.position, TRY(find_active_hr_id(db, HrKind::position, *r.position)).has_value()).first;
      if (!it->second)
        return fail(row_error(r.row, fmt::format("職稱「{}」不存在；請先到「人員 → 部門與職務」建立", *r.position)));
    }
  }
  return {};
}

}  // namespace

Result<std::vector<PeopleImportRow>> parse_people_table(core::Db& db, std::string_view text) {
  // Tested before splitting, so an oversized text is not copied into cells first.
  if (text.size() > kMaxImportTextBytes) return fail("匯入資料超過 32 MB，請拆分檔案");
  std::vector<PeopleImportRow> rows;
  {
    // The raw records live only in this block; the rows own copies of their texts, so the cells
    // are freed before the stored people are loaded.
    const std::vector<CsvRecord> records = TRY(parse_csv_records(text));
    // Trailing blank records are already gone, so a header followed by empty lines fails here.
    if (records.size() < 2) return fail("請提供標題列與至少一筆人員資料");
    const Columns columns = find_columns(records.front());
    if (!columns[k_name]) return fail("找不到姓名欄，標題請使用 name 或 姓名");
    rows.reserve(records.size() - 1);
    // The index is passed as the row number, so skipped blank records still count and messages
    // point at the right record.
    for (std::size_t i = 1; i < records.size(); ++i)
      if (auto row = TRY(read_row(columns, records[i], i))) rows.push_back(std::move(*row));
  }
  if (rows.empty()) return fail("請提供標題列與至少一筆人員資料");
  // One reading of the stored people serves both the position and the PIN pass, so the two work
  // from the same data.
  const StoredPeople people = TRY(StoredPeople::read(db));
  TRY(fill_positions(people, rows));
  TRY(check_pins(db, people, rows));
  TRY(check_lift_floors(db, rows));
  TRY(check_groups_and_titles(db, rows));
  return rows;
}

}  // namespace vorn::people_io
