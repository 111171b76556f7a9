// The time-zone fingerprint that the apply worker records and the retired numbers compare with: its exact text
// form, and that any change of a slot changes it.
#include "controller/config_fingerprints.h"
#include "core/sha256.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vorn::controller {
namespace {

using controller::TimeZone;
using controller::TimeZoneSlot;

TimeZone office_hours() {
  TimeZone z;
  z.holiday_pass = true;
  z.link = 127;
  z.level = 5;
  for (int d = 1; d <= 5; ++d) z.days[d] = {480, 1020};
  z.days[6] = {0, 1440};
  return z;
}

TEST(TimeZoneFingerprint, HashesTheTextFormOfTheSlotsInOrder) {
  TimeZone weekdays;
  weekdays.link = 2;
  for (int d = 1; d <= 5; ++d) weekdays.days[d] = {480, 720};
  EXPECT_EQ(controller::time_zone_text(weekdays),
            "TimeZone { holiday_pass: false, link: 2, level: 0, days: [(0, 0), (480, 720), (480, 720), (480, 720), "
            "(480, 720), (480, 720), (0, 0)] }");

  // The texts hashed: "tz-v1|[(1, TimeZone { ...all 0... })]", "tz-v1|[]" and the two slots below.
  EXPECT_EQ(controller::time_zone_fingerprint(std::vector<TimeZoneSlot>{{1, TimeZone{}}}), "38f30f5df5685bf2042cbbce");
  EXPECT_EQ(controller::time_zone_fingerprint(std::vector<TimeZoneSlot>{}), "db1260d513f90e32a95340d6");
  TimeZone closed;
  closed.link = 2;
  const std::vector<TimeZoneSlot> two{{2, office_hours()}, {7, closed}};
  EXPECT_EQ(controller::time_zone_fingerprint(two), "21b571a4cf33641ed18f3698");

  for (int field = 0; field < 4; ++field) {
    auto changed = two;
    if (field == 0) changed[1].zone.holiday_pass = true;
    if (field == 1) changed[1].zone.level = 1;
    if (field == 2) changed[0].zone.days[6].second = 1439;
    if (field == 3) changed[1].idx = 8;
    EXPECT_NE(controller::time_zone_fingerprint(changed), controller::time_zone_fingerprint(two)) << field;
  }
}

TEST(HolidayFingerprint, HashesEveryDayOfTheWindowInOrder) {
  // The texts hashed: "hol-v2|[(1, 1), (2, 28)]" and "hol-v2|[]".
  const std::vector<controller::HolidayEntry> days{{1, 1}, {2, 28}};
  EXPECT_EQ(controller::holiday_fingerprint(days), "55f8d3175295d83bfbf1bf26");
  EXPECT_EQ(controller::holiday_fingerprint(std::vector<controller::HolidayEntry>{}), "0d94ce3fd271f7267ee3d4c6");
  EXPECT_NE(controller::holiday_fingerprint(std::vector<controller::HolidayEntry>{{2, 28}, {1, 1}}), controller::holiday_fingerprint(days));
}

TEST(Sha256Hex, WritesLowerCaseHexOfTheDigestOrItsFirstBytes) {
  EXPECT_EQ(core::sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(core::sha256_hex("abc", 12), "ba7816bf8f01cfea414140de");
}

// A text hashed in parts gives the digest of the whole, however it is cut (none, empty parts, one byte, more
// than one block of the digest).
TEST(Sha256Stream, PartsGiveTheDigestOfTheWhole) {
  const std::string long_text(1000, 'x');
  const std::vector<std::vector<std::string>> cuts = {
      {}, {""}, {"abc"}, {"a", "", "bc"}, {"a", "b", "c"}, {long_text.substr(0, 63), long_text.substr(63)}};
  for (const auto& parts : cuts) {
    core::Sha256Stream stream;
    std::string whole;
    for (const std::string& p : parts) {
      stream.update(p);
      whole += p;
    }
    EXPECT_EQ(stream.hex(), core::sha256_hex(whole)) << whole.size();
  }
}

}  // namespace
}  // namespace vorn::controller
