// The cloud files live beside the database: in its folder, or in the working folder for a bare file name.
#include <gtest/gtest.h>

#include <fstream>

#include "cloud/cloud_state.h"
#include "cloud/pushed_settings.h"
#include "support/temp_dir.h"

namespace vorn::cloud {
namespace {

TEST(CloudFiles, LieBesideTheDatabase) {
  EXPECT_EQ(cloud_state_path("/data/site/vorn.db"), std::filesystem::path("/data/site/cloud.json"));
  EXPECT_EQ(cloud_state_path("vorn.db"), std::filesystem::path("cloud.json"));
  EXPECT_EQ(cloud_state_path("/vorn.db"), std::filesystem::path("/cloud.json"));
}

TEST(CloudFiles, TheRecordLoadsOnlyWhenItReadsAndHasItsKeys) {
  vorn::test::TempDir dir;
  const std::string db = dir.file("vorn.db");
  EXPECT_FALSE(load_cloud_state(db));  // no file
  std::ofstream(dir.path() / "cloud.json") << R"({"site_id":"s1","secret":"k","brand":{"name":"n"}})";
  auto state = load_cloud_state(db);
  ASSERT_TRUE(state);
  EXPECT_EQ(state->site_id, "s1");
  EXPECT_EQ(brand_text(state->brand, "name"), "n");
  std::filesystem::remove(dir.path() / "cloud.json");
  std::filesystem::create_directory(dir.path() / "cloud.json");
  EXPECT_FALSE(load_cloud_state(db));  // a folder in its place does not read
}

}  // namespace
}  // namespace vorn::cloud
