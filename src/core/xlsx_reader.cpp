// The ZIP container of an uploaded workbook, read in memory. All numbers are little-endian.
//
//   end record (22 bytes + comment), searched backwards from 22 bytes before the end over at most 70,000
//   positions (comments of up to 69,999 bytes):
//     0 signature 50 4B 05 06 · 10 total entries (16) · 16 offset of the central directory (32)
//   central-directory entry (46 bytes + name + extra + comment):
//     0 signature 50 4B 01 02 · 10 method (16) · 20 compressed size (32) · 24 uncompressed size (32)
//     28 name length (16) · 30 extra length (16) · 32 comment length (16) · 42 local header offset (32) · 46 name
//   local header (30 bytes + name + extra, then the data):
//     0 signature 50 4B 03 04 · 26 name length (16) · 28 extra length (16)
//
// Sizes and offsets come from the central directory only; every one is checked against the file size before
// it is used, so a crafted file can make the read fail but never look outside the buffer.
#include "core/big5.h"
#include "core/xlsx_reader.h"

#include <zlib.h>

#include <cstdint>

#include "core/xlsx_writer.h"
#include "core/xlsx_xml.h"

namespace vorn::core {

namespace {

constexpr std::uint32_t kEndSignature = 0x06054B50;
constexpr std::size_t kEndRecordSize = 22;
constexpr std::size_t kEndSearchPositions = 70000;
constexpr std::size_t kCentralEntrySize = 46;
constexpr std::size_t kLocalHeaderSize = 30;
// Raw deflate expands at most about 1032 to 1 (a 258-byte match in two bits), so a part that declares more
// than this can never inflate to its declared size: refuse it before its buffer is allocated.
constexpr std::uint64_t kMaxDeflateRatio = 1032;
constexpr std::uint64_t kDeflateSlack = 1024;

// Little-endian fields of the file, each checked against its end.
class Bytes {
 public:
  explicit Bytes(std::string_view data) : data_(data) {}
  bool has(std::uint64_t offset, std::uint64_t length) const {
    return offset <= data_.size() && length <= data_.size() - offset;
  }
  std::optional<std::uint32_t> u16(std::uint64_t offset) const {
    if (!has(offset, 2)) return std::nullopt;
    return byte(offset) | byte(offset + 1) << 8;
  }
  std::optional<std::uint32_t> u32(std::uint64_t offset) const {
    if (!has(offset, 4)) return std::nullopt;
    return byte(offset) | byte(offset + 1) << 8 | byte(offset + 2) << 16 | byte(offset + 3) << 24;
  }
  std::string_view slice(std::uint64_t offset, std::uint64_t length) const { return data_.substr(offset, length); }

 private:
  std::uint32_t byte(std::uint64_t offset) const { return static_cast<unsigned char>(data_[offset]); }
  std::string_view data_;
};

// The raw deflate stream inflated into a buffer of exactly the declared size; none when the stream is corrupt
// or does not give exactly that many bytes.
std::optional<std::string> inflate_exact(std::string_view compressed, std::uint32_t declared) {
  if (declared > compressed.size() * kMaxDeflateRatio + kDeflateSlack) return std::nullopt;
  std::string out(declared, '\0');
  z_stream zs{};
  if (inflateInit2(&zs, -MAX_WBITS) != Z_OK) return std::nullopt;
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(compressed.data()));
  zs.avail_in = static_cast<uInt>(compressed.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = declared;
  // Once the buffer is full, one spare byte tells a stream that ends there from one that would overflow it.
  unsigned char spare = 0;
  bool on_spare = false;
  bool ok = false;
  for (;;) {
    if (zs.avail_out == 0) {
      if (on_spare) break;
      zs.next_out = &spare;
      zs.avail_out = 1;
      on_spare = true;
    }
    int rc = inflate(&zs, Z_NO_FLUSH);
    if (rc == Z_STREAM_END) {
      ok = !(on_spare && zs.avail_out == 0) && zs.total_out == declared;
      break;
    }
    if (rc != Z_OK) break;  // corrupt, or no progress possible: the input ended before the stream did
  }
  inflateEnd(&zs);
  if (!ok) return std::nullopt;
  return out;
}

}  // namespace

std::string invalid_xlsx_error() { return "不是有效的 Excel（.xlsx）檔案"; }

Result<std::vector<XlsxEntry>> read_xlsx(std::string_view file, const XlsxWanted& wanted) {
  Bytes bytes(file);
  if (file.size() < kEndRecordSize) return fail(invalid_xlsx_error());
  std::optional<std::size_t> end_record;
  std::size_t pos = file.size() - kEndRecordSize;
  for (std::size_t tried = 0; tried < kEndSearchPositions; ++tried) {
    if (bytes.u32(pos) == kEndSignature) {
      end_record = pos;
      break;
    }
    if (pos == 0) break;
    --pos;
  }
  if (!end_record) return fail(invalid_xlsx_error());
  auto total = bytes.u16(*end_record + 10);
  auto directory = bytes.u32(*end_record + 16);
  if (!total || !directory) return fail(invalid_xlsx_error());

  std::vector<XlsxEntry> entries;
  std::uint64_t taken_bytes = 0;
  std::uint64_t p = *directory;
  for (std::uint32_t i = 0; i < *total; ++i) {
    if (bytes.u32(p) != kZipCentralSignature || !bytes.has(p, kCentralEntrySize)) return fail(invalid_xlsx_error());
    std::uint32_t method = *bytes.u16(p + 10);
    std::uint32_t compressed_size = *bytes.u32(p + 20);
    std::uint32_t size = *bytes.u32(p + 24);
    std::uint32_t name_length = *bytes.u16(p + 28);
    std::uint32_t extra_length = *bytes.u16(p + 30);
    std::uint32_t comment_length = *bytes.u16(p + 32);
    std::uint32_t local = *bytes.u32(p + 42);
    if (!bytes.has(p + kCentralEntrySize, name_length)) return fail(invalid_xlsx_error());
    std::string name = utf8_decode_lossy(bytes.slice(p + kCentralEntrySize, name_length));
    p += kCentralEntrySize + name_length + extra_length + comment_length;

    if (!wanted(name)) continue;
    if (size > kXlsxMaxPartBytes || taken_bytes + size > kXlsxMaxTotalBytes) return fail(kXlsxTooLarge);
    if (bytes.u32(local) != kZipLocalSignature || !bytes.has(local, kLocalHeaderSize)) return fail(invalid_xlsx_error());
    std::uint64_t data_start =
        std::uint64_t{local} + kLocalHeaderSize + *bytes.u16(local + 26) + *bytes.u16(local + 28);
    if (!bytes.has(data_start, compressed_size)) return fail(invalid_xlsx_error());
    std::string_view data = bytes.slice(data_start, compressed_size);

    XlsxEntry entry{std::move(name), {}};
    if (method == 0) {
      if (data.size() != size) return fail(invalid_xlsx_error());
      entry.data = std::string(data);
    } else if (method == 8) {
      auto inflated = inflate_exact(data, size);
      if (!inflated) return fail(invalid_xlsx_error());
      entry.data = std::move(*inflated);
    } else {
      return fail(kXlsxUnsupportedMethod);
    }
    taken_bytes += size;
    entries.push_back(std::move(entry));
  }
  return entries;
}

bool is_workbook_part(std::string_view name) {
  return name == "xl/workbook.xml" || name == "xl/sharedStrings.xml" || name == "xl/worksheets/sheet1.xml";
}

bool is_sheet_part(std::string_view name) {
  return name == "xl/sharedStrings.xml" || (name.starts_with("xl/worksheets/sheet") && name.ends_with(".xml"));
}

std::optional<std::string_view> xlsx_entry(const std::vector<XlsxEntry>& entries, std::string_view name) {
  for (const auto& e : entries)
    if (e.name == name) return std::string_view(e.data);
  return std::nullopt;
}

}  // namespace vorn::core
