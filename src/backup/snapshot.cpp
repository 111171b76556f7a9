/*
 * Copies a SQLite database into a file that stands alone, and checks such files. The chain is
 * copy_database_online, then set_snapshot_journal_delete, then verify_snapshot, and the order
 * matters because the copy can inherit a WAL header that verification rejects. The steps share no
 * state but the file: each opens its own connection by path and closes it before the next begins.
 * Digests and page size changes stand apart from the chain.
 */
#include "backup/snapshot.h"

#include <openssl/evp.h>

#include <array>
#include <atomic>
#include <memory>
#include <vector>

#include "core/db_busy.h"
#include "platform/clock.h"
#include "platform/crash_point.h"
#include "platform/files.h"
#include "platform/read_file.h"
#include "platform/thread.h"
#include "platform/utf8.h"

namespace vorn::backup {

namespace {

// Pages copied per call; with 4,096-byte pages that is 409,600 bytes.
constexpr int kPagesPerStep = 100;
constexpr std::size_t kDigestChunk = 1 << 20;
constexpr std::size_t kForeignKeyStack = 16 * 1024 * 1024;

// Literal file names (no URI parameters), one thread per connection.
constexpr int kReadOnly = SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX;
// Without the create flag a missing file is an error and not a new empty database;
// copy_database_online adds the flag itself.
constexpr int kReadWrite = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX;

// Two lower-case digits a byte, high half first: 0xAF gives 10 and 15, so "af". Digests are
// compared as text, so the letter case must not change.
std::string hex(const unsigned char* bytes, std::size_t n) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(n * 2);
  for (std::size_t i = 0; i < n; ++i) {
    out += kDigits[bytes[i] >> 4];
    out += kDigits[bytes[i] & 0xF];
  }
  return out;
}

// Bytes 18 and 19 of a database header are 2 while the file is in WAL mode. A file too short to hold a header
// is left to SQLite to refuse.
bool header_says_wal(const std::filesystem::path& path) {
  auto file = platform::FileReader::open(path);
  if (!file) return false;
  char header[20];
  std::size_t got = 0;
  // One read may return fewer bytes than asked for, so it repeats until offsets 18 and 19 are
  // filled. A file that cannot be opened counts as not WAL here; verify_snapshot then reports the
  // failure when SQLite opens it.
  while (got < sizeof header) {
    auto n = file->read_some(header + got, sizeof header - got);
    if (!n || *n == 0) return false;
    got += *n;
  }
  return header[18] == 2 || header[19] == 2;
}

Result<bool> has_table(core::Db& db, std::string_view name) {
  auto found = TRY(db.query_int("SELECT EXISTS(SELECT 1 FROM sqlite_master WHERE type='table' AND name=?1)", name));
  return found.value_or(0) != 0;
}

}  // namespace

std::string path_text(const std::filesystem::path& path) { return platform::lossy_utf8(platform::path_utf8(path)); }

// Size and hash come from the same pass, so they describe the same bytes, and memory use stays at
// one chunk whatever the file's size. An empty file is no error: it gives size 0 and the hash of
// no input.
Result<FileDigest> file_digest(const std::filesystem::path& path) {
  auto file = platform::FileReader::open(path);
  if (!file) return fail("無法檢查備份檔：" + file.error().message);
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) return fail("無法檢查備份檔：SHA-256 無法使用");
  std::vector<char> chunk(kDigestChunk);
  FileDigest digest;
  while (true) {
    auto n = file->read_some(chunk.data(), chunk.size());
    if (!n) return fail("無法讀取備份檔：" + n.error().message);
    if (*n == 0) break;
    EVP_DigestUpdate(ctx.get(), chunk.data(), *n);
    digest.size += *n;
  }
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_DigestFinal_ex(ctx.get(), out, &len);
  digest.sha256 = hex(out, len);
  return digest;
}

Result<void> snapshot_integrity_check(core::Db& db) {
  // A sound database answers with the single row "ok"; otherwise the rows describe problems and
  // the first one goes into the message. No row at all becomes an empty text and fails too.
  auto first = TRY(db.query_text("PRAGMA integrity_check"));
  std::string row = first.value_or("");
  if (row != "ok") return fail("SQLite 快照完整性檢查失敗：" + row);
  return {};
}

Result<void> check_snapshot_foreign_keys(const std::filesystem::path& path) {
  auto db = core::Db::open_raw(platform::path_utf8(path), kReadOnly);
  if (!db) return fail("無法檢查 SQLite 關聯：" + db.error().message);
  // Gives one row for each violating reference, so the number of rows is the number in the
  // message.
  auto stmt = TRY(db->prepare("PRAGMA foreign_key_check"));
  std::vector<std::string> rows;
  while (TRY(stmt.step())) rows.push_back(stmt.text(0) + ":" + stmt.text(1));
  if (!rows.empty()) return fail("備份有 " + std::to_string(rows.size()) + " 筆關聯檢查錯誤");
  return {};
}

Result<void> verify_snapshot(const std::filesystem::path& path) {
  // A WAL file cannot stand alone, and opening it would leave -wal and -shm files beside it.
  if (header_says_wal(path)) return fail("備份檔仍是 WAL 日誌模式，不是可單獨使用的快照");
  {
    // This connection closes with the block, before the thread below opens its own.
    auto db = core::Db::open_raw(platform::path_utf8(path), kReadOnly);
    if (!db) return fail("無法開啟備份檔：" + db.error().message);
    TRY(snapshot_integrity_check(*db));
    // Tells this program's databases from other sound SQLite files. Only the presence of the
    // tables is tested, not their columns.
    for (const char* table : {"users", "auth_accounts", "migration_backups"}) {
      if (!TRY(has_table(*db, table)))
        return fail(std::string("備份缺少 Vorn Access 必要資料表「") + table + "」，不支援載入或還原");
    }
  }
  // The check recurses through SQLite's parser for every table, hence a thread with a large stack of its own.
  auto outcome = std::make_shared<std::optional<Result<void>>>();
  // The result has two layers: an empty optional means the thread ended by an exception, a filled
  // one holds the check's own success or failure.
  platform::ThreadOptions options;
  options.stack_bytes = kForeignKeyStack;
  options.name = "sqlite-fk-integrity";
  auto thread = platform::spawn_thread(
      [outcome, path] {
        try {
          *outcome = check_snapshot_foreign_keys(path);
        } catch (...) {
          outcome->reset();
        }
      },
      options);
  if (!thread) return fail("無法啟動 SQLite 關聯檢查：" + thread.error().message);
  // No lock guards the outcome, so it may be read only after the join.
  thread->join();
  if (!*outcome) return fail("SQLite 關聯檢查執行緒異常結束");
  return **outcome;
}

Result<void> set_snapshot_journal_delete(const std::filesystem::path& path) {
  auto db = core::Db::open_raw(platform::path_utf8(path), kReadWrite);
  if (!db) return fail("無法開啟資料庫快照：" + db.error().message);
  auto mode = db->exec("PRAGMA journal_mode=DELETE");
  if (!mode) return fail("無法整理資料庫快照：" + mode.error().message);
  return {};
}

Result<std::int64_t> database_page_size(core::Db& db) {
  // Zero stands for no answer and is not a page size SQLite can have, so it never equals a real
  // one.
  return TRY(db.query_int("PRAGMA page_size")).value_or(0);
}

Result<void> match_snapshot_page_size(const std::filesystem::path& path, std::int64_t page_size) {
  auto db = core::Db::open_raw(platform::path_utf8(path), kReadWrite);
  if (!db) return fail("無法開啟資料庫快照：" + db.error().message);
  auto resized = [&]() -> Result<void> {
    if (TRY(database_page_size(*db)) == page_size) return {};
    TRY(db->exec("PRAGMA page_size=" + std::to_string(page_size) + "; VACUUM;"));
    // Read back because SQLite ignores an invalid size without an error: asking for 1000 on a 4096
    // file leaves 4096, which is reported as a failure.
    const std::int64_t now = TRY(database_page_size(*db));
    if (now != page_size) return fail("頁面大小仍是 " + std::to_string(now) + " 位元組");
    return {};
  }();
  if (!resized) return fail("無法調整資料庫快照頁面大小：" + resized.error().message);
  return {};
}

Result<void> copy_database_online(core::Db& source, const std::filesystem::path& file, OnlineCopyStats* stats) {
  auto dest = core::Db::open_raw(platform::path_utf8(file), kReadWrite | SQLITE_OPEN_CREATE);
  if (!dest) return fail("建立資料庫快照失敗：" + dest.error().message);
  // Without a read transaction of its own the copy would see every commit of another connection and start
  // over from the first page; on a site that collects events all day it might never end.
  const bool own_read = sqlite3_get_autocommit(source.raw()) != 0;
  // A caller already inside a transaction keeps it, and it is neither committed nor rolled back
  // here. The SELECT is needed because a deferred BEGIN fixes no view of the data until the first
  // read.
  if (own_read) {
    auto begun = source.exec("BEGIN DEFERRED; SELECT count(*) FROM sqlite_master;");
    if (!begun) {
      (void)source.exec("ROLLBACK");
      return fail("建立資料庫快照失敗：" + begun.error().message);
    }
  }
  sqlite3_backup* backup = sqlite3_backup_init(dest->raw(), "main", source.raw(), "main");
  int rc = SQLITE_OK;
  std::string error;
  if (!backup) {
    error = core::db_error(dest->raw()).message;
  } else {
    int last_remaining = -1;
    do {
      // A database of 250 pages takes three steps, leaving 150, 50 and 0; the last returns
      // SQLITE_DONE. Any other code, busy included, ends the loop as a failure without a retry.
      rc = sqlite3_backup_step(backup, kPagesPerStep);
      int remaining = sqlite3_backup_remaining(backup);
      if (stats) {
        ++stats->steps;
        // The remaining count normally falls, so a rise means the copy began again: 400, 300, 900
        // counts one restart. The initial -1 keeps the first step out of the comparison.
        if (last_remaining >= 0 && remaining > last_remaining) ++stats->restarts;
      }
      last_remaining = remaining;
    } while (rc == SQLITE_OK);
    if (rc != SQLITE_DONE) error = core::db_error_text(rc, nullptr);
    // Called after a failed step too, as it releases the backup object. Its own error is used only
    // when no earlier one was recorded.
    int finish = sqlite3_backup_finish(backup);
    if (error.empty() && finish != SQLITE_OK) error = core::db_error(dest->raw()).message;
  }
  // Ends the read transaction only after the copy is finished, since it is what holds the view
  // steady across the steps.
  if (own_read) (void)source.exec("COMMIT");
  if (!error.empty()) return fail("建立資料庫快照失敗：" + error);
  return {};
}

Result<void> backup_database_to_file(const std::filesystem::path& database, const std::filesystem::path& destination) {
  if (platform::path_exists(destination)) return fail("備份目標已存在，拒絕覆寫：" + path_text(destination));
  auto db = core::Db::open_raw(platform::path_utf8(database), kReadOnly);
  if (!db) return fail("無法唯讀開啟資料庫：" + db.error().message);
  // Waits up to five seconds for another connection's lock before giving up.
  sqlite3_busy_timeout(db->raw(), 5000);
  const std::int64_t nanos = platform::unix_us() * 1000;
  if (nanos < 0) return fail("系統時間早於 1970 年，無法建立備份");
  // Placed beside the destination so that the last step is a plain rename and a half-made copy
  // never carries the requested name.
  const std::filesystem::path work =
      platform::file_beside(destination, ".snapshot-" + std::to_string(nanos) + ".sqlite.tmp");
  if (auto created = platform::create_private_file(work); !created)
    return fail("無法建立私有備份暫存檔：" + created.error().message);
  Result<void> outcome = copy_database_online(*db, work);
  if (outcome) outcome = set_snapshot_journal_delete(work);
  if (outcome) outcome = verify_snapshot(work);
  if (outcome) {
    platform::crash_point("snapshot.verified");
    // Does not replace, so a destination that appeared after the check at the top makes this fail
    // and stays untouched.
    if (auto moved = platform::rename_durable(work, destination, false); !moved)
      outcome = fail("無法保存資料庫快照：" + moved.error().message);
  }
  // After a successful rename nothing is left under the working name, so this removes the file of
  // a failed attempt only.
  if (platform::path_exists(work)) (void)platform::remove_file(work);
  return outcome;
}

}  // namespace vorn::backup
