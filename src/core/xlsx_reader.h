#pragma once
// Opening an uploaded .xlsx file: its ZIP container is read in memory and only the parts a caller asks for are
// taken out (stored or raw-deflated), so a workbook costs what its wanted parts cost. Every failure is a text for
// the user. The central directory is trusted over the local headers (entries written with data descriptors
// read as well); CRC-32 values are not checked and ZIP64 records are not read.
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"

namespace vorn::core {

// One part taken out of the container: its ZIP entry name and its uncompressed bytes.
struct XlsxEntry {
  std::string name;
  std::string data;
};

// A test on an entry name: true for the parts the caller wants.
using XlsxWanted = std::function<bool(std::string_view name)>;

// A part that declares more than this many uncompressed bytes is refused.
inline constexpr std::size_t kXlsxMaxPartBytes = 64u << 20;
// All wanted parts of one read together: a crafted upload of many parts must not exhaust memory.
inline constexpr std::size_t kXlsxMaxTotalBytes = 256u << 20;

inline constexpr const char* kXlsxTooLarge = "Excel 檔案內容過大，請拆分後再匯入";
inline constexpr const char* kXlsxUnsupportedMethod = "Excel 檔案使用不支援的壓縮方式；請另存為 CSV 再匯入";

// The parts of every central-directory entry that `wanted` accepts, in central-directory order, or the error
// text: invalid_xlsx_error() for any structural fault, kXlsxTooLarge, or kXlsxUnsupportedMethod.
Result<std::vector<XlsxEntry>> read_xlsx(std::string_view file, const XlsxWanted& wanted);

// Exactly xl/workbook.xml, xl/sharedStrings.xml and xl/worksheets/sheet1.xml (the roster import).
bool is_workbook_part(std::string_view name);
// xl/sharedStrings.xml and every xl/worksheets/sheet*.xml (the people import).
bool is_sheet_part(std::string_view name);

// The data of the entry with exactly this name, or none.
std::optional<std::string_view> xlsx_entry(const std::vector<XlsxEntry>& entries, std::string_view name);

// "不是有效的 Excel（.xlsx）檔案": the text of every structural fault of the container.
std::string invalid_xlsx_error();

}  // namespace vorn::core
