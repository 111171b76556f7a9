#pragma once
// The shared-string table and the rows of one worksheet, read from the part texts of read_xlsx (after
// strip_xml_prefixes) into text cells. Text and number cells arrive as the file writes them (a date is its serial
// number); styles, number formats and merged cells are not interpreted. The reader is a text scan that relies
// on the element and attribute spellings, wherever they occur.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"

namespace vorn::core {

struct SheetCell {
  std::string value;
  std::string type;  // the cell's t attribute as written ("s", "inlineStr", "b", "n", "str" …), empty if absent
  bool formula = false;
};

struct SheetRow {
  std::uint32_t number = 0;      // the row's r attribute, or its position among the rows read
  std::vector<SheetCell> cells;  // column A first; gaps are filled with empty cells
};

// What one read may store, so that a crafted upload cannot exhaust memory: a single <c r="XFD1"/> fills a row of
// 16,384 cells, and one long shared string can be referenced by every cell. Past either cap the read fails with
// kXlsxTooLarge. A people sheet of 65,000 rows by 30 columns stays well inside.
inline constexpr std::size_t kSheetMaxCells = 4'000'000;
inline constexpr std::size_t kSheetMaxTextBytes = 256u << 20;
inline constexpr std::size_t kMaxSharedStrings = 4'000'000;
// The per-cell text limit a caller may switch on.
inline constexpr std::size_t kSheetTextLimit = 4096;

// The shared strings of xl/sharedStrings.xml, numbered from 0 in order; a rich-text item joins its runs. Fails
// only with kXlsxTooLarge when the table holds more than kMaxSharedStrings items.
Result<std::vector<std::string>> read_shared_strings(std::string_view xml);

// The rows of a worksheet in document order (self-closing rows skipped), or the first error text: an unclosed
// row, more than max_rows rows, a cell at column max_columns or beyond, with limit_text a value over 4,096 bytes,
// or kXlsxTooLarge.
Result<std::vector<SheetRow>> read_sheet_rows(std::string_view xml, const std::vector<std::string>& shared,
                                              std::size_t max_rows, std::size_t max_columns, bool limit_text);

}  // namespace vorn::core
