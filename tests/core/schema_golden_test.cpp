// The stored schema of a new database, compared text for text with the committed dump. A change to any table,
// index or trigger text shows up here and must be made on purpose (rerun with VORN_UPDATE_GOLDEN=1).
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "db_fixture.h"

namespace vorn::core {
namespace {

TEST(Schema, NewDatabaseMatchesTheGoldenDump) {
  test::TempDir dir;
  std::string path = dir.file("golden.db");
  test_util::FullOpenCounter counter;
  EXPECT_TRUE(counter.open_was_full(path));
  // A second open finds the new file current and leaves it so.
  EXPECT_FALSE(counter.open_was_full(path));
  std::string dump = test_util::schema_dump(path);
  std::string golden_path = std::string(VORN_GOLDEN_DIR) + "/schema.sql";
  if (const char* update = std::getenv("VORN_UPDATE_GOLDEN"); update && std::string(update) == "1") {
    std::ofstream(golden_path, std::ios::binary) << dump;
  }
  std::ifstream in(golden_path, std::ios::binary);
  ASSERT_TRUE(in) << "missing " << golden_path;
  std::ostringstream golden;
  golden << in.rdbuf();
  EXPECT_EQ(dump, golden.str());
}

}  // namespace
}  // namespace vorn::core
