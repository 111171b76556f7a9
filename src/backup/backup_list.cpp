/*
 * Builds the JSON of the backup page and the file names offered for a downloaded point.
 * backups_page_json asks for the hold state first, copies the newest rows into memory, then
 * fetches the backup folder and checks each row's file against it. An error in one of these steps
 * ends the page, while a failed count or company name is only shown as 0 or empty text. The
 * company name is read through read_company_name for both the page and the download name.
 */
#include "backup/backup_list.h"

#include <filesystem>

#include "controller/collection_hold.h"
#include "core/settings.h"
#include "core/text.h"
#include "platform/files.h"
#include "platform/utf8.h"
#include "web/reply.h"

namespace vorn::backup {

namespace {

constexpr int kListedPoints = 80;

// The list's mark: the point's file is where a point may be and still has its size.
bool looks_valid(const std::string& path, std::int64_t size_bytes, const std::filesystem::path& folder) {
  const std::filesystem::path file = platform::utf8_path(path);
  if (!path_in_backup_folder(file, folder)) return false;
  std::error_code ec;
  // symlink_status looks at the entry itself, so a link to a regular file is refused too; a
  // missing file also has another type and ends here.
  if (std::filesystem::symlink_status(file, ec).type() != std::filesystem::file_type::regular) return false;
  const auto size = std::filesystem::file_size(file, ec);
  return !ec && static_cast<std::int64_t>(size) == size_bytes;
}

std::int64_t count_or_zero(core::Db& db, std::string_view sql) {
  auto n = db.query_int(sql);
  // The outer test is for a failed query, the inner one for a query without a value.
  return n && *n ? **n : 0;
}

// The company name with every character that a file name cannot hold (controls, and \ / : * ? " < > |) as '_'.
std::string file_name_site(std::string_view company) {
  std::string out;
  std::size_t pos = 0;
  while (pos < company.size()) {
    // Moves pos past the character it returns, which is what ends the loop. Working in code points
    // keeps a multi-byte character whole.
    const char32_t c = platform::next_code_point(company, pos);
    const bool control = c < 32 || (c >= 127 && c <= 159);
    // The c < 128 test must come before the cast: U+012F cut to one byte would be 0x2F, a slash,
    // and would be replaced wrongly.
    const bool reserved =
        c < 128 && std::string_view("\\/:*?\"<>|").find(static_cast<char>(c)) != std::string_view::npos;
    if (control || reserved) {
      out += '_';
    } else {
      platform::append_utf8(out, c);
    }
  }
  // Trimming comes after the replacement, so a name of spaces falls back to "vorn-access" while
  // "///" stays as "___".
  std::string site(core::trim_unicode_space(out));
  return site.empty() ? "vorn-access" : site;
}

}  // namespace

std::string read_company_name(core::Db& db) {
  auto name = core::get_setting(db, "company_name");
  if (!name || !*name) return {};
  return std::string(core::trim_ascii(**name));
}

Result<std::string> backups_page_json(core::Db& db) {
  const bool paused = TRY(controller::restore_collection_held(db));
  struct Row {
    std::int64_t id;
    std::string label, kind, created_at, path;
    std::int64_t size_bytes;
  };
  std::vector<Row> rows;
  {
    auto stmt = TRY(
        db.prepare("SELECT id,label,kind,created_at,path,size_bytes FROM migration_backups ORDER BY id DESC LIMIT ?1"));
    TRY(stmt.bind(1, kListedPoints));
    while (TRY(stmt.step()))
      rows.push_back({stmt.int64(0), stmt.text(1), stmt.text(2), stmt.text(3), stmt.text(4), stmt.int64(5)});
  }
  const std::filesystem::path folder = TRY(backup_folder(db));

  std::string list;
  for (const Row& r : rows) {
    if (!list.empty()) list += ',';
    list += "{\"id\":" + std::to_string(r.id) + ",\"label\":" + web::json_quoted(r.label) +
            ",\"kind\":" + web::json_quoted(r.kind) + ",\"created_at\":" + web::json_quoted(r.created_at) +
            ",\"size_bytes\":" + std::to_string(r.size_bytes) +
            ",\"valid\":" + (looks_valid(r.path, r.size_bytes, folder) ? "true" : "false") + "}";
  }
  const std::int64_t people = count_or_zero(db, "SELECT COUNT(*) FROM users");
  const std::int64_t devices = count_or_zero(db, "SELECT COUNT(*) FROM configured_devices WHERE retired_at IS NULL");
  return "{\"ok\":true,\"collection_paused\":" + std::string(paused ? "true" : "false") +
         ",\"site\":" + web::json_quoted(read_company_name(db)) + ",\"people\":" + std::to_string(people) +
         ",\"devices\":" + std::to_string(devices) + ",\"backups\":[" + list + "]}";
}

Result<BackupPoint> download_backup_point(core::Db& db, std::int64_t id) { return verify_backup_point(db, id); }

DownloadName backup_download_name(core::Db& db, std::int64_t id) {
  std::string created;
  // A failed query or an unknown id leaves the text empty, and the stamp below is then the id.
  if (auto c = db.query_text("SELECT created_at FROM migration_backups WHERE id=?1", id); c && *c) created = **c;
  std::string digits;
  for (char ch : created)
    if (ch >= '0' && ch <= '9') digits += ch;
  // Digits in the form YYYYMMDDHHMMSS give YYYY-MM-DD_HHMM; the seconds are dropped, so two points
  // of the same minute share a stamp.
  const std::string stamp = digits.size() >= 12 ? digits.substr(0, 4) + "-" + digits.substr(4, 2) + "-" +
                                                      digits.substr(6, 2) + "_" + digits.substr(8, 4)
                                                : std::to_string(id);
  return {"vorn-access-backup-" + stamp + ".sqlite", file_name_site(read_company_name(db)) + "_" + stamp + ".sqlite"};
}

}  // namespace vorn::backup
