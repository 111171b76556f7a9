/*
 * Converts the fixed-width records of the legacy user file into CSV text held in memory.
 * read_default_usr loads the three name lists first, checks the size of the user file, then writes
 * one line per named record, looking up department and attendance names by code. The text is
 * returned only after the last record passed, so one bad record refuses the whole file. The order
 * of the append_quoted calls must match the columns of kHeader.
 */
#include "people_io/default_usr.h"

#include <fmt/format.h>

#include <system_error>

#include "people_io/legacy_fields.h"
#include "platform/files.h"
#include "platform/read_file.h"

namespace vorn::people_io {

namespace {

constexpr std::size_t kNameEntrySize = 64;
// 500 entries take 32000 bytes and 501 would take 32064, so no whole list above 500 entries fits.
constexpr std::size_t kMaxNameListBytes = 32063;
constexpr std::size_t kMaxUsrBytes = 33554432;
// Record 0 is counted too, so a full file holds positions 1 to 49999. 50000 records take 28800000
// bytes, so this limit is reached before kMaxUsrBytes.
constexpr std::size_t kMaxUsrRecords = 50000;

constexpr const char* kHeader =
    "user_no,name,emp_id,alias,card,pin,gender,birthday,national_id,phone,email,address,car_no,department1,"
    "department2,attendance_group,time_zone,door_group,access_level,access_mode,valid_from,valid_to,"
    "expiry_enabled,department1_name,department2_name,attendance_group_name\r\n";

// The cast keeps codes from 128 up positive where char is signed. The offset is not checked;
// callers pass a full record.
std::uint8_t byte_at(std::string_view record, std::size_t offset) {
  return static_cast<std::uint8_t>(record[offset]);
}

// A quote inside the value is doubled, so a"b becomes "a""b", and commas or line breaks in a name
// stay inside their field.
void append_quoted(std::string& line, std::string_view value, bool first = false) {
  if (!first) line += ',';
  line += '"';
  for (char c : value) {
    if (c == '"') line += '"';
    line += c;
  }
  line += '"';
}

}  // namespace

// An unset date of all zeros fails the year check and becomes an empty field; 2024, 3, 5 gives
// 2024-03-05.
std::string format_701_date(std::uint16_t year, std::uint8_t month, std::uint8_t day) {
  if (year < 1900 || year > 2200 || month < 1 || month > 12 || day < 1 || day > 31) return "";
  return fmt::format("{:04}-{:02}-{:02}", year, month, day);
}

std::string name_for_code(const std::optional<NameList>& list, std::uint8_t code) {
  if (code == 0 || !list || code >= list->size()) return "";
  return (*list)[code];
}

Result<std::optional<NameList>> read_701_name_list(const std::filesystem::path& path, std::string_view shown) {
  std::error_code ec;
  auto status = std::filesystem::status(path, ec);
  // Only a file that is surely absent counts as no list. Other status errors go on to the read,
  // which reports them.
  if (status.type() == std::filesystem::file_type::not_found) return std::optional<NameList>();
  const std::string name = shown.empty() ? platform::path_utf8(path) : std::string(shown);
  auto bytes = platform::read_file(path, kMaxNameListBytes);
  if (!bytes) return fail(fmt::format("無法讀取 {}：{}", name, bytes.error().message));
  // 640 bytes give 10 entries, 650 are refused, since a list cut off in the middle cannot be
  // trusted to match codes to names. An empty file passes as a list without entries.
  if (bytes->size() % kNameEntrySize != 0 || bytes->size() > kMaxNameListBytes) {
    return fail(fmt::format("{} 的 701 代碼名稱表長度不符；未套用不明對照", name));
  }
  NameList names;
  names.reserve(bytes->size() / kNameEntrySize);
  for (std::size_t at = 0; at < bytes->size(); at += kNameEntrySize) {
    names.push_back(read_utf16_field_trimmed(std::string_view(*bytes).substr(at, kNameEntrySize), 0, kNameEntrySize));
  }
  return std::optional<NameList>(std::move(names));
}

std::string file_in_shown_folder(std::string_view shown_folder, std::string_view name) {
  std::string out(shown_folder);
  // A backslash follows a folder that already contains one, has a drive colon as in C:, or is
  // shorter than two characters; /srv/data gets a slash. A folder that ends in either separator
  // gets none.
  if (!out.ends_with('\\') && !out.ends_with('/'))
    out += out.find('\\') != std::string::npos || out.size() < 2 || out[1] == ':' ? '\\' : '/';
  return out += name;
}

Result<std::string> read_default_usr(std::string_view bytes, const std::filesystem::path& folder,
                                     std::string_view shown_folder) {
  const auto list = [&](std::string_view file) {
    // The list is opened by its path here, while messages show the folder the user knows.
    return read_701_name_list(folder / platform::utf8_path(file),
                              shown_folder.empty() ? std::string() : file_in_shown_folder(shown_folder, file));
  };
  auto departments = TRY(list("Default.usrdep"));
  auto departments2 = TRY(list("Default.usrdep2"));
  auto work_groups = TRY(list("Default.wrkName"));

  // The remainder alone would let an empty file through, hence the lower bound.
  if (bytes.size() < kUsrRecordSize || bytes.size() % kUsrRecordSize != 0) {
    return fail("Default.usr 格式不符（檔案長度不是 576 位元組紀錄的整數倍）");
  }
  if (bytes.size() > kMaxUsrBytes) return fail("Default.usr 超過 32 MB，無法匯入");
  if (bytes.size() / kUsrRecordSize > kMaxUsrRecords) return fail("Default.usr 超過 50,000 個位置，無法匯入");

  std::string out = kHeader;
  std::size_t exported = 0;
  const std::size_t records = bytes.size() / kUsrRecordSize;
  for (std::size_t n = 1; n < records; ++n) {
    std::string_view r = bytes.substr(n * kUsrRecordSize, kUsrRecordSize);
    std::uint16_t low = read_u16_le(r, 2);
    std::uint16_t high = read_u16_le(r, 12);
    std::string name = read_utf16_field_trimmed(r, 56, 76);
    // A record with neither name nor card is an unused position and is skipped, whatever its other
    // fields hold. A card without a name stops the import, so that the card is not silently lost.
    if (name.empty()) {
      if (low == 0 && high == 0) continue;
      return fail(fmt::format("Default.usr 位置 #{} 有卡號但沒有姓名，請先在 701Kelvo 補齊資料", n));
    }
    std::uint8_t mode_bits = byte_at(r, 5);
    std::uint8_t dept1 = byte_at(r, 129);
    std::uint8_t dept2 = byte_at(r, 130);
    std::uint8_t work_group = byte_at(r, 121);
    std::string line;
    append_quoted(line, std::to_string(n), true);
    append_quoted(line, name);
    append_quoted(line, read_utf16_field_trimmed(r, 16, 40));
    append_quoted(line, read_utf16_field_trimmed(r, 204, 76));
    // High half 12 and low half 34 give 12:00034; both zero means no card and gives an empty
    // field.
    append_quoted(line, low == 0 && high == 0 ? std::string() : fmt::format("{}:{:05}", high, low));
    append_quoted(line, std::to_string(read_u16_le(r, 0)));
    append_quoted(line, std::to_string(byte_at(r, 131)));
    append_quoted(line, format_701_date(read_u16_le(r, 144), byte_at(r, 146), byte_at(r, 147)));
    append_quoted(line, read_utf16_field_trimmed(r, 164, 40));
    append_quoted(line, read_utf16_field_trimmed(r, 244, 80));
    append_quoted(line, read_utf16_field_trimmed(r, 324, 80));
    append_quoted(line, read_utf16_field_trimmed(r, 404, 140));
    append_quoted(line, read_utf16_field_trimmed(r, 544, 32));
    append_quoted(line, std::to_string(dept1));
    append_quoted(line, std::to_string(dept2));
    append_quoted(line, std::to_string(work_group));
    append_quoted(line, std::to_string(byte_at(r, 10)));
    append_quoted(line, std::to_string(byte_at(r, 6)));
    append_quoted(line, std::to_string(byte_at(r, 11)));
    // A mode byte of 0xC4 gives access mode 3 here and expiry switch 1 below.
    append_quoted(line, std::to_string(mode_bits >> 6));
    append_quoted(line, format_701_date(read_u16_le(r, 140), byte_at(r, 142), byte_at(r, 143)));
    // Unlike the other two dates, this one has its year apart from its month and day.
    append_quoted(line, format_701_date(read_u16_le(r, 14), byte_at(r, 8), byte_at(r, 9)));
    append_quoted(line, (mode_bits & 0x04) ? "1" : "0");
    append_quoted(line, name_for_code(departments, dept1));
    append_quoted(line, name_for_code(departments2, dept2));
    append_quoted(line, name_for_code(work_groups, work_group));
    line += "\r\n";
    out += line;
    ++exported;
  }
  // Reached when every record after the first is unused, or when there is only record 0.
  if (exported == 0) return fail("Default.usr 沒有找到可匯入的人員");
  return out;
}

}  // namespace vorn::people_io
