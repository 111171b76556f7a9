#pragma once
// A WAL database held open by a SQLite connection, with a spare database file beside it to put in its place.
#include <sqlite3.h>

#include <filesystem>
#include <string>

namespace vorn::platform {

class HeldDatabase {
 public:
  HeldDatabase(std::filesystem::path path, std::filesystem::path spare)
      : path_(std::move(path)), spare_(std::move(spare)) {}
  ~HeldDatabase() { sqlite3_close(db_); }
  HeldDatabase(const HeldDatabase&) = delete;

  // Makes the spare file, then opens the database and reads it, so the connection holds the file.
  bool open() {
    if (!make(spare_, "CREATE TABLE t(a); INSERT INTO t VALUES('spare')")) return false;
    if (sqlite3_open_v2(utf8(path_).c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK)
      return false;
    return exec(db_, "PRAGMA journal_mode=WAL; CREATE TABLE t(a); INSERT INTO t VALUES('live'); SELECT * FROM t");
  }
  std::string error() const { return db_ ? sqlite3_errmsg(db_) : "no connection"; }
  sqlite3* db() const { return db_; }
  const std::filesystem::path& path() const { return path_; }
  const std::filesystem::path& spare() const { return spare_; }

 private:
  // SQLite takes paths in UTF-8 on every system.
  static std::string utf8(const std::filesystem::path& p) {
    const std::u8string text = p.u8string();
    return std::string(text.begin(), text.end());
  }
  static bool exec(sqlite3* db, const char* sql) { return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK; }
  static bool make(const std::filesystem::path& file, const char* sql) {
    sqlite3* db = nullptr;
    const bool ok = sqlite3_open_v2(utf8(file).c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) ==
                        SQLITE_OK &&
                    exec(db, sql);
    sqlite3_close(db);
    return ok;
  }

  std::filesystem::path path_, spare_;
  sqlite3* db_ = nullptr;
};

}  // namespace vorn::platform
