/*
 * Reads the people, punches, events, time zones, holidays and door groups of two legacy folders,
 * or the override texts given in their place, into one LegacyScan. The two folder texts are
 * resolved once at the start, and the later steps consult the resulting flags to decide whether a
 * missing folder is an error or just means no data. Control runs straight down
 * scan_legacy_folders, where the steps share one result and one hash stream, and the first failure
 * ends the scan with its message. Because the steps feed the stream as they go, their order is
 * part of the fingerprint: moving, adding or retagging a section changes the result for unchanged
 * files.
 */
#include "backup/legacy_scan.h"

#include <fmt/format.h>
#include <openssl/evp.h>

#include <algorithm>
#include <memory>
#include <new>
#include <system_error>
#include <unordered_set>

#include "core/text.h"
#include "people_io/default_usr.h"
#include "people_io/people_table.h"
#include "platform/files.h"
#include "platform/read_file.h"
#include "platform/utf8.h"
#include "platform/windows_paths.h"

namespace vorn::backup {

namespace fs = std::filesystem;

namespace {

// The length is given explicitly because a string_view built from the bare literal would stop at
// the NUL and be empty, and the sections of the hash would lose their separator.
constexpr std::string_view kZero{"\0", 1};

// An incremental SHA-256, so that files can be hashed one at a time without being held together.
// The constructor either yields a ready context or throws, so the other methods need no null
// check.
class Sha256Stream {
 public:
  Sha256Stream() : ctx_(EVP_MD_CTX_new(), EVP_MD_CTX_free) {
    if (!ctx_ || EVP_DigestInit_ex(ctx_.get(), EVP_sha256(), nullptr) != 1) throw std::bad_alloc();
  }
  Sha256Stream& operator<<(std::string_view bytes) {
    EVP_DigestUpdate(ctx_.get(), bytes.data(), bytes.size());
    return *this;
  }
  // Finishes the digest, so it must be the last call on the stream: OpenSSL accepts no further
  // update of a finalised context without a new init. The 32 bytes of SHA-256 become 64 hex
  // digits.
  std::string hex() {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_DigestFinal_ex(ctx_.get(), digest, &len);
    std::string out;
    append_hex(out, std::string_view(reinterpret_cast<const char*>(digest), len));
    return out;
  }

 private:
  std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> ctx_;
};

// Decodes one code point at a time and stops at the first malformed sequence; next_code_point
// moves pos forward. Empty text counts as valid.
bool valid_utf8(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    bool ok = true;
    platform::next_code_point(text, pos, ok);
    if (!ok) return false;
  }
  return true;
}

std::string system_text(const std::error_code& ec) { return ec.message(); }

// One of the two folders as the request names it.
struct Folder {
  std::string text;  // trimmed, as shown in messages
  std::optional<fs::path> path;
  // Set when the text is not empty but legacy_folder_path refuses it. An empty text leaves path
  // empty and both flags false, so it behaves like a folder that does not exist.
  bool unsafe = false;
  bool exists = false;
};

Folder resolve_folder(std::string_view raw) {
  Folder f;
  f.text = std::string(core::trim(raw));
  if (f.text.empty()) return f;
  f.path = legacy_folder_path(f.text);
  if (!f.path) {
    f.unsafe = true;
    return f;
  }
  std::error_code ec;
  // With the error code overload a failed query gives false instead of throwing, so a folder that
  // cannot be examined counts as missing.
  f.exists = fs::is_directory(*f.path, ec);
  return f;
}

// The Windows-form path of a file in the folder, for messages.
std::string shown_path(const Folder& f, std::string_view name) { return people_io::file_in_shown_folder(f.text, name); }

struct Entry {
  std::string name;
  fs::path path;
};

// The regular files of a folder with names that are valid UTF-8.
Result<std::vector<Entry>> list_files(const fs::path& folder) {
  std::vector<Entry> out;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return fail(system_text(ec));
  for (const fs::directory_entry& e : it) {
    std::error_code type_ec;
    // A failed type query also returns false here, so the entry is passed over and the listing
    // goes on.
    if (!e.is_regular_file(type_ec)) continue;
    std::string name = platform::path_utf8(e.path().filename());
    if (!valid_utf8(name)) continue;
    out.push_back({std::move(name), e.path()});
  }
  return out;
}

// The folder's file of that name, compared ignoring ASCII case (the exact name first), under the name the folder
// stores it by: a file system that ignores case opens the asked name too, but the lists and messages show the
// stored one.
std::optional<fs::path> find_file(const Folder& f, std::string_view name) {
  if (!f.path || !f.exists) return std::nullopt;
  std::error_code ec;
  fs::directory_iterator it(*f.path, ec);
  if (ec) return std::nullopt;
  // A match in another case is only remembered, because the directory order is unspecified and the
  // exact name may still follow: with "default.USR" listed before "Default.usr", asking for
  // "Default.usr" returns the second.
  std::optional<fs::path> other_case;
  for (const fs::directory_entry& e : it) {
    std::error_code type_ec;
    if (!e.is_regular_file(type_ec)) continue;
    const std::string stored = platform::path_utf8(e.path().filename());
    if (stored == name) return e.path();
    if (!other_case && core::iequals_ascii(stored, name)) other_case = e.path();
  }
  return other_case;
}

// Also true for no bytes at all, so an empty file counts as all zero.
bool all_zero(std::string_view bytes) {
  return std::all_of(bytes.begin(), bytes.end(), [](char c) { return c == 0; });
}

// A daily file name "YYYYMMDD.<extension>" (extension any case) of a valid date: its date "YYYY-MM-DD".
std::optional<std::string> daily_file_date(std::string_view name, std::string_view extension) {
  // The 9 is eight digits and the dot: "20240131.dut" has 12 characters, 9 + 3, and yields
  // "2024-01-31". The length is compared first, which keeps name[8] and the substr calls within
  // range.
  if (name.size() != 9 + extension.size() || name[8] != '.' || !core::iequals_ascii(name.substr(9), extension))
    return std::nullopt;
  for (std::size_t i = 0; i < 8; ++i)
    if (name[i] < '0' || name[i] > '9') return std::nullopt;
  std::string date = fmt::format("{}-{}-{}", name.substr(0, 4), name.substr(4, 2), name.substr(6, 2));
  if (!is_valid_ymd_text(date)) return std::nullopt;
  return date;
}

bool has_extension(std::string_view name, std::string_view extension) {
  // The length test must come first, since the index after it would wrap around for a shorter
  // name. It also demands room for the dot: "dut" alone is no match for the extension "dut".
  return name.size() > extension.size() && name[name.size() - extension.size() - 1] == '.' &&
         core::iequals_ascii(name.substr(name.size() - extension.size()), extension);
}

void sort_unique(std::vector<std::string>& v) {
  std::sort(v.begin(), v.end());
  v.erase(std::unique(v.begin(), v.end()), v.end());
}

// A missing file gives an empty string and no error, since these settings are optional; only a
// file that is present but cannot be read fails.
Result<std::string> read_setting(const Folder& f, std::string_view name) {
  auto path = find_file(f, name);
  if (!path) return std::string();
  auto bytes = platform::read_file(*path);
  if (!bytes) return fail(fmt::format("無法讀取 {}：{}", shown_path(f, platform::path_utf8(path->filename())), bytes.error().message));
  return std::move(*bytes);
}

// A folder text with a control character (C0, DEL or C1) after trimming: no folder is named that way, and a NUL
// would cut the path short at the system call, so that another folder were read.
Result<void> refuse_control_characters(const Folder& f, std::string_view program) {
  for (std::size_t pos = 0; pos < f.text.size();) {
    // The text is decoded before the comparison because the bytes 0x80 to 0x9F also occur inside
    // ordinary multi-byte UTF-8 characters, so a test on raw bytes would refuse many Chinese
    // folder names.
    const char32_t c = platform::next_code_point(f.text, pos);
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) return fail(fmt::format("{} 資料夾路徑含有控制字元，請重新輸入", program));
  }
  return {};
}

// Refuses only a path that may not be used and lets a missing folder pass. The settings and events
// use this milder check; people and punches from a folder also require that it exists.
Result<void> refuse_unsafe(const Folder& f, std::string_view program) {
  if (f.unsafe) return fail(fmt::format("找不到 {} 資料夾：{}", program, f.text));
  return {};
}

}  // namespace

std::optional<fs::path> legacy_folder_path(std::string_view text) {
  // Windows takes both slashes as separators, so the two mixed pairs are refused along with the
  // uniform ones.
  if (text.starts_with("\\\\") || text.starts_with("//") || text.starts_with("\\/") || text.starts_with("/\\"))
    return std::nullopt;
  std::size_t start = 0;
  // Walks the pieces between separators of either kind: "C:\a\.." gives "C:", "a" and "..", and
  // the last one refuses the path. Only a whole piece counts, so a folder named "a..b" passes,
  // while trimming makes ".. " with a trailing space count as "..".
  while (start <= text.size()) {
    std::size_t end = text.find_first_of("\\/", start);
    if (end == std::string_view::npos) end = text.size();
    if (core::trim(text.substr(start, end - start)) == "..") return std::nullopt;
    start = end + 1;
  }
  return platform::local_path_of_absolute_path(text);
}

// The result is in whatever order the file system lists, so a caller that hashes or numbers the
// files must sort it first, as both callers here do.
Result<std::vector<fs::path>> pick_daily_files(const fs::path& folder, std::string_view extension,
                                               const std::optional<std::string>& date_from,
                                               const std::optional<std::string>& date_to) {
  std::vector<fs::path> out;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return fail(system_text(ec));
  const bool bounded = date_from || date_to;
  for (auto i = fs::begin(it); i != fs::end(it); i.increment(ec)) {
    if (ec) break;
    std::error_code type_ec;
    if (!i->is_regular_file(type_ec)) continue;
    const std::string name = platform::path_utf8(i->path().filename());
    // Without bounds the name is not checked for a date, so "notes.dut" is returned too. The punch
    // step therefore checks the names again.
    if (!bounded) {
      if (has_extension(name, extension)) out.push_back(i->path());
      continue;
    }
    auto date = daily_file_date(name, extension);
    // Dates are compared as text, which matches calendar order because YYYY-MM-DD has a fixed
    // width with the largest unit first. Both bounds are inclusive.
    if (!date || (date_from && *date < *date_from) || (date_to && *date > *date_to)) continue;
    out.push_back(i->path());
  }
  return out;
}

Result<LegacyScan> scan_legacy_folders(const LegacyScanRequest& req) {
  LegacyScan scan;
  Sha256Stream stream;
  const Folder client = resolve_folder(req.client_dir);
  const Folder server = resolve_folder(req.server_dir);
  scan.client_dir = client.text;
  scan.server_dir = server.text;
  // Both texts are checked even when overrides make a folder unnecessary.
  TRY(refuse_control_characters(client, "701Kelvo"));
  TRY(refuse_control_characters(server, "701Voveda"));

  // 1. Dates.
  if (req.date_from && !is_valid_ymd_text(*req.date_from)) return fail("開始日期格式無效");
  if (req.date_to && !is_valid_ymd_text(*req.date_to)) return fail("結束日期格式無效");
  if (req.date_from && req.date_to && *req.date_from > *req.date_to) return fail("開始日期不能晚於結束日期");

  // 2. People.
  if (req.users_override) {
    if (req.users_override->size() > people_io::kMaxImportTextBytes) return fail("人員匯入內容超過 32 MB");
    // The tag differs from the one for a folder file, so the same content picked in the browser
    // and read from the folder gives different fingerprints. Preview and apply must use the same
    // source.
    stream << "701-legacy-import-v1" << kZero << "browser-Default.usr" << kZero << *req.users_override;
    scan.people_text = *req.users_override;
  } else {
    if (client.unsafe || !client.exists) return fail(fmt::format("找不到 701Kelvo 資料夾：{}", client.text));
    auto path = find_file(client, "Default.usr");
    // When no file is found the plain name is tried anyway, so that the read fails and its error
    // reaches the message. Dereferencing client.path is valid because exists is only set once a
    // path was resolved.
    const fs::path usr = path.value_or(*client.path / "Default.usr");
    // One byte past the reader's limit is enough for it to refuse a larger file.
    auto bytes = platform::read_file(usr, people_io::kMaxImportTextBytes + 1);
    if (!bytes) return fail(fmt::format("無法讀取 {}：{}", shown_path(client, platform::path_utf8(usr.filename())), bytes.error().message));
    // The raw bytes are hashed, not the converted text, so any change to the file shows in the
    // fingerprint even if the conversion would give the same people.
    stream << "701-legacy-import-v1" << kZero << "Default.usr" << kZero << *bytes;
    scan.people_text = TRY(people_io::read_default_usr(*bytes, *client.path, client.text));
  }

  // 3. Date range.
  stream << kZero << "attendance-event-date-range" << kZero << req.date_from.value_or("") << "/"
         << req.date_to.value_or("");

  // 4 and 5. Time zones and holidays, each from its override or its file.
  auto setting_bytes = [&](const std::optional<std::string>& override_text, std::string_view name) -> Result<std::string> {
    if (override_text) return decode_setting_hex(*override_text, name);
    TRY(refuse_unsafe(client, "701Kelvo"));
    return read_setting(client, name);
  };
  const std::string zon = TRY(setting_bytes(req.zones_override, "Default.zon"));
  stream << kZero << "client-time-zones" << kZero << zon;
  scan.time_zones = TRY(decode_legacy_zones(zon));
  const std::string hol = TRY(setting_bytes(req.holidays_override, "Default.hol"));
  const std::string special = TRY(setting_bytes(req.special_holidays_override, "SpecialHoliday.hol"));
  stream << kZero << "client-holidays" << kZero << hol << kZero << "client-special-holidays" << kZero << special;
  scan.holidays = TRY(parse_holiday_dates(hol, "Default.hol"));
  scan.special_holidays = TRY(parse_holiday_dates(special, "SpecialHoliday.hol"));

  // 6. Events.
  if (req.messages_override) {
    const std::string& text = *req.messages_override;
    stream << kZero << "browser-701Voveda-msg" << kZero << text;
    if (text.size() % 2 || text.size() > kMaxAttendanceText)
      return fail("選取的 701Voveda 歷史事件資料超出上限或格式無效");
    // Two hex digits make a byte, so 200 characters stand for one record of 100 bytes.
    scan.message_records = text.size() / 200;
    auto bytes = decode_hex(text);
    if (!bytes) return fail("歷史事件十六進位資料無效");
    scan.events = TRY(parse_msg_records(*bytes, "選取的 .msg 檔案"));
  } else {
    TRY(refuse_unsafe(server, "701Voveda"));
    // A missing folder simply means no events here. The scan can still succeed then if the punches
    // come from an override, as step 8 otherwise requires the folder.
    if (server.exists) {
      auto picked = pick_daily_files(*server.path, "msg", req.date_from, req.date_to);
      if (!picked) return fail(fmt::format("無法掃描 701Voveda 歷史事件：{}", picked.error().message));
      // Sorting fixes both the hash order and which file's copy of a repeated event is kept,
      // namely the first by path.
      std::sort(picked->begin(), picked->end());
      if (picked->size() > kMaxDailyFiles) return fail("一次最多掃描 370 個歷史事件檔，請設定較短的日期範圍");
      std::uint64_t total = 0;
      std::unordered_set<EventIdentity, EventIdentityHash> seen;
      for (const fs::path& p : *picked) {
        const std::string name = platform::path_utf8(p.filename());
        if (!valid_utf8(name)) return fail("701Voveda 歷史事件檔名無效");
        std::error_code ec;
        // The error code must be tested before size is used, because file_size returns the largest
        // possible value on failure. Such a file is left to the read below.
        const std::uint64_t size = fs::file_size(p, ec);
        // The size is known before the read, so an oversized folder is refused without reading it.
        if (!ec && total + size > kMaxMsgBytes) return fail("歷史事件檔總量超過 100 MB，請設定較短的日期範圍");
        // Reads at most one byte past what remains of the limit. With 104,857,000 bytes already
        // read, 600 remain and up to 601 are read; 601 would bring the total to 104,857,601 and be
        // refused. The subtraction cannot wrap, since total is at most the limit whenever the loop
        // comes round.
        auto bytes = platform::read_file(p, kMaxMsgBytes - total + 1);
        if (!bytes) return fail(fmt::format("無法讀取 701Voveda\\{}：{}", name, bytes.error().message));
        total += bytes->size();
        if (total > kMaxMsgBytes) return fail("歷史事件檔總量超過 100 MB，請設定較短的日期範圍");
        stream << kZero << "server-msg" << kZero << name << *bytes;
        // Counts stored records before repeats are dropped, so it can exceed the number of events
        // kept.
        scan.message_records += bytes->size() / kMsgRecord;
        auto events = TRY(parse_msg_records(*bytes, name));
        for (const controller::EventRecord& e : events) {
          // The same event stored in two days' files is kept once.
          if (!seen.insert(event_identity(e)).second) continue;
          // Too many distinct events fail the whole scan; the list is never silently cut short.
          if (scan.events.size() == kMaxLegacyEvents) return fail("單次最多匯入 1,000,000 筆歷史通行事件");
          scan.events.push_back(e);
        }
      }
    }
  }

  // 7. Door groups and the client's setting files, only when the people come from the folder.
  if (!req.users_override) {
    if (auto grp_path = find_file(client, "Default.grp")) {
      auto grp = platform::read_file(*grp_path);
      if (!grp) return fail(fmt::format("無法讀取 701Kelvo\\Default.grp：{}", grp.error().message));
      if (grp->size() != kGrpBytes) return fail("701Kelvo\\Default.grp 長度不符（應為 131,584 bytes），未匯入門組");
      // A read failure is taken as empty text here because both files are also in kFixed below,
      // where the inventory reads them again and reports the error.
      auto optional_bytes = [&](std::string_view name) {
        auto p = find_file(client, name);
        if (!p) return std::string();
        return platform::read_file(*p).value_or(std::string());
      };
      scan.door_groups = parse_door_groups(*grp, optional_bytes("Default.dgn"), optional_bytes("Default.dor"));
    }
    // The files are hashed in the order of this list, so reordering or extending it can change the
    // fingerprint of a folder that has not changed.
    static constexpr std::string_view kFixed[] = {
        "Default.acc",     "Default.dgn",     "Default.dor",     "Default.email",      "Default.grp",
        "Default.hol",     "SpecialHoliday.hol", "Default.sly", "Default.usrdep",     "Default.usrdep2",
        "Default.usrSite", "Default.wrk",     "Default.wrkName", "Default.zon"};
    // Hashes the file under its stored name, so renaming it changes the fingerprint, and hands the
    // bytes back for the caller to judge whether the setting is empty.
    auto read_inventory = [&](const fs::path& p) -> Result<std::string> {
      const std::string name = platform::path_utf8(p.filename());
      auto bytes = platform::read_file(p);
      if (!bytes) return fail(fmt::format("無法盤點 701Kelvo\\{}：{}", name, bytes.error().message));
      stream << kZero << "client-setting" << kZero << name << *bytes;
      return std::move(*bytes);
    };
    for (std::string_view fixed : kFixed) {
      auto p = find_file(client, fixed);
      if (!p) continue;
      const std::string bytes = TRY(read_inventory(*p));
      const std::string label = "701Kelvo\\" + platform::path_utf8(p->filename());
      // These files, and those of the next line, count towards the fingerprint but appear in
      // neither list shown to the operator.
      if (fixed == "Default.usrdep" || fixed == "Default.usrdep2" || fixed == "Default.wrkName") continue;
      if (fixed == "Default.grp" || fixed == "Default.dgn" || fixed == "Default.dor") continue;
      if (fixed == "Default.hol" || fixed == "SpecialHoliday.hol") {
        // A holiday file without dates is listed as empty. One with dates is listed nowhere, as
        // holidays are a kind of data the scan carries itself.
        if (TRY(parse_holiday_dates(bytes, fixed)).empty()) scan.empty_settings.push_back(label);
        continue;
      }
      if (fixed == "Default.zon") {
        auto zones = decode_legacy_zones(bytes);
        // A zone file that decodes and holds only zeros is listed as empty; one that decodes while
        // the scan has time zones is skipped as already covered.
        if (zones && all_zero(bytes)) {
          scan.empty_settings.push_back(label);
          continue;
        }
        if (zones && !scan.time_zones.empty()) continue;
      }
      if (fixed == "Default.zon" && bytes.size() == kZonBytes && all_zero(bytes))
        scan.empty_settings.push_back(label);
      else
        scan.other_files.push_back(label);
    }
    if (client.exists) {
      auto listing = list_files(*client.path);
      if (!listing) return fail(fmt::format("無法盤點 701Kelvo 資料夾：{}", listing.error().message));
      // Name order, so an unchanged folder gives the same fingerprint whatever order the file system lists.
      std::sort(listing->begin(), listing->end(), [](const Entry& a, const Entry& b) { return a.name < b.name; });
      for (const Entry& e : *listing) {
        // Listed by name only; its bytes are neither read nor hashed.
        if (core::iequals_ascii(e.name, "Default.usrDoorMap")) {
          scan.other_files.push_back("701Kelvo\\" + e.name);
          continue;
        }
        // Four digits followed by "Duty.wth", 12 characters together, such as "2024Duty.wth". The
        // length test comes first so that begin() + 4 stays within the name.
        const bool duty = e.name.size() == 12 &&
                          std::all_of(e.name.begin(), e.name.begin() + 4, [](char c) { return c >= '0' && c <= '9'; }) &&
                          core::iequals_ascii(std::string_view(e.name).substr(4), "Duty.wth");
        if (!duty && !core::iequals_ascii(e.name, "Leave.set")) continue;
        TRY(read_inventory(e.path));
        scan.other_files.push_back("701Kelvo\\" + e.name);
      }
      // Looks for Default.wrk01 to Default.wrk12 in number order, which keeps the hash order
      // fixed; numbers without a file are skipped.
      for (int m = 1; m <= 12; ++m) {
        auto p = find_file(client, fmt::format("Default.wrk{:02}", m));
        if (!p) continue;
        TRY(read_inventory(*p));
        scan.other_files.push_back("701Kelvo\\" + platform::path_utf8(p->filename()));
      }
    }
  }

  // 8. Punches.
  if (req.punches_override) {
    const std::string& text = *req.punches_override;
    if (text.size() > kMaxAttendanceText) return fail("考勤匯入內容超過 24 MB");
    stream << kZero << "browser-701Voveda-dut" << kZero << text;
    for (std::string_view line : core::split(text, '\n')) {
      const std::size_t comma = line.find(',');
      // A line whose text before the first comma is not a date, such as a heading, adds no day but
      // stays in the attendance text.
      if (comma != std::string_view::npos && is_valid_ymd_text(line.substr(0, comma)))
        scan.days.emplace_back(line.substr(0, comma));
    }
    scan.attendance_text = text;
  } else {
    if (server.unsafe || !server.exists) return fail(fmt::format("找不到 701Voveda 資料夾：{}", server.text));
    auto picked = pick_daily_files(*server.path, "dut", req.date_from, req.date_to);
    if (!picked) return fail(fmt::format("無法讀取 701Voveda 資料夾：{}", picked.error().message));
    std::sort(picked->begin(), picked->end());
    if (picked->size() > kMaxDailyFiles) return fail("一次最多掃描 370 個每日打卡檔，請設定較短的日期範圍");
    std::string text = std::string(kAttendanceHeader) + "\r\n";
    for (const fs::path& p : *picked) {
      const std::string name = platform::path_utf8(p.filename());
      const std::string stem = platform::path_utf8(p.stem());
      if (!valid_utf8(name) || !valid_utf8(stem)) return fail("701Voveda 打卡檔名稱無效");
      // Reached by odd names when no date bound was given. One such file stops the scan, whereas
      // with a bound pick_daily_files would already have left it out.
      if (stem.size() != 8 || !std::all_of(stem.begin(), stem.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return fail(fmt::format("打卡檔 {} 名稱須為 YYYYMMDD.dut", name));
      const std::string date = fmt::format("{}-{}-{}", stem.substr(0, 4), stem.substr(4, 2), stem.substr(6, 2));
      if (!is_valid_ymd_text(date)) return fail(fmt::format("打卡檔 {} 日期無效", name));
      std::error_code ec;
      const std::uint64_t size = fs::file_size(p, ec);
      // Checked before the read so that an unsuitable file is refused without loading it, and
      // again on the bytes read, since the size query may fail or the file may change in between.
      if (!ec && (size == 0 || size % kDutRecord || size > kDutMaxBytes))
        return fail(fmt::format("打卡檔 {} 的記錄長度不符", name));
      auto bytes = platform::read_file(p, kDutMaxBytes);
      if (!bytes) return fail(fmt::format("無法讀取 701Voveda\\{}：{}", name, bytes.error().message));
      if (bytes->empty() || bytes->size() % kDutRecord || bytes->size() > kDutMaxBytes)
        return fail(fmt::format("打卡檔 {} 的記錄長度不符", name));
      TRY(append_dut_punches(text, date, *bytes));
      stream << kZero << name << *bytes;
      scan.days.push_back(date);
    }
    // Without any daily file the attendance text stays empty instead of holding a lone header
    // line.
    if (!picked->empty()) scan.attendance_text = std::move(text);
    auto listing = list_files(*server.path);
    if (!listing) return fail(fmt::format("無法盤點 701Voveda 資料夾：{}", listing.error().message));
    // Only the presence of these files is reported; their content is not read and does not enter
    // the fingerprint.
    for (const Entry& e : *listing)
      for (std::string_view known : {"Default.IDName", "Default.AreaName", "default.addr", "Default.acc"})
        if (core::iequals_ascii(e.name, known)) scan.other_files.push_back("701Voveda\\" + e.name);
  }

  // 9. Finish.
  sort_unique(scan.other_files);
  sort_unique(scan.empty_settings);
  scan.fingerprint = stream.hex();
  return scan;
}

}  // namespace vorn::backup
