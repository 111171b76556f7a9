#pragma once
// Writing the workbooks the system offers for download (exports and import templates): one or more sheets of
// text cells, a bold header row frozen at the top, optional column widths, drop-down lists and hidden sheets.
// Every cell is an inline string in a cell format with the text number format (49), so leading zeros and long
// numbers survive a round trip through a spreadsheet program. The ZIP entry headers are shared with the web
// server's own ZIP downloads.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vorn::core {

// A drop-down list on rows 2 to 1000 of one column (0-based); formula is the list source as a formula1 element
// holds it, for instance "\"在職,離職\"" or "選項!$A$1:$A$9".
struct ListValidation {
  std::size_t column = 0;
  std::string formula = {};
};

// Members left out of a designated initializer stay empty.
struct XlsxSheet {
  std::string name = {};
  std::vector<std::vector<std::string>> rows = {};  // cell texts, column A first; an empty text writes no cell
  std::vector<ListValidation> validations = {};
  std::vector<float> widths = {};  // column widths, column A first
  std::size_t header_row = 0;      // 0-based; this row is bold and everything down to it stays in view
  bool hidden = false;
};

// The bytes of the .xlsx file; sheet n (from 1) is written as xl/worksheets/sheet<n>.xml.
std::string write_xlsx(const std::vector<XlsxSheet>& sheets);

// The letters of a 0-based column: A to Z, then AA, AB … (26 is AA, 701 is ZZ, 702 is AAA).
std::string column_letters(std::size_t column);

inline constexpr std::uint32_t kZipLocalSignature = 0x04034B50;    // 50 4B 03 04
inline constexpr std::uint32_t kZipCentralSignature = 0x02014B50;  // 50 4B 01 02

// The fixed part of a deflated ZIP entry header, little-endian: the signature; for a central entry only,
// version made by 20; version needed 20, flags 0x0800 (UTF-8 names), method 8, time 0, date 0x0021
// (1 January 1980), the CRC-32 and both sizes, the name length and extra length 0. A local header is 30 bytes
// and is followed by the name; a central entry (32 bytes) continues with comment length, disk number and
// internal attributes 0, external attributes 0, the local header's offset and the name, which the caller adds.
std::string write_zip_header(std::uint32_t signature, bool central, std::uint32_t crc32, std::uint32_t compressed_size,
                             std::uint32_t size, std::uint16_t name_length);

// One file of a ZIP archive written by write_zip: its name inside the archive (UTF-8) and its bytes.
struct ZipEntry {
  std::string name;
  std::string_view bytes;
};

// A ZIP archive of deflated entries in the given order, written by the same container code as the workbooks.
std::string write_zip(const std::vector<ZipEntry>& entries);

}  // namespace vorn::core
