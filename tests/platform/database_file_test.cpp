// Whether the file a SQLite connection holds is still the one its path names, on a real WAL file: untouched it is;
// renamed away, removed, or with another file renamed over it, it is not. On Windows each of those is refused while
// the connection holds the file, and the answer stays that the file is the one named (the same changes made from
// outside Windows' share modes: database_file_windows_test.cpp). A connection with no file behind it has no answer.
#include "platform/database_file.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "database_file_fixture.h"
#include "support/temp_dir.h"

namespace vorn::platform {
namespace {

#ifdef _WIN32
constexpr bool kHeldFileIsLocked = true;
#else
constexpr bool kHeldFileIsLocked = false;
#endif

TEST(DatabaseFile, AFileRenamedAwayRemovedOrReplacedIsNoLongerTheOneNamed) {
  struct Case {
    const char* name;
    // Whether the system let it happen.
    std::function<bool(const std::filesystem::path& db, const std::filesystem::path& spare)> change;
  };
  const std::vector<Case> cases = {
      {"untouched", [](const auto&, const auto&) { return true; }},
      {"renamed away",
       [](const auto& db, const auto&) {
         std::error_code refused;
         std::filesystem::rename(db, db.string() + ".away", refused);
         return !refused;
       }},
      {"removed",
       [](const auto& db, const auto&) {
         std::error_code refused;
         return std::filesystem::remove(db, refused) && !refused;
       }},
      {"another file renamed over it",
       [](const auto& db, const auto& spare) {
         std::error_code refused;
         std::filesystem::rename(spare, db, refused);
         return !refused;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    HeldDatabase held(dir.path() / "live.db", dir.path() / "spare.db");
    ASSERT_TRUE(held.open()) << held.error();
    EXPECT_EQ(database_file_replaced(held.db()).value(), false);
    const bool changed = c.change(held.path(), held.spare());
    const bool untouched = std::string_view(c.name) == "untouched";
    EXPECT_EQ(changed, untouched || !kHeldFileIsLocked);
    auto replaced = database_file_replaced(held.db());
    ASSERT_TRUE(replaced) << replaced.error().message;
    EXPECT_EQ(*replaced, changed && !untouched);
  }
}

TEST(DatabaseFile, AConnectionWithoutAFileHasNoAnswer) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open_v2(":memory:", &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr), SQLITE_OK);
  auto replaced = database_file_replaced(db);
  sqlite3_close(db);
  ASSERT_FALSE(replaced);
  EXPECT_EQ(replaced.error().message, "無法確認資料庫檔案是否仍是路徑所指的檔案");
}

}  // namespace
}  // namespace vorn::platform
