#pragma once
// The reviewed official tables in force for a payroll month: for each source the one version whose applicable
// day is the latest on or before the month's first day, refused when a reviewed version would start inside the
// month, and only while its stored bytes still hash to the SHA-256 recorded at download. Also the reader of the
// CSV payloads. Nothing here writes.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/db.h"
#include "platform/result.h"

namespace vorn::payroll {

inline constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
// The text without its leading U+FEFF characters.
std::string_view strip_byte_order_marks(std::string_view text);

struct LoadedOfficialTable {
  std::int64_t id = 0;
  std::vector<std::uint8_t> payload;  // as stored, a byte-order mark included
  std::string sha256;
};

// The version of one source for the month ("YYYY-MM" as the caller received it), or the message that stops the
// calculation: the month text's own, a mid-month version, no reviewed version, or a payload altered after review.
Result<LoadedOfficialTable> load_official_tables(core::Db& db, std::string_view source_key, std::string_view month);
// The same choice and checks for a caller that only asks whether the source is ready (the month sheet): the
// version's id, without copying its payload out.
Result<std::int64_t> official_table_in_force(core::Db& db, std::string_view source_key, std::string_view month);

struct OfficialCsv {
  std::vector<std::string> header;
  std::vector<std::vector<std::string>> rows;  // each as long as the header; fields untrimmed
};
// A CSV payload: valid UTF-8 ("官方表格不是 UTF-8"), leading byte-order marks removed, fields separated by commas,
// records ending at LF, CR or CR LF, fields optionally in double quotes (where commas and line breaks belong to
// the field and "" is one quote), empty lines skipped. A record whose field count differs from the header's
// fails the whole read, naming it.
Result<OfficialCsv> read_official_csv(std::string_view payload);

// The cell of a data record under the first header, from the left, that contains name (after the header's
// leading byte-order marks); none when no header contains it or the record is shorter.
std::optional<std::string_view> csv_cell(const std::vector<std::string>& header, const std::vector<std::string>& row,
                                         std::string_view name);

}  // namespace vorn::payroll
