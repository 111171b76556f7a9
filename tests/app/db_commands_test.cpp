// init-db and show as a user meets them: the built program, its output and its exit code.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/database.h"
#include "support/run_program.h"
#include "support/temp_dir.h"

namespace vorn::app {
namespace {

using test::run_program;

// Runs the built program's init-db and show on files in a temporary directory and compares exit
// code, output and error text exactly. Where a test needs existing content, it first writes the
// file itself, then starts the program on it. This helper reads a whole file in binary mode,
// without line-end translation, so a refused database can be compared byte for byte before and
// after the run.
std::string file_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(InitDb, CreatesTheFileAndSaysSoEachTime) {
  test::TempDir dir;
  // The first run creates the file and the second finds it there; both must succeed with the same
  // text. The relative name is resolved in the directory passed as the last argument and is
  // printed as given.
  for (int i = 0; i < 2; ++i) {
    auto run = run_program("vorn_access", {"init-db", "t.db"}, "", dir.path().string());
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.out, "已建立/開啟資料庫: t.db\n");
    EXPECT_EQ(run.err, "");
  }
  EXPECT_TRUE(std::filesystem::exists(dir.path() / "t.db"));
}

TEST(InitDb, RefusesAFileOfANewerVersionAndLeavesItAlone) {
  test::TempDir dir;
  std::string path = dir.file("v8.db");
  {
    auto db = core::Db::open_raw(path, core::kOpenFlags);
    ASSERT_TRUE(db);
    // Version 8 is one above the 7 the program supports, so raising the supported version means
    // changing this number and the expected message too.
    ASSERT_TRUE(db->exec("CREATE TABLE t(x); PRAGMA user_version=8;"));
  }
  std::string before = file_bytes(path);
  auto run = run_program("vorn_access", {"init-db", path});
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "錯誤: 資料庫版本 8 高於程式支援版本 7\n");
  EXPECT_EQ(file_bytes(path), before);
}

TEST(Show, EmptyDatabase) {
  test::TempDir dir;
  // Nothing has created t.db yet: show on a missing file succeeds with zero counts.
  auto run = run_program("vorn_access", {"show", dir.file("t.db")});
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.out, "users: 0   events: 0\n\n-- users --\n\n-- recent events --\n");
  EXPECT_EQ(run.err, "");
}

TEST(Show, PeopleAndEventsInFixedColumnsWithNullsAsEmptyText) {
  test::TempDir dir;
  std::string path = dir.file("t.db");
  {
    auto db = core::open_database(path);
    ASSERT_TRUE(db) << db.error().message;
    // User 12345 is inserted before 7 but listed after it, as people come out by number. The
    // values 12345, EMPLOYEE-7 and the fifteen-character card text are each wider than their
    // column.
    ASSERT_TRUE(db->exec(
        "INSERT INTO users(user_no,card_display,emp_id,name) VALUES(1,'1:00001','E1','王小明'),"
        "(12345,'12:00345',NULL,NULL),(7,'超過十四個字元的卡號顯示文字呢','EMPLOYEE-7','Ann');"
        "INSERT INTO access_events(event_time,node,user_no,card_display,name_snapshot,event_name,source_device) "
        "VALUES('2025-03-01 08:00:00',1,7,'0:00077','王小明','正常通行','10.0.0.1:1621@1'),"
        "('2025-03-02 09:30:00',2,0,NULL,NULL,NULL,NULL);"));
  }
  auto run = run_program("vorn_access", {"show", path});
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.err, "");
  // Columns pad but never cut here: a value that is too long pushes the rest of its line to the
  // right. Widths count characters, so 王小明 gets five blanks to fill eight, plus the separator.
  // Events run newest first. A missing source device prints a text of its own, while the other
  // nulls leave blank columns.
  EXPECT_EQ(run.out,
            "users: 3   events: 2\n"
            "\n-- users --\n"
            "  #1    1:00001        E1     王小明\n"
            "  #7    超過十四個字元的卡號顯示文字呢 EMPLOYEE-7 Ann\n"
            "  #12345 12:00345" + std::string(6 + 1 + 6 + 1, ' ') + "\n" +
            "\n-- recent events --\n"
            "  2025-03-02 09:30:00  來源端點未記錄 node2  #0" + std::string(3 + 1 + 14 + 1 + 8 + 1, ' ') + "\n" +
            "  2025-03-01 08:00:00  10.0.0.1:1621@1 node1  #7    0:00077        王小明      正常通行\n");
}

TEST(Show, ReportsADatabaseThatCannotBeOpened) {
  test::TempDir dir;
  std::string path = dir.file("not-a-db");
  // The unnamed stream is destroyed at the end of this statement, so the text is on disk before
  // the program starts.
  std::ofstream(path) << "this is not a database file, just some text that is long enough to be read";
  auto run = run_program("vorn_access", {"show", path});
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "錯誤: file is not a database\n");
}

}  // namespace
}  // namespace vorn::app
