// The set-up wizard's stored record and its JSON form.
#include <gtest/gtest.h>

#include "core/wizard_state.h"

namespace vorn::core {
namespace {

// Both comparisons cover the whole text, so they pin the member order completed, step, data as
// well as the defaults: a fresh state is at step 1, and its data is an empty object, not null.
TEST(WizardState, SerialisesInTheFixedMemberOrder) {
  EXPECT_EQ(core::wizard_state_json(core::WizardState{}), R"({"completed":false,"step":1,"data":{}})");
  core::WizardState done;
  done.completed = true;
  done.step = 8;
  // Only the outer three members have a fixed order. nlohmann::json sorts object keys, so
  // company_name comes out before usage_scenario although it is given second here.
  done.data = nlohmann::json{{"usage_scenario", "company"}, {"company_name", "甲公司"}};
  EXPECT_EQ(core::wizard_state_json(done),
            R"({"completed":true,"step":8,"data":{"company_name":"甲公司","usage_scenario":"company"}})");
}

TEST(WizardState, ReadsBackWhatItWrote) {
  core::WizardState state;
  state.step = 4;
  state.data = nlohmann::json{{"card_machine_ip", "10.0.0.5"}};
  auto back = core::parse_wizard_state(core::wizard_state_json(state));
  ASSERT_TRUE(back) << back.error().message;
  EXPECT_FALSE(back->completed);
  EXPECT_EQ(back->step, 4);
  EXPECT_EQ(back->data, state.data);
  // The saver checks the range; the record reads any integer step.
  EXPECT_EQ(core::parse_wizard_state(R"({"data":{},"step":9,"completed":true})").value().step, 9);
}

TEST(WizardState, RefusesTextsThatAreNotAState) {
  // Not JSON, not an object, a missing member, a wrong type, a fraction and an overflowing step
  // all end in the same message, so a caller cannot tell them apart by it.
  for (const char* text : {"", "[]", "{", R"({"step":1,"data":{}})", R"({"completed":"no","step":1,"data":{}})",
                           R"({"completed":false,"step":1.5,"data":{}})", R"({"completed":false,"data":{}})",
                           R"({"completed":false,"step":1})", R"({"completed":false,"step":99999999999,"data":{}})"}) {
    auto state = core::parse_wizard_state(text);
    ASSERT_FALSE(state) << text;
    EXPECT_EQ(state.error().message, "設定資料格式無效");
  }
}

TEST(WizardState, ReadsOnlyExactlyTheThreeMembersOnceEach) {
  // The record's own object counts as a level: 127 arrays inside it make 128 levels and are read,
  // 128 arrays make 129 and are refused.
  std::string deep_ok = std::string(127, '[') + std::string(127, ']');
  std::string too_deep = std::string(128, '[') + std::string(128, ']');
  struct Case {
    std::string text;
    bool valid;
  };
  // A step passes from 0 to 255, and 3.0 fails because it is not written as an integer. The data
  // member must be present but may hold null or an array.
  const Case cases[] = {
      {R"({"completed":false,"step":0,"data":null})", true},
      {R"({"completed":false,"step":255,"data":[1,"a"]})", true},
      {R"( {"completed":true,"step":8,"data":{}} )", true},
      {R"({"completed":false,"step":1,"data":)" + deep_ok + "}", true},
      {R"({"completed":false,"step":1,"data":)" + too_deep + "}", false},
      {R"({"completed":false,"step":256,"data":{}})", false},
      {R"({"completed":false,"step":-1,"data":{}})", false},
      {R"({"completed":false,"step":"3","data":{}})", false},
      {R"({"completed":false,"step":3.0,"data":{}})", false},
      {R"({"completed":false,"step":1,"data":{},"more":1})", false},
      {R"({"completed":false,"completed":true,"step":1,"data":{}})", false},
      {R"({"completed":false,"step":1,"data":{}} x)", false},
  };
  for (const auto& c : cases) EXPECT_EQ(core::parse_wizard_state(c.text).has_value(), c.valid) << c.text;
}

}  // namespace
}  // namespace vorn::core
