// The simulator's seed (the program's --seed file) read back through the system's own controller code: the
// cards and templates it gives are what a controller holding them answers, and a bad line changes no station.
#include <gtest/gtest.h>

#include "controller/fingerprint.h"
#include "controller/user_read.h"
#include "controller_sim/seed.h"
#include "support/sim_harness.h"

namespace vorn::controller {
namespace {

TEST(SimSeed, CardsAndTemplatesAreWhatTheControllerAnswers) {
  test::SimHarness h({1, 2}, sim::Series::E);
  sim::Simulator& s = h.sim();
  s.add_station(3, sim::Series::H);
  for (std::uint8_t st : {1, 2}) s.with_station(st, [](sim::Station& x) { x.set_reader_mode(3, 0); });
  ASSERT_TRUE(sim::apply_seed(s, "# two people on station 1, one on the lift unit\n"
                                 "user 1 5 4000000001\r\n"
                                 "\n"
                                 "  user 1 6 77\n"
                                 "fingerprint 1 5 2\n"
                                 "fingerprint 1 6 1\n"
                                 "user 3 9 123456\n"));
  auto users = read_device_users(h.address(), 1, 5, 2);
  ASSERT_TRUE(users) << users.error().message;
  EXPECT_EQ((*users)[0].card, 4000000001u);
  EXPECT_EQ((*users)[0].flags >> 6, 1);
  EXPECT_EQ((*users)[1].card, 77u);
  EXPECT_EQ(read_h_series_users(h.address(), 3, 9).value().card, 123456u);
  EXPECT_EQ(read_h_series_users(h.address(), 3, 9).value().mode_flags & 3, 1);

  auto five = read_fingerprint_templates(h.address(), 1, 5);
  ASSERT_TRUE(five) << five.error().message;
  EXPECT_EQ(five->lengths, (std::vector<std::uint32_t>{300, 300}));
  ASSERT_EQ(five->data.size(), 2 * kTemplateBlock);
  Bytes first = sim::seed_template(1, 5, 0), second = sim::seed_template(1, 5, 1);
  first.insert(first.end(), second.begin(), second.end());
  EXPECT_EQ(five->data, first);
  auto six = read_fingerprint_templates(h.address(), 1, 6);
  ASSERT_TRUE(six) << six.error().message;
  EXPECT_EQ(six->lengths.size(), 1u);
  EXPECT_NE(Bytes(six->data.begin(), six->data.begin() + kTemplateBlock), Bytes(five->data.begin(), five->data.begin() + kTemplateBlock));
  // The station without a seeded position holds nothing.
  EXPECT_TRUE(read_fingerprint_templates(h.address(), 2, 5).value().data.empty());
}

TEST(SimSeed, ABadLineNamesItselfAndChangesNoStation) {
  test::SimHarness h({1}, sim::Series::E);
  h.sim().add_station(2, sim::Series::H);
  const struct {
    const char* text;
    const char* error;
  } cases[] = {
      {"user 1 5 100\ncard 1 5 100\n", "種子檔第 2 行：格式應為 user <站號> <用戶位置> <卡號> 或 fingerprint <站號> <用戶位置> <枚數>"},
      {"user 1 5\n", "種子檔第 1 行：格式應為 user <站號> <用戶位置> <卡號> 或 fingerprint <站號> <用戶位置> <枚數>"},
      {"user 1 5 100 extra\n", "種子檔第 1 行：格式應為 user <站號> <用戶位置> <卡號> 或 fingerprint <站號> <用戶位置> <枚數>"},
      {"user 0 5 100\n", "種子檔第 1 行：站號須為 1~254"},
      {"user 1 5 100\nuser 7 5 100\n", "種子檔第 2 行：模擬卡機沒有站號 7"},
      {"user 1 65536 100\n", "種子檔第 1 行：用戶位置須為 0~65535"},
      {"user 1 5 4294967296\n", "種子檔第 1 行：卡號須為 0~4294967295"},
      {"user 1 5 -1\n", "種子檔第 1 行：卡號須為 0~4294967295"},
      {"user 2 1024 100\n", "種子檔第 1 行：H 系列的用戶位置須小於 1024"},
      {"user 1 5 100\nfingerprint 1 5 3\n", "種子檔第 2 行：指紋枚數須為 1 或 2"},
      {"fingerprint 1 5 0\n", "種子檔第 1 行：指紋枚數須為 1 或 2"},
      {"fingerprint 2 5 1\n", "種子檔第 1 行：只有 E 系列站號能保存指紋範本"},
  };
  for (const auto& c : cases) {
    auto r = sim::apply_seed(h.sim(), c.text);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error().message, c.error);
  }
  EXPECT_TRUE(h.sim().with_station(1, [](sim::Station& st) { return st.users.empty() && st.fingerprints.empty(); }));
  EXPECT_TRUE(h.sim().with_station(2, [](sim::Station& st) { return st.h_users.empty(); }));
}

}  // namespace
}  // namespace vorn::controller
