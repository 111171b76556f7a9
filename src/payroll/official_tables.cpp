/*
 * Chooses the stored version of an official table that applies to a payroll month, and splits CSV
 * payloads into a header and records. Both public look-ups of a version share
 * choose_official_table, so a readiness check and a calculation reach the same verdict on the same
 * database state. CSV text passes through CsvReader one record at a time; read_official_csv takes
 * the first non-empty line as the header and holds each later record to its length, and csv_cell
 * then finds cells by header name.
 */
#include "payroll/official_tables.h"

#include <fmt/format.h>

#include "payroll/payroll_month.h"
#include "payroll/payroll_sources.h"
#include "platform/cmdline.h"

namespace vorn::payroll {

namespace {

// One record of CSV text: its fields and the line it starts on, or an empty line.
struct CsvRecord {
  std::vector<std::string> fields;
  std::size_t line = 0;  // where the record starts, counted from 1
  bool empty_line = false;
};

// Walks the text byte by byte, with pos_ at the next unread byte and line_ at its line. It holds
// only a view, so the text must outlive the reader.
class CsvReader {
 public:
  explicit CsvReader(std::string_view text) : text_(text) {}

  // The next record, none at the end of the text, or the error of an unclosed quote.
  Result<std::optional<CsvRecord>> next() {
    if (pos_ >= text_.size()) return std::optional<CsvRecord>();
    CsvRecord record;
    record.line = line_;
    // at_line_end reads text_[pos_] without a bounds check, so it may be called only after pos_
    // was found to be inside the text.
    if (at_line_end()) {
      skip_line_end();
      record.empty_line = true;
      return std::optional<CsvRecord>(std::move(record));
    }
    std::string field;
    bool quoted = false;
    while (pos_ < text_.size()) {
      const char c = text_[pos_];
      if (quoted) {
        if (c == '"') {
          // A doubled quote stands for one quote and leaves the field open: "a""b" within quotes
          // yields a"b. A single one closes the quoted part.
          if (pos_ + 1 < text_.size() && text_[pos_ + 1] == '"') {
            field += '"';
            pos_ += 2;
          } else {
            quoted = false;
            ++pos_;
          }
          continue;
        }
        if (c == '\n') ++line_;
        field += c;
        ++pos_;
        continue;
      }
      // A quote may open in the middle of a field as well: ab"c,d" yields the one field abc,d.
      if (c == '"') {
        quoted = true;
        ++pos_;
      } else if (c == ',') {
        record.fields.push_back(std::move(field));
        // A moved-from string holds an unspecified value, so it is cleared before the next field
        // is built in it.
        field.clear();
        ++pos_;
      } else if (at_line_end()) {
        skip_line_end();
        break;
      } else {
        field += c;
        ++pos_;
      }
    }
    // An unclosed quote swallows the text to its end, so the line where the record began is
    // reported, not the last one.
    if (quoted) return fail(fmt::format("官方表格第 {} 行的引號沒有結束", record.line));
    // The last field has no comma after it and is added here, even when empty: "a," gives two
    // fields.
    record.fields.push_back(std::move(field));
    return std::optional<CsvRecord>(std::move(record));
  }

 private:
  bool at_line_end() const { return text_[pos_] == '\n' || text_[pos_] == '\r'; }
  void skip_line_end() {
    if (text_[pos_] == '\r' && pos_ + 1 < text_.size() && text_[pos_ + 1] == '\n') ++pos_;
    ++pos_;
    ++line_;
  }

  std::string_view text_;
  std::size_t pos_ = 0;
  std::size_t line_ = 1;
};

}  // namespace

std::string_view strip_byte_order_marks(std::string_view text) {
  while (text.starts_with(kByteOrderMark)) text.remove_prefix(kByteOrderMark.size());
  return text;
}

namespace {

// The choice of the version in force and its SHA-256 re-check, hashing the stored bytes where SQLite holds them;
// the payload is copied out only when the caller keeps it.
Result<LoadedOfficialTable> choose_official_table(core::Db& db, std::string_view source_key, std::string_view month,
                                                  bool keep_payload) {
  const MonthDays days = TRY(parse_payroll_month(month));
  // Starting on the first day is allowed, starting later in the month is not: for 2024-03, a
  // reviewed version from 2024-03-01 passes this test and one from 2024-03-15 stops the month.
  const auto split = TRY(db.query_int(
      "SELECT 1 FROM payroll_source_versions WHERE source_key=?1 AND reviewed_by IS NOT NULL AND applicable_from>?2 "
      "AND applicable_from<=?3 LIMIT 1",
      source_key, days.first, days.last));
  if (split)
    return fail(
        fmt::format("官方資料「{}」於 {} 月中有新版本；本版不會套用未核定的月中拆算，已停止試算", source_key, month));
  // Superseded versions stay eligible, so an older month can still find the version that applied
  // then. An empty applicable_from sorts before every date and would pass the <= test, hence its
  // own condition. The higher id wins between versions of the same day.
  auto stmt = TRY(db.prepare(
      "SELECT id,payload,sha256 FROM payroll_source_versions WHERE source_key=?1 AND status IN ('active','superseded') "
      "AND reviewed_by IS NOT NULL AND applicable_from<>'' AND applicable_from<=?2 "
      "ORDER BY applicable_from DESC,id DESC LIMIT 1"));
  TRY(stmt.bind_all(source_key, days.first));
  if (!TRY(stmt.step()))
    return fail(fmt::format("官方資料「{}」尚無已核准且適用於 {} 的版本；請確認版本適用起日並核准", source_key, month));
  // SQLite returns a null pointer for an empty blob, which becomes length 0. The pointer is valid
  // only until the statement moves on or ends, so hashing and copying both happen before the
  // return.
  const auto* bytes = static_cast<const std::uint8_t*>(sqlite3_column_blob(stmt.raw(), 1));
  const core::Blob payload(bytes, bytes ? static_cast<std::size_t>(sqlite3_column_bytes(stmt.raw(), 1)) : 0);
  LoadedOfficialTable table{stmt.int64(0), {}, stmt.text(2)};
  if (payload_sha256(payload) != table.sha256)
    return fail(fmt::format("官方資料「{}」完整性驗證失敗；已停止試算", source_key));
  if (keep_payload) table.payload.assign(payload.begin(), payload.end());
  return table;
}

}  // namespace

Result<LoadedOfficialTable> load_official_tables(core::Db& db, std::string_view source_key, std::string_view month) {
  return choose_official_table(db, source_key, month, true);
}

Result<std::int64_t> official_table_in_force(core::Db& db, std::string_view source_key, std::string_view month) {
  return TRY(choose_official_table(db, source_key, month, false)).id;
}

Result<OfficialCsv> read_official_csv(std::string_view payload) {
  if (!platform::is_valid_utf8(payload)) return fail("官方表格不是 UTF-8");
  CsvReader reader(strip_byte_order_marks(payload));
  OfficialCsv csv;
  bool have_header = false;
  while (true) {
    auto record = TRY(reader.next());
    if (!record) break;
    if (record->empty_line) continue;
    if (!have_header) {
      csv.header = std::move(record->fields);
      have_header = true;
      continue;
    }
    // Equal lengths are what let a column found in the header be read from every record. A header
    // of 3 fields refuses a record of 2 or 4.
    if (record->fields.size() != csv.header.size())
      return fail(fmt::format("官方表格第 {} 行有 {} 個欄位，與標題列的 {} 個不符", record->line, record->fields.size(),
                              csv.header.size()));
    csv.rows.push_back(std::move(record->fields));
  }
  return csv;
}

std::optional<std::string_view> csv_cell(const std::vector<std::string>& header, const std::vector<std::string>& row,
                                         std::string_view name) {
  for (std::size_t i = 0; i < header.size(); ++i) {
    // The name need only be contained in the header, so "月投保金額" also finds "月投保金額（元）". A name that
    // is part of an earlier header's text would select that earlier column.
    if (strip_byte_order_marks(header[i]).find(name) == std::string_view::npos) continue;
    if (i >= row.size()) return std::nullopt;
    return std::string_view(row[i]);
  }
  return std::nullopt;
}

}  // namespace vorn::payroll
