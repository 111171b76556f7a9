#pragma once
// Verified snapshots of the live database. A snapshot is a complete copy made page by page through SQLite's
// online backup, switched to journal mode DELETE so it stands alone without -wal or -shm files, and checked
// before anyone relies on it: PRAGMA integrity_check says "ok", the tables users, auth_accounts and
// migration_backups exist, and PRAGMA foreign_key_check finds no row. A snapshot is first written under a
// working name that begins with a dot, created exclusively and private to the owner, and reaches its final name
// only by a rename after every check has passed, so no reader ever finds a half-made or unchecked copy there.
#include <cstdint>
#include <filesystem>
#include <string>

#include "core/db.h"

namespace vorn::backup {

// The path as UTF-8 text for messages and stored rows: bytes that are not UTF-8 become U+FFFD.
std::string path_text(const std::filesystem::path& path);

// SHA-256 of a whole file as 64 lower-case hexadecimal digits, and its size in bytes; read in 1 MiB chunks.
// "無法檢查備份檔：" or "無法讀取備份檔：" with the system's text.
struct FileDigest {
  std::string sha256;
  std::uint64_t size = 0;
};
Result<FileDigest> file_digest(const std::filesystem::path& path);

// Runs every check on the file, in this order, and gives the first failure's message: a file still in WAL mode
// ("備份檔仍是 WAL 日誌模式，不是可單獨使用的快照"), opening it read-only ("無法開啟備份檔："), the integrity check
// ("SQLite 快照完整性檢查失敗：" and its first row), each required table ("備份缺少 Vorn Access 必要資料表「…」，
// 不支援載入或還原") and the foreign keys ("備份有 N 筆關聯檢查錯誤"), the last on a thread of its own with a
// 16 MiB stack named sqlite-fk-integrity.
Result<void> verify_snapshot(const std::filesystem::path& path);

// PRAGMA integrity_check on an open connection, first row only.
Result<void> snapshot_integrity_check(core::Db& db);
// The foreign-key check of the file, as verify_snapshot's thread runs it.
Result<void> check_snapshot_foreign_keys(const std::filesystem::path& path);
// Opens the file read-write and sets journal mode DELETE ("無法開啟資料庫快照：", "無法整理資料庫快照：").
Result<void> set_snapshot_journal_delete(const std::filesystem::path& path);
// The page size of the connection's main database.
Result<std::int64_t> database_page_size(core::Db& db);
// Rewrites a snapshot in journal mode DELETE to the page size when its own differs (a VACUUM; nothing happens when
// they agree): SQLite's online backup cannot copy pages of one size into a WAL database of another, so a file of
// another size could never replace the live data. Only ever called on the program's own copy of a file.
// "無法開啟資料庫快照：", "無法調整資料庫快照頁面大小：" with SQLite's text.
Result<void> match_snapshot_page_size(const std::filesystem::path& path, std::int64_t page_size);

// How an online copy went: backup steps taken, and how often SQLite started the copy over because another
// connection changed the source between two steps.
struct OnlineCopyStats {
  int steps = 0;
  int restarts = 0;
};
// Copies the main database of the connection into the existing (empty) file, 100 pages per step until done. A
// step that finds the source busy or locked ends the copy with SQLite's text; there is no retry. The copy runs
// inside one read transaction on the source (opened here when the connection has none), so writers on other
// connections neither block it nor make it start over: it copies the database as it was when it began.
// "建立資料庫快照失敗：" with SQLite's text.
Result<void> copy_database_online(core::Db& source, const std::filesystem::path& file, OnlineCopyStats* stats = nullptr);

// Writes a verified snapshot of the database file to destination, which must not exist yet ("備份目標已存在，
// 拒絕覆寫：" and the path; nothing else happens then). The database is opened read-only ("無法唯讀開啟資料庫：");
// the copy is made in ".snapshot-<nanoseconds>.sqlite.tmp" beside the destination and renamed to it only when
// verified ("無法保存資料庫快照："); the working file never remains. Makes no restore point row.
Result<void> backup_database_to_file(const std::filesystem::path& database, const std::filesystem::path& destination);

}  // namespace vorn::backup
