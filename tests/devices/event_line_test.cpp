// The console line of one controller event: field widths, the card text and the function code in two upper-case
// hexadecimal digits.
#include "devices/event_line.h"

#include <gtest/gtest.h>

namespace vorn::devices {
namespace {

controller::EventRecord event(std::uint8_t node, std::uint16_t user, std::uint32_t card, std::uint8_t func) {
  controller::EventRecord e;
  e.year = 25, e.month = 6, e.day = 15, e.hour = 14, e.minute = 45, e.second = 30;
  e.node = node;
  e.user_no = user;
  e.card_tag = card;
  e.func_code = func;
  return e;
}

TEST(EventLine, FieldsAndCodes) {
  EXPECT_EQ(format_event_line(event(1, 7, 0x0001007B, 0x0B)),
            "2025-06-15 14:45:30 | node   1 | user     7 | card 1:00123 | 允許｜刷卡 (0x0B)");
  const std::string wide = format_event_line(event(254, 65535, 0, 10));
  EXPECT_TRUE(wide.starts_with("2025-06-15 14:45:30 | node 254 | user 65535 | card 0:00000 | ")) << wide;
  EXPECT_TRUE(wide.ends_with(" (0x0A)")) << wide;
}

}  // namespace
}  // namespace vorn::devices
