// The attendance day's time texts: what a person may type for a time and the one form it is stored in.
#include <gtest/gtest.h>

#include "core/hhmm.h"

namespace vorn::core {
namespace {

TEST(Hhmm, ReadsTheLooseFormsAndRefusesTheRest) {
  struct Row {
    const char* text;
    std::optional<int> minutes;
  };
  const Row rows[] = {
      {"00:00", 0},       {"23:59", 1439},   {"7:5", 425},       {" 7:5 ", 425},    {"\t07:05\n", 425},
      {"+7:05", 425},     {"007:0005", 425}, {"24:00", {}},      {"12:60", {}},     {"12", {}},
      {"12: 30", {}},     {"12 :30", {}},    {"-1:30", {}},      {"12:-0", 720},    {"12:30:00", {}},
      {":30", {}},        {"12:", {}},       {"", {}},           {"a:30", {}},      {"0x1:30", {}},
      {"99999999999999999999:00", {}},
  };
  for (const Row& r : rows) EXPECT_EQ(parse_hhmm(r.text), r.minutes) << "'" << r.text << "'";
}

TEST(Hhmm, WritesZeroPaddedWithoutWrappingTheHour) {
  EXPECT_EQ(format_hhmm(0), "00:00");
  EXPECT_EQ(format_hhmm(5), "00:05");
  EXPECT_EQ(format_hhmm(425), "07:05");
  EXPECT_EQ(format_hhmm(1439), "23:59");
  EXPECT_EQ(format_hhmm(1500), "25:00");
  EXPECT_EQ(format_hhmm(2880), "48:00");
}

}  // namespace
}  // namespace vorn::core
