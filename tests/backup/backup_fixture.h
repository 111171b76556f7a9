#pragma once
// A database in a temp folder with the drive mapping pointed into that folder, so the default secondary folder
// "E:\Vorn-Access-backups\database" is a real folder of the test; the file hooks are cleared after each test.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "backup/restore_points.h"
#include "core/change_watch.h"
#include "core/connection_pool.h"
#include "core/database.h"
#include "backup/snapshot.h"
#include "platform/files.h"
#include "support/db_fixture.h"
#include "support/file_bytes.h"
#include "platform/environment.h"

namespace vorn::backup::test {

namespace fs = std::filesystem;

class BackupTest : public vorn::test::DbTest {
 protected:
  void SetUp() override {
    vorn::test::DbTest::SetUp();
    if (const char* root = std::getenv("VORN_WINDOWS_ROOT")) saved_root_ = root;
    platform::set_environment_variable("VORN_WINDOWS_ROOT", platform::path_utf8(dir_.path() / "windows"));
    // As in the server: a connection kept for the next request and the file's change watch hold the file while
    // its data is replaced.
    core::give_back_database(path_, core::take_database(path_).value());
    ASSERT_EQ(core::kept_connections(path_), 1u);
    ASSERT_TRUE(core::watch_database(sqlite3_db_filename(db().raw(), "main"), [](const core::CommitChanges&) {}));
  }
  void TearDown() override {
    platform::set_rename_fault(nullptr);
    platform::set_remove_fault(nullptr);
    if (saved_root_.empty()) {
      platform::unset_environment_variable("VORN_WINDOWS_ROOT");
    } else {
      platform::set_environment_variable("VORN_WINDOWS_ROOT", saved_root_);
    }
  }
  // The backup folder of the test database.
  fs::path points() const { return dir_.path() / "backups" / "migration"; }
  // The default secondary folder as the drive mapping sees it.
  fs::path secondary() const { return dir_.path() / "windows" / "E" / "Vorn-Access-backups" / "database"; }
  static std::string daily(const std::string& date) { return "vorn-access-daily-" + date + ".sqlite"; }
  // The SHA-256 of a file, empty when it cannot be read.
  static std::string digest(const fs::path& file) {
    auto d = file_digest(file);
    return d ? d->sha256 : std::string();
  }
  // Opens the file again the way the program does after a crash, and checks that it is whole.
  void reopen_after_crash() {
    db_.reset();
    auto reopened = core::open_database(path_);
    ASSERT_TRUE(reopened) << reopened.error().message;
    db_.emplace(std::move(*reopened));
    EXPECT_EQ(one("PRAGMA integrity_check"), "ok");
  }
  void set(const std::string& key, const std::string& value) {
    ASSERT_TRUE(db().run("INSERT INTO app_settings(key,value) VALUES(?1,?2) ON CONFLICT(key) DO UPDATE SET value=?2",
                         key, value));
  }

 private:
  std::string saved_root_;
};

}  // namespace vorn::backup::test
