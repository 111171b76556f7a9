/*
 * Turns bytes received from elsewhere into a listed restore point and, on request, restores from
 * it at once. The bytes move through three names in the backup folder: written under the first,
 * adjusted and checked under the second, kept under the third, and only then entered in the point
 * table. A failure at any of these steps ends in one cleanup that knows how far the import came.
 * Switching first asks for idle controller work, then hands the new point's id to the full
 * restore.
 */
#include "backup/external_backup.h"

#include <filesystem>

#include "backup/full_restore.h"
#include "backup/restore_points.h"
#include "backup/snapshot.h"
#include "core/text.h"
#include "platform/clock.h"
#include "platform/file_errors.h"
#include "platform/files.h"
#include "platform/utf8.h"

namespace vorn::backup {

namespace {

namespace fs = std::filesystem;

constexpr std::size_t kDisplayNameMax = 80;
constexpr std::string_view kDefaultName = "backup.sqlite";

// Unicode's letters and digits, whatever the process's own locale is.
bool letter_or_digit(char32_t cp) {
  // ASCII is settled by range here, so only code points from 0x80 up reach the core lookup.
  if (cp < 0x80) return (cp >= '0' && cp <= '9') || (cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z');
  return core::is_letter_or_digit(cp);
}

// Expects the file to exist already, made private by the caller. Flush and close are checked like
// the write, since a full or failing disk may report its error only there.
Result<void> write_all(const fs::path& path, std::string_view bytes) {
  auto out = platform::FileWriter::open_existing(path);
  if (!out) return fail("寫入備份檔失敗：" + out.error().message);
  if (auto wrote = out->write_all(bytes); !wrote) return fail("寫入備份檔失敗：" + wrote.error().message);
  if (auto flushed = out->flush(); !flushed) return fail("保存備份檔失敗：" + flushed.error().message);
  if (auto closed = out->close(); !closed) return fail("保存備份檔失敗：" + closed.error().message);
  return {};
}

void remove_quietly(const fs::path& p) {
  if (platform::path_exists(p)) (void)platform::remove_file(p);
}

}  // namespace

std::string backup_display_name(std::string_view given_name) {
  // Both separators split whatever system the name came from: "C:\dir/a.sqlite" gives "a.sqlite".
  // A name that ends in a separator gives an empty part, which the default replaces below.
  std::string_view last = given_name.substr(given_name.find_last_of("/\\") == std::string_view::npos
                                                ? 0
                                                : given_name.find_last_of("/\\") + 1);
  bool valid_text = true;
  // One malformed sequence rejects the whole name, so the label is never built from the readable
  // rest of a broken one.
  for (std::size_t pos = 0; pos < last.size();) {
    bool valid = true;
    platform::next_code_point(last, pos, valid);
    valid_text = valid_text && valid;
  }
  if (last.empty() || !valid_text) last = kDefaultName;
  std::string out;
  std::size_t kept = 0;
  // The limit counts kept code points, not bytes: 80 three-byte characters give 240 bytes, and
  // dropped characters use up none of the 80. A name such as "###" leaves nothing, so callers must
  // expect an empty result.
  for (std::size_t pos = 0; pos < last.size() && kept < kDisplayNameMax;) {
    const char32_t cp = platform::next_code_point(last, pos);
    if (letter_or_digit(cp) || cp == ' ' || cp == '-' || cp == '.' || cp == '_') {
      platform::append_utf8(out, cp);
      ++kept;
    }
  }
  return out;
}

Result<std::int64_t> load_external_backup(core::Db& db, std::string_view bytes, std::string_view given_name) {
  if (bytes.empty()) return fail("備份檔是空的，沒有載入任何資料");
  if (bytes.size() > kMaxExternalBackupBytes) return fail("備份檔超過 128 MB，請確認使用的是系統產生的 SQLite 備份");
  const fs::path folder = TRY(backup_folder(db));
  if (auto made = platform::create_folders(folder); !made) return fail("無法建立本機備份資料夾：" + made.error().message);
  TRY(clean_stale_backup_temps(folder));
  const std::int64_t page_size = TRY(database_page_size(db));

  const std::string micros = std::to_string(platform::unix_us());
  const fs::path uploading = folder / (".import-" + micros + ".uploading");
  const fs::path checking = folder / (".import-" + micros + ".sqlite");
  const fs::path kept = folder / ("migration-" + micros + "-" + std::string(kKindRestoredPoint) + ".sqlite");
  bool created = false;
  bool kept_made = false;

  auto imported = [&]() -> Result<std::int64_t> {
    if (auto made = platform::create_private_file(uploading); !made)
      return fail("無法暫存備份檔：" + made.error().message);
    created = true;
    TRY(write_all(uploading, bytes));
    if (auto moved = platform::rename_durable(uploading, checking, false); !moved)
      return fail("無法暫存外部資料庫：" + moved.error().message);
    // The user's file stays as it came; only this copy is brought to the live page size, so that it restores.
    auto checked = set_snapshot_journal_delete(checking);
    if (checked) checked = match_snapshot_page_size(checking, page_size);
    // Verified last, so the check covers the file as the journal and page-size steps left it.
    if (checked) checked = verify_snapshot(checking);
    if (!checked) return fail("檔案不是可用的系統資料庫備份：" + checked.error().message);
    if (auto moved = platform::rename_durable(checking, kept, false); !moved)
      return fail("無法保存備份：" + moved.error().message);
    kept_made = true;
    // Taken from the kept file, since the page-size step may have changed the bytes; a digest of
    // the received bytes could then fail a later restore.
    const FileDigest digest = TRY(file_digest(kept));
    const std::string name = backup_display_name(given_name);
    TRY(insert_backup_point(db, name.empty() ? "載入的外部備份" : "外部備份 · " + name, kKindRestoredPoint,
                            path_text(kept), digest.sha256, static_cast<std::int64_t>(digest.size)));
    // Must be read before any further insert on this connection, which would replace the id.
    return db.last_insert_rowid();
  }();
  // Only files this import created are removed: an exclusive create that failed names someone else's file.
  if (created) {
    remove_quietly(uploading);
    remove_quietly(checking);
    remove_quietly(platform::path_plus(checking, "-journal"));
    // Without its row the kept file would lie in the folder unlisted, so a failed digest or insert
    // removes it too.
    if (!imported && kept_made) remove_quietly(kept);
  }
  return imported;
}

Outcome switch_to_external_backup(core::Db& db, std::string_view bytes, std::string_view given_name) {
  // Asked before the import so that a refusal adds no point; the restore asks again under the
  // maintenance flag.
  if (auto idle = check_device_jobs_idle(db); !idle) return {true, idle.error().message};
  auto id = load_external_backup(db, bytes, given_name);
  if (!id) return {true, id.error().message};
  return restore_backup_point(db, *id, std::nullopt);
}

}  // namespace vorn::backup
