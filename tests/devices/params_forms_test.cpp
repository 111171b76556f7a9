// The parameter routes' field readers and option-block helpers: what each accepts, refuses and gives.
#include <gtest/gtest.h>

#include "devices/param_forms.h"

namespace vorn::devices {
namespace {

// Checks the form readers and option-block helpers as plain function calls, without a database or
// a simulated controller. Each test builds its fields, mostly through this one-pair helper, and
// compares what the reader returns: a bool for flags, an optional for numbers, a value or a
// refusal message for lists. An empty map stands for a field that was not sent, which the user
// list treats differently from a field sent empty. The tests share no state.
web::FormFields one(const std::string& key, const std::string& value) { return {{key, value}}; }

// The match is exact, without trimming or case folding, so " 1" and "True" read as off, and so
// does a field that was not sent.
TEST(ParamForms, DoorFlagsAcceptOneTrueAndOnExactly) {
  const struct {
    const char* value;
    bool set;
  } cases[] = {{"1", true}, {"true", true}, {"on", true}, {"True", false}, {"yes", false}, {" 1", false}, {"0", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(form_door_flag(one("main_entry", c.value), "main_", "entry"), c.set);
  }
  EXPECT_FALSE(form_door_flag({}, "main_", "entry"));

  // The prefix picks the door: the beep is sent under main_, so it must stay off in the wg_ flags.
  const web::FormFields f{{"wg_antipassback", "on"}, {"wg_fp_only", "1"}, {"main_egress_beep", "1"}};
  controller::DoorFlags wg = form_door_option_flags(f, "wg_");
  EXPECT_TRUE(wg.antipassback);
  EXPECT_TRUE(wg.fp_only);
  EXPECT_FALSE(wg.egress_beep);
  EXPECT_TRUE(form_door_option_flags(f, "main_").egress_beep);
}

// Seconds times 100, rounded: 12.345 gives 1234.5 and so 1235. The limit of 600 s is 60000, which
// still fits 16 bits.
TEST(ParamForms, RelaySecondsBecomeRoundedHundredths) {
  const struct {
    const char* text;
    std::optional<std::uint16_t> want;
  } cases[] = {{"2.5", 250},     {"600", 60000},      {"12.345", 1235},    {" 1.2 ", 120},    {"0", 0},
               {"+3", 300},      {".5", 50},          {"600.01", std::nullopt}, {"-1", std::nullopt},
               {"abc", std::nullopt}, {"1e2", std::nullopt}, {"", std::nullopt},    {"inf", std::nullopt},
               {"1.2.3", std::nullopt}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(form_relay_hundredths(one("main", c.text), "main"), c.want);
  }
  EXPECT_EQ(form_relay_hundredths({}, "main"), std::nullopt);
  // Hundredths are rounded to one decimal: 1234 shows as 12.3 and 1235 as 12.4.
  EXPECT_EQ(seconds_text(1234), "12.3");
  EXPECT_EQ(seconds_text(1235), "12.4");
  EXPECT_EQ(seconds_text(60000), "600.0");
}

TEST(ParamForms, OneByteNumbers) {
  EXPECT_EQ(form_opt_u8(one("arm_delay", "255"), "arm_delay"), 255);
  EXPECT_EQ(form_opt_u8(one("arm_delay", " 7"), "arm_delay"), 7);
  EXPECT_EQ(form_opt_u8(one("arm_delay", "+7"), "arm_delay"), 7);
  EXPECT_EQ(form_opt_u8(one("arm_delay", "256"), "arm_delay"), std::nullopt);
  EXPECT_EQ(form_opt_u8(one("arm_delay", "-1"), "arm_delay"), std::nullopt);
  EXPECT_EQ(form_opt_u8({}, "arm_delay"), std::nullopt);
}

TEST(ParamForms, UserAndTargetLists) {
  // Empty items are skipped and duplicates are kept, but a blank inside the list refuses all of
  // it.
  EXPECT_EQ(form_user_list(one("users", "3,,5")).value(), (std::vector<std::uint32_t>{3, 5}));
  EXPECT_EQ(form_user_list(one("users", "+7,7")).value(), (std::vector<std::uint32_t>{7, 7}));
  EXPECT_TRUE(form_user_list(one("users", "")).value().empty());
  EXPECT_EQ(form_user_list(one("users", "3, 5")).error().message, "人員清單格式無效");
  EXPECT_EQ(form_user_list(one("users", "-3")).error().message, "人員清單格式無效");
  EXPECT_EQ(form_user_list({}).error().message, "請選擇人員");

  EXPECT_EQ(form_target_list(one("targets", "a@1, b@2,,")).value(), (std::vector<std::string>{"a@1", " b@2"}));
  EXPECT_EQ(form_target_list({}).error().message, "請選擇目標卡機");

  EXPECT_EQ(list_template_targets(" x ,src@1,,y", "src@1"), (std::vector<std::string>{"x", "y"}));
  EXPECT_TRUE(list_template_targets(" , src@1 ,", "src@1").empty());
}

TEST(ParamForms, AutoOpenFlagsAndTokenNeedThirtyFiveBytes) {
  // 35 bytes is the shortest block that has an index 34, the last byte used here.
  controller::Bytes q(35, 0x00);
  q[31] = 0x04;         // main door auto-open on
  q[33] = 0x80 | 0x08;  // opens at the start, zone 62 disarms
  q[34] = 0x08;
  EXPECT_EQ(auto_open_flags(q), (AutoOpenFlags{true, true, true, false, false, true}));
  // The token is bytes 31 to 34 in hex: 04, 00, 88, 08.
  EXPECT_EQ(auto_open_flag_token(q), "04008808");
  q.pop_back();
  EXPECT_EQ(auto_open_flags(q), std::nullopt);
  EXPECT_EQ(auto_open_flag_token(q), std::nullopt);
}

TEST(ParamForms, ScanAddresses) {
  std::deque<std::string> list;
  for (int host = 1; host <= 254; ++host) push_scan_address(list, "192.168.1", host, 1621);
  ASSERT_EQ(list.size(), 254u);
  EXPECT_EQ(list.front(), "192.168.1.1:1621");
  EXPECT_EQ(list.back(), "192.168.1.254:1621");
}

}  // namespace
}  // namespace vorn::devices
