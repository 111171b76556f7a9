// The workbook as written: a ZIP file of deflated entries in a fixed order ([Content_Types].xml, _rels/.rels,
// xl/workbook.xml, xl/_rels/workbook.xml.rels, xl/styles.xml, then one xl/worksheets/sheet<n>.xml per sheet), each
// a local header (write_zip_header), its name and its data; then the central directory, one entry per part in the
// same order; then the end record: 50 4B 05 06, disks 0 and 0, the entry count twice, the directory's size and
// offset, comment length 0. Every XML part is one line: the declaration, then the root with its namespace.
#include "core/xlsx_writer.h"

#include <fmt/format.h>
#include <zlib.h>

#include <charconv>
#include <new>
#include <vector>

#include "core/xlsx_xml.h"

namespace vorn::core {

namespace {

constexpr std::string_view kDeclaration = R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)";
constexpr std::string_view kMainNs = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
constexpr std::string_view kRelationshipsNs = "http://schemas.openxmlformats.org/package/2006/relationships";
constexpr std::string_view kOfficeRelNs = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
constexpr std::string_view kSheetContentType =
    "application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml";
// Level 3 writes a 65,000-row export about twice as fast as level 6 for some 12% more bytes; readers see the
// same workbook whatever the level.
constexpr int kDeflateLevel = 3;

void put16(std::string& out, std::uint32_t v) {
  out.push_back(static_cast<char>(v & 0xFF));
  out.push_back(static_cast<char>((v >> 8) & 0xFF));
}
void put32(std::string& out, std::uint32_t v) {
  put16(out, v & 0xFFFF);
  put16(out, v >> 16);
}

// The container is written as the parts come: each part's text streams through deflate straight into the
// output, and its local header is filled in once the part's CRC-32 and sizes are known. So a 65,000-row sheet never
// exists as one text, and the workbook costs little more than its compressed bytes.
class ZipBuilder {
 public:
  ZipBuilder() = default;
  ZipBuilder(const ZipBuilder&) = delete;
  ~ZipBuilder() {
    if (open_) deflateEnd(&zs_);
  }

  void begin(std::string_view name) {
    name_ = name;
    offset_ = static_cast<std::uint32_t>(out_.size());
    out_.append(write_zip_header(kZipLocalSignature, false, 0, 0, 0, 0));  // filled in by end()
    out_.append(name);
    data_start_ = out_.size();
    crc_ = static_cast<std::uint32_t>(crc32(0, nullptr, 0));
    size_ = 0;
    zs_ = z_stream{};
    if (deflateInit2(&zs_, kDeflateLevel, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
      throw std::bad_alloc();
    open_ = true;
  }

  void write(std::string_view data) {
    if (data.empty()) return;
    crc_ = static_cast<std::uint32_t>(
        crc32(crc_, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
    size_ += data.size();
    pump(data, Z_NO_FLUSH);
  }

  void end() {
    pump({}, Z_FINISH);
    deflateEnd(&zs_);
    open_ = false;
    auto csize = static_cast<std::uint32_t>(out_.size() - data_start_);
    auto size = static_cast<std::uint32_t>(size_);
    auto name_length = static_cast<std::uint16_t>(name_.size());
    std::string local = write_zip_header(kZipLocalSignature, false, crc_, csize, size, name_length);
    out_.replace(offset_, local.size(), local);
    central_.append(write_zip_header(kZipCentralSignature, true, crc_, csize, size, name_length));
    put16(central_, 0);  // comment length
    put16(central_, 0);  // disk number
    put16(central_, 0);  // internal attributes
    put32(central_, 0);  // external attributes
    put32(central_, offset_);
    central_.append(name_);
    ++count_;
  }

  void add(std::string_view name, std::string_view data) {
    begin(name);
    write(data);
    end();
  }

  std::string finish() && {
    auto directory_offset = static_cast<std::uint32_t>(out_.size());
    auto directory_size = static_cast<std::uint32_t>(central_.size());
    out_.append(central_);
    put32(out_, 0x06054B50);
    put16(out_, 0);
    put16(out_, 0);
    put16(out_, count_);
    put16(out_, count_);
    put32(out_, directory_size);
    put32(out_, directory_offset);
    put16(out_, 0);  // comment length
    return std::move(out_);
  }

 private:
  // Deflates the input into the end of the output, growing it a chunk at a time.
  void pump(std::string_view data, int flush) {
    constexpr std::size_t kChunk = 64 * 1024;
    zs_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    zs_.avail_in = static_cast<uInt>(data.size());
    for (;;) {
      std::size_t used = out_.size();
      out_.resize(used + kChunk);
      zs_.next_out = reinterpret_cast<Bytef*>(out_.data() + used);
      zs_.avail_out = static_cast<uInt>(kChunk);
      int rc = deflate(&zs_, flush);
      out_.resize(out_.size() - zs_.avail_out);
      // Deflating into memory fails only when zlib cannot allocate.
      if (rc == Z_STREAM_ERROR) throw std::bad_alloc();
      if (flush == Z_FINISH ? rc == Z_STREAM_END : (zs_.avail_in == 0 && zs_.avail_out != 0)) return;
    }
  }

  std::string out_;
  std::string central_;
  std::uint32_t count_ = 0;
  // The part being written.
  z_stream zs_{};
  bool open_ = false;
  std::string name_;
  std::uint32_t offset_ = 0;
  std::size_t data_start_ = 0;
  std::uint32_t crc_ = 0;
  std::uint64_t size_ = 0;
};

std::string content_types(std::size_t sheet_count) {
  std::string x(kDeclaration);
  x += R"(<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">)"
       R"(<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>)"
       R"(<Default Extension="xml" ContentType="application/xml"/>)"
       R"(<Override PartName="/xl/workbook.xml" )"
       R"(ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml"/>)"
       R"(<Override PartName="/xl/styles.xml" )"
       R"(ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.styles+xml"/>)";
  for (std::size_t n = 1; n <= sheet_count; ++n)
    x += fmt::format(R"(<Override PartName="/xl/worksheets/sheet{}.xml" ContentType="{}"/>)", n, kSheetContentType);
  x += "</Types>";
  return x;
}

std::string package_relationships() {
  return fmt::format(R"({}<Relationships xmlns="{}"><Relationship Id="rId1" Type="{}/officeDocument" )"
                     R"(Target="xl/workbook.xml"/></Relationships>)",
                     kDeclaration, kRelationshipsNs, kOfficeRelNs);
}

std::string workbook(const std::vector<XlsxSheet>& sheets) {
  std::string x = fmt::format(R"({}<workbook xmlns="{}" xmlns:r="{}"><sheets>)", kDeclaration, kMainNs, kOfficeRelNs);
  for (std::size_t i = 0; i < sheets.size(); ++i) {
    x += fmt::format(R"(<sheet name="{}" sheetId="{}")", xml_escape(sheets[i].name), i + 1);
    if (sheets[i].hidden) x += R"( state="hidden")";
    x += fmt::format(R"( r:id="rId{}"/>)", i + 1);
  }
  x += "</sheets></workbook>";
  return x;
}

std::string workbook_relationships(std::size_t sheet_count) {
  std::string x = fmt::format(R"({}<Relationships xmlns="{}">)", kDeclaration, kRelationshipsNs);
  for (std::size_t n = 1; n <= sheet_count; ++n)
    x += fmt::format(R"(<Relationship Id="rId{}" Type="{}/worksheet" Target="worksheets/sheet{}.xml"/>)", n,
                     kOfficeRelNs, n);
  x += fmt::format(R"(<Relationship Id="rId{}" Type="{}/styles" Target="styles.xml"/></Relationships>)",
                   sheet_count + 1, kOfficeRelNs);
  return x;
}

std::string styles() {
  return fmt::format(R"({}<styleSheet xmlns="{}">)"
                     R"(<fonts count="2"><font><sz val="11"/><name val="Calibri"/></font>)"
                     R"(<font><b/><sz val="11"/><name val="Calibri"/></font></fonts>)"
                     R"(<fills count="2"><fill><patternFill patternType="none"/></fill>)"
                     R"(<fill><patternFill patternType="gray125"/></fill></fills>)"
                     R"(<borders count="1"><border/></borders>)"
                     R"(<cellStyleXfs count="1"><xf/></cellStyleXfs>)"
                     R"(<cellXfs count="3"><xf/><xf fontId="1" numFmtId="49" applyFont="1" applyNumberFormat="1"/>)"
                     R"(<xf numFmtId="49" applyNumberFormat="1"/></cellXfs></styleSheet>)",
                     kDeclaration, kMainNs);
}

// Writes one worksheet part, handing its text to the ZIP builder in pieces of about kPiece bytes.
void write_worksheet(ZipBuilder& zip, const XlsxSheet& sheet) {
  constexpr std::size_t kPiece = 256 * 1024;
  std::string x = fmt::format(R"({}<worksheet xmlns="{}">)", kDeclaration, kMainNs);
  if (sheet.rows.size() > sheet.header_row) {
    x += fmt::format(R"(<sheetViews><sheetView workbookViewId="0"><pane ySplit="{}" topLeftCell="A{}" )"
                     R"(activePane="bottomLeft" state="frozen"/></sheetView></sheetViews>)",
                     sheet.header_row + 1, sheet.header_row + 2);
  }
  if (!sheet.widths.empty()) {
    x += "<cols>";
    for (std::size_t i = 1; i <= sheet.widths.size(); ++i)
      x += fmt::format(R"(<col min="{}" max="{}" width="{:.1f}" style="2" customWidth="1"/>)", i, i,
                       sheet.widths[i - 1]);
    x += "</cols>";
  }
  x += "<sheetData>";
  std::vector<std::string> letters;  // column_letters of each column met so far
  char row_number[24];
  for (std::size_t j = 0; j < sheet.rows.size(); ++j) {
    auto [number_end, ec] = std::to_chars(row_number, row_number + sizeof row_number, j + 1);
    std::string_view number(row_number, number_end - row_number);
    std::string_view style = j == sheet.header_row ? "1" : "2";
    x += R"(<row r=")";
    x += number;
    x += R"(">)";
    const auto& cells = sheet.rows[j];
    for (std::size_t k = 0; k < cells.size(); ++k) {
      if (cells[k].empty()) continue;
      while (letters.size() <= k) letters.push_back(column_letters(letters.size()));
      x += R"(<c r=")";
      x += letters[k];
      x += number;
      x += R"(" t="inlineStr" s=")";
      x += style;
      x += R"("><is><t xml:space="preserve">)";
      append_xml_escaped(x, cells[k]);
      x += "</t></is></c>";
    }
    x += "</row>";
    if (x.size() >= kPiece) {
      zip.write(x);
      x.clear();
    }
  }
  x += "</sheetData>";
  if (!sheet.validations.empty()) {
    x += fmt::format(R"(<dataValidations count="{}">)", sheet.validations.size());
    for (const auto& v : sheet.validations) {
      x += fmt::format(R"(<dataValidation type="list" allowBlank="1" showErrorMessage="1" sqref="{0}2:{0}1000">)"
                       R"(<formula1>{1}</formula1></dataValidation>)",
                       column_letters(v.column), xml_escape(v.formula));
    }
    x += "</dataValidations>";
  }
  x += "</worksheet>";
  zip.write(x);
}

}  // namespace

std::string column_letters(std::size_t column) {
  std::string letters;
  std::size_t n = column + 1;
  while (n > 0) {
    letters.insert(letters.begin(), static_cast<char>('A' + (n - 1) % 26));
    n = (n - 1) / 26;
  }
  return letters;
}

std::string write_zip_header(std::uint32_t signature, bool central, std::uint32_t crc32, std::uint32_t compressed_size,
                             std::uint32_t size, std::uint16_t name_length) {
  std::string h;
  h.reserve(central ? 32 : 30);
  put32(h, signature);
  if (central) put16(h, 20);  // version made by
  put16(h, 20);               // version needed
  put16(h, 0x0800);           // names in UTF-8
  put16(h, 8);                // deflate
  put16(h, 0);                // time
  put16(h, 0x0021);           // 1980-01-01
  put32(h, crc32);
  put32(h, compressed_size);
  put32(h, size);
  put16(h, name_length);
  put16(h, 0);  // extra length
  return h;
}

std::string write_zip(const std::vector<ZipEntry>& entries) {
  ZipBuilder zip;
  for (const ZipEntry& e : entries) zip.add(e.name, e.bytes);
  return std::move(zip).finish();
}

std::string write_xlsx(const std::vector<XlsxSheet>& sheets) {
  ZipBuilder zip;
  zip.add("[Content_Types].xml", content_types(sheets.size()));
  zip.add("_rels/.rels", package_relationships());
  zip.add("xl/workbook.xml", workbook(sheets));
  zip.add("xl/_rels/workbook.xml.rels", workbook_relationships(sheets.size()));
  zip.add("xl/styles.xml", styles());
  for (std::size_t i = 0; i < sheets.size(); ++i) {
    zip.begin(fmt::format("xl/worksheets/sheet{}.xml", i + 1));
    write_worksheet(zip, sheets[i]);
    zip.end();
  }
  return std::move(zip).finish();
}

}  // namespace vorn::core
