// The machine identity sent at sign-up: the registry's MachineGuid read as the 256-byte buffer allows, hashed
// behind the fixed tag line.
#include <gtest/gtest.h>

#include <cstdlib>

#include "cloud/cloud_account.h"
#include "core/sha256.h"
#include "platform/registry.h"
#include "platform/utf8.h"
#include "support/temp_dir.h"
#include "platform/environment.h"
#include "platform/files.h"

namespace vorn::cloud {
namespace {

TEST(MachineHash, TheGuidAsTheRegistryCallReadsIt) {
  test::TempDir dir;
  platform::set_environment_variable("VORN_REGISTRY_DIR", platform::path_utf8(dir.path()));
  EXPECT_EQ(machine_hash().error().message, "無法取得這台電腦的識別資料");  // no value
  auto seed = [](const platform::RegistryValue& v) {
    ASSERT_TRUE(platform::write_registry_value(platform::kMachineGuidKey, "MachineGuid", v));
  };
  seed(std::string("  abc-123\t"));
  ASSERT_TRUE(machine_hash());
  EXPECT_EQ(*machine_hash(), machine_hash_digest("abc-123"));
  EXPECT_EQ(machine_hash_digest("abc-123"), core::sha256_hex("vorn-access-hw-v1\nabc-123"));
  EXPECT_EQ(machine_hash()->size(), 64u);

  struct Case {
    platform::RegistryValue value;
    bool readable;
  };
  const Case cases[] = {
      {std::string(127, 'a'), true},    // 127 units and the NUL fill the 256 bytes
      {std::string(128, 'a'), false},   // one more does not fit
      {std::string("   "), false},      // only blanks
      {std::uint32_t{7}, false},        // not text
      {std::string("機器"), true},
  };
  for (const Case& c : cases) {
    seed(c.value);
    EXPECT_EQ(machine_hash().has_value(), c.readable);
  }
  platform::unset_environment_variable("VORN_REGISTRY_DIR");
}

TEST(WideText, UnitsAndBack) {
  EXPECT_EQ(platform::to_wide("a機"), std::u16string(u"a機\0", 3));
  EXPECT_EQ(platform::to_wide("\xF0\x9F\x98\x80"), std::u16string(u"\xD83D\xDE00\0", 3));  // a surrogate pair
  EXPECT_EQ(platform::from_wide_lossy(u"a\xD83D\xDE00"), "a\xF0\x9F\x98\x80");
  EXPECT_EQ(platform::from_wide_lossy(std::u16string(1, u'\xDC00')), "\xEF\xBF\xBD");  // half a pair
}

}  // namespace
}  // namespace vorn::cloud
