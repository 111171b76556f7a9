/*
 * Turns the live database into a recorded snapshot file and later proves that such a file may
 * still be used. Creation runs in a fixed order: find the folder from the connection, clear old
 * working files, copy and check under a temporary name, rename, hash, and insert the row last.
 * Verification goes the other way, from the row to the path, the digest and the snapshot checks.
 * The path tests are separate functions because stored paths are plain table data, and deleting is
 * held to a narrower rule than reading.
 */
#include "backup/restore_points.h"

#include <algorithm>
#include <array>
#include <optional>

#include "backup/snapshot.h"
#include "platform/clock.h"
#include "platform/file_errors.h"
#include "platform/files.h"

namespace vorn::backup {

namespace {

constexpr std::int64_t kStaleAfterMs = 86'400'000;
// Cleaning matches these prefixes only. Each begins with a dot, so no "migration-" file can match;
// a new sort of working file is cleaned up only once its prefix is added here.
constexpr std::array<std::string_view, 5> kWorkingPrefixes = {".plain-", ".verify-", ".restore-", ".import-",
                                                              ".fresh-"};
// Used both to accept a kind and to recognise a file name, so a kind left out here can neither be
// created nor have its file deleted.
constexpr std::array<std::string_view, 4> kKinds = {kKindImportBefore, kKindImportAfter, kKindRestoreGuard,
                                                    kKindRestoredPoint};

// Looks at the written components only. It has to run on the raw path, since canonicalising would
// already have resolved the dots away.
bool plain_components(const std::filesystem::path& p) {
  for (const auto& part : p)
    if (part == "." || part == "..") return false;
  return true;
}

}  // namespace

Result<std::filesystem::path> database_folder(core::Db& db, std::string_view no_file_text) {
  // SQLite may give an empty name rather than null for a temporary or in-memory database, hence
  // the further tests below. "/data/a.db" yields "/data"; a bare "a.db" has a file name but no
  // parent and is refused.
  const char* name = sqlite3_db_filename(db.raw(), "main");
  if (!name) return fail(std::string(no_file_text));
  std::string_view text = name;
  const std::filesystem::path file = platform::utf8_path(text);
  if (text.empty() || text == ":memory:" || !file.has_filename()) return fail("目前資料庫不支援檔案備份");
  if (!file.has_parent_path()) return fail("無法取得資料庫資料夾");
  return file.parent_path();
}

Result<std::filesystem::path> backup_folder(core::Db& db) {
  return TRY(database_folder(db, "無法取得資料庫檔案位置，未建立備份")) / "backups" / "migration";
}

bool path_in_backup_folder(const std::filesystem::path& path, const std::filesystem::path& folder) {
  if (!path.is_absolute() || !plain_components(path)) return false;
  std::error_code ec;
  // Resolves links in the part that exists and keeps the rest, so the file itself need not exist.
  // The folder gets the same treatment, otherwise a link above it would make the two differ.
  std::filesystem::path real = std::filesystem::weakly_canonical(path, ec);
  if (ec) return false;
  std::filesystem::path base = std::filesystem::weakly_canonical(folder, ec);
  if (ec) return false;
  // Compares whole components, not text: with base "/d/migration", the path "/d/migration-old/x"
  // fails at "migration-old", which a string prefix test would have let through.
  auto r = real.begin();
  for (auto b = base.begin(); b != base.end(); ++b, ++r) {
    if (b->empty()) continue;  // the empty last component of a folder written with a trailing separator
    if (r == real.end() || *r != *b) return false;
  }
  // Nothing left over means the path is the folder itself, which is not a file inside it.
  return r != real.end();
}

bool deletable_point_file(const std::filesystem::path& path, const std::filesystem::path& folder) {
  if (!path_in_backup_folder(path, folder)) return false;
  // Canonical forms without a trailing separator, so "/a/b/" and "/a/b" name one folder.
  auto canonical_folder = [](const std::filesystem::path& p) -> std::optional<std::filesystem::path> {
    std::error_code ec;
    std::filesystem::path c = std::filesystem::weakly_canonical(p, ec);
    if (ec) return std::nullopt;
    return c.filename().empty() ? c.parent_path() : c;
  };
  auto parent = canonical_folder(path.parent_path());
  // A file in a subfolder passes the test above but stops here. A folder that cannot be resolved
  // gives an empty optional, which differs from the parent's value and so refuses too.
  if (!parent || parent != canonical_folder(folder)) return false;
  const std::string file_name = platform::path_utf8(path.filename());
  std::string_view name = file_name;
  if (!name.starts_with("migration-") || !name.ends_with(".sqlite")) return false;
  name.remove_prefix(std::string_view("migration-").size());
  name.remove_suffix(std::string_view(".sqlite").size());
  // For "migration-1700000000000000-import_after.sqlite" the name is now
  // "1700000000000000-import_after": 16 digits, a dash at index 16, and the rest must equal one of
  // the kinds exactly.
  std::size_t digits = 0;
  while (digits < name.size() && name[digits] >= '0' && name[digits] <= '9') ++digits;
  if (digits == 0 || digits >= name.size() || name[digits] != '-') return false;
  return std::find(kKinds.begin(), kKinds.end(), name.substr(digits + 1)) != kKinds.end();
}

Result<void> clean_stale_backup_temps(const std::filesystem::path& folder) {
  const std::int64_t limit = platform::unix_ms() - kStaleAfterMs;
  auto entries = platform::list_folder(folder);
  if (!entries) return fail("無法檢查備份暫存檔：" + entries.error().message);
  for (const platform::FolderEntry& e : *entries) {
    const std::string& name = e.name;
    bool working = false;
    for (std::string_view prefix : kWorkingPrefixes) working = working || name.starts_with(prefix);
    // Younger files are spared because another run may still be writing them; a modification time
    // in the future counts as young as well.
    if (!working || e.is_folder || e.is_link || e.modified_unix_ms >= limit) continue;
    if (auto removed = platform::remove_file(folder / platform::utf8_path(e.name)); !removed)
      return fail("無法清理中斷留下的備份暫存檔：" + removed.error().message);
  }
  return {};
}

Result<void> insert_backup_point(core::Db& db, std::string_view label, std::string_view kind, std::string_view path,
                                 std::string_view sha256, std::int64_t size_bytes) {
  TRY(db.run("INSERT INTO migration_backups(label,kind,path,sha256,size_bytes) VALUES(?1,?2,?3,?4,?5)", label, kind,
             path, sha256, size_bytes));
  return {};
}

Result<std::int64_t> create_backup_point(core::Db& db, std::string_view label, std::string_view kind) {
  // The kind becomes part of a file name, so only the four words are taken.
  if (std::find(kKinds.begin(), kKinds.end(), kind) == kKinds.end()) return fail("還原點種類無效：" + std::string(kind));
  const std::filesystem::path folder = TRY(backup_folder(db));
  if (auto made = platform::create_folders(folder); !made) return fail("無法建立本機備份資料夾：" + made.error().message);
  TRY(clean_stale_backup_temps(folder));

  // One reading names both the working and the final file. A negative value would put a minus sign
  // before the digits, a name deletable_point_file does not accept.
  const std::int64_t micros = platform::unix_us();
  if (micros < 0) return fail("系統時間早於 1970 年，無法建立備份");
  const std::filesystem::path work = folder / (".plain-" + std::to_string(micros) + ".sqlite");
  const std::filesystem::path final_file =
      folder / ("migration-" + std::to_string(micros) + "-" + std::string(kind) + ".sqlite");

  Result<void> made = platform::create_private_file(work);
  if (!made) return fail("無法建立私有備份暫存檔：" + made.error().message);
  made = copy_database_online(db, work);
  // Must come before verify_snapshot: the copied pages can carry the live file's WAL marking, and
  // a file marked so is refused.
  if (made) made = set_snapshot_journal_delete(work);
  if (made) made = verify_snapshot(work);
  if (made) {
    if (auto moved = platform::rename_durable(work, final_file, false); !moved)
      made = fail("無法保存備份：" + moved.error().message);
  }
  if (!made) {
    (void)platform::remove_file(work);
    (void)platform::remove_file(final_file);
    return std::unexpected(made.error());
  }

  // Hashed under its final name, after the last change to its contents, because
  // verify_backup_point compares these values with a fresh reading. As the row is written after
  // the copy, the snapshot does not list itself.
  FileDigest digest = TRY(file_digest(final_file));
  TRY(insert_backup_point(db, label, kind, path_text(final_file), digest.sha256,
                          static_cast<std::int64_t>(digest.size)));
  return db.last_insert_rowid();
}

Result<BackupPoint> verify_backup_point(core::Db& db, std::int64_t id) {
  BackupPoint point;
  {
    auto stmt = TRY(db.prepare(
        "SELECT label,kind,path,sha256,size_bytes,created_at FROM migration_backups WHERE id=?1"));
    TRY(stmt.bind(1, id));
    if (!TRY(stmt.step())) return fail("找不到這個還原點，請重新整理");
    point = {id, stmt.text(0), stmt.text(1), stmt.text(2), stmt.text(3), stmt.int64(4), stmt.text(5)};
  }
  const std::filesystem::path folder = TRY(backup_folder(db));
  const std::filesystem::path file = platform::utf8_path(point.path);
  if (!path_in_backup_folder(file, folder)) return fail("還原點不在系統備份資料夾中，已拒絕操作");
  FileDigest digest = TRY(file_digest(file));
  // A negative recorded size turns into a huge unsigned number (-1 becomes 2^64 - 1), so it fails
  // the comparison instead of passing by accident.
  if (digest.size != static_cast<std::uint64_t>(point.size_bytes) || digest.sha256 != point.sha256)
    return fail("備份檔校驗碼不符，可能已損毀或被修改；沒有還原任何資料");
  // A matching digest only shows that file and row agree; a row from elsewhere could describe a
  // file that is no usable database.
  TRY(verify_snapshot(file));
  return point;
}

}  // namespace vorn::backup
