#pragma once
// The canonical people table: CSV text in UTF-8, comma-separated, with a header row whose cells name the columns
// (English keys or their Chinese titles, matched after trimming, dropping leading U+FEFF and lower-casing ASCII
// letters). Every people import reads it here: the import preview and apply, the conversion of uploaded files and
// the legacy user file's text. A card is written as its high 16 bits in decimal, ":" and its low 16 bits in
// decimal zero-padded to five digits (12:00345).
//
// The parser only reads the database (people by employee number and card, PINs, floors, access groups and job
// titles); every message about a record begins "第 N 列：", the header being record 0.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/db.h"

namespace vorn::people_io {

inline constexpr std::size_t kMaxImportTextBytes = 32u * 1024u * 1024u;
inline constexpr std::size_t kMaxImportRecords = 50'001;  // the header and 50,000 people

// The columns whose blank cell in a present column means "clear the stored value" under the table-wins fill.
enum class ClearedField : std::uint32_t {
  emp_id, alias, card, pin, department, position, employment_start, employment_end, gender, birthday,
  national_id, phone, email, address, car_no, phone2, lift,
};
inline constexpr std::size_t kClearedFieldCount = 17;

struct ImportCard {
  std::uint32_t tag = 0;
  std::string text;  // "" for tag 0
};

// Expiry as the controller keeps it: years after 2000, month, day; (0, 0, 0) for none.
struct ImportExpiry {
  std::uint8_t year_offset = 0, month = 0, day = 0;
  bool operator==(const ImportExpiry&) const = default;
};

// The per-person access settings of the policy columns.
struct ImportPolicy {
  std::uint8_t mode = 0;    // 0..3
  std::uint8_t zone = 0;    // 0..63
  std::int64_t group = 0;   // an access_groups id
  std::optional<bool> patrol, fp_only, card_only, apb;
  std::optional<ImportExpiry> expire;
  std::optional<bool> expire_enable;
};

// One accepted record of a people table. Absent optionals are blank cells (or missing columns).
struct PeopleImportRow {
  std::size_t row = 0;  // the record number; blank records count
  bool slot_only = false;
  std::optional<std::uint32_t> user_no;
  std::string name, emp_id, alias;
  std::optional<ImportCard> card;
  std::optional<std::uint16_t> pin;
  std::optional<std::string> department, position;
  std::optional<std::string> employment_start, employment_end;  // YYYY-MM-DD
  std::optional<std::string> employment_status;                 // active, leave_pending, inactive
  std::optional<std::uint8_t> gender;                           // 0 male, 1 female
  std::optional<std::string> birthday, national_id, phone, email, address, car_no, phone2;
  std::optional<std::string> lift_floors;  // floor names joined by ","
  std::optional<std::int64_t> department1, department2, attendance_group, time_zone, door_group, access_level,
      access_mode, expiry_enabled;
  std::optional<std::string> valid_from, valid_to, department1_name, department2_name, attendance_group_name;
  std::optional<ImportPolicy> policy;
  std::uint32_t cleared_fields = 0;  // bits of ClearedField

  bool clears(ClearedField f) const { return (cleared_fields >> static_cast<std::uint32_t>(f)) & 1u; }
  void set_cleared(ClearedField f) { cleared_fields |= 1u << static_cast<std::uint32_t>(f); }
};

using CsvRecord = std::vector<std::string>;

// Splits CSV text into records of untrimmed cells: leading U+FEFF dropped; a double quote opens quotes only at a
// cell's start; every line end ("\n", "\r\n", a lone "\r") ends a record; trailing blank records dropped; at most
// kMaxImportRecords. "CSV 引號未成對，請修正檔案後再匯入" or "單次最多匯入 50,000 位人員" otherwise.
Result<std::vector<CsvRecord>> parse_csv_records(std::string_view text);

// The first record alone, read as parse_csv_records reads it (an unclosed quote runs to the end of the text).
CsvRecord first_csv_record(std::string_view text);

// A header cell as the parser compares it: trimmed, leading U+FEFF dropped, ASCII letters lower-cased.
std::string normalize_header_cell(std::string_view cell);

// Whether the table's header names an access-settings column: some header cell, as the parser reads it, holds
// "policy_". Importing such a table needs the access right as well.
bool header_has_policy_columns(std::string_view text);

// YYYY-MM-DD of a date cell: a spreadsheet serial number 10000 <= x < 80000, or year-month-day (with "-" or "/",
// anything after the first space ignored) naming a real calendar date; none otherwise.
std::optional<std::string> normalize_import_date(std::string_view text);

// Present and not blank after trimming.
bool text_given(const std::optional<std::string>& text);

// The rows of a people table in record order (never empty), or the first problem's message. Rows without a
// position get the position of the one person their employee number (or, failing that, their card) names.
Result<std::vector<PeopleImportRow>> parse_people_table(core::Db& db, std::string_view text);

}  // namespace vorn::people_io
