// Feeds arbitrary bytes to every entry of the xlsx reader: as a whole uploaded file (every part it takes out is
// then read as the imports read it), and directly as the XML text of a worksheet and of a shared-string table,
// under the limits of both importing callers. A crash, a sanitizer report, an allocation beyond libFuzzer's
// -malloc_limit_mb or a broken limit (checked below) is a failure.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "core/big5.h"
#include "core/xlsx_reader.h"
#include "core/xlsx_sheet.h"
#include "core/xlsx_xml.h"

namespace {

using namespace vorn::core;

struct Limits {
  std::size_t rows, columns;
  bool limit_text;
};
constexpr Limits kPeopleImport{1048576, 16384, false};
constexpr Limits kRosterImport{15501, 128, true};

void require(bool condition) {
  if (!condition) std::abort();
}

void read_rows(std::string_view xml, const std::vector<std::string>& shared) {
  for (const Limits& limits : {kPeopleImport, kRosterImport}) {
    auto rows = read_sheet_rows(xml, shared, limits.rows, limits.columns, limits.limit_text);
    if (!rows) continue;
    require(rows->size() <= limits.rows);
    std::size_t cells = 0;
    for (const auto& row : *rows) {
      require(row.cells.size() <= limits.columns);
      cells += row.cells.size();
      if (limits.limit_text)
        for (const auto& cell : row.cells) require(cell.value.size() <= kSheetTextLimit);
    }
    require(cells <= kSheetMaxCells);
  }
}

std::vector<std::string> shared_strings(std::string_view xml) {
  auto strings = read_shared_strings(xml);
  return strings ? std::move(*strings) : std::vector<std::string>{};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);

  if (auto entries = read_xlsx(input, is_sheet_part)) {
    std::vector<std::string> shared;
    if (auto strings = xlsx_entry(*entries, "xl/sharedStrings.xml"))
      shared = shared_strings(strip_xml_prefixes(*strings));
    for (const auto& entry : *entries)
      if (entry.name != "xl/sharedStrings.xml") read_rows(strip_xml_prefixes(entry.data), shared);
  }
  std::size_t total = 0;
  if (auto all = read_xlsx(input, [](std::string_view) { return true; })) {
    for (const auto& entry : *all) total += entry.data.size();
    require(total <= kXlsxMaxTotalBytes);
  }

  std::string xml = strip_xml_prefixes(input);
  read_rows(xml, shared_strings(xml));
  read_rows(input, {"a", std::string(5000, 'b')});
  xml_unescape(input);
  utf8_decode_lossy(input);
  return 0;
}
