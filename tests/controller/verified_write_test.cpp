// Verified parameter, EEPROM, time-zone and holiday writes against the simulator's faults: each outcome, what
// reached the controller, and that no write is ever sent a second time.
#include <gtest/gtest.h>

#include <algorithm>

#include "controller/eeprom.h"
#include "controller/holidays.h"
#include "controller/option_block.h"
#include "controller/relay.h"
#include "controller/time_zone.h"
#include "platform/clock.h"
#include "support/sim_harness.h"

namespace vorn::controller {
namespace {

using sim::Fault;
using sim::FaultKind;
using sim::FaultMatch;
using test::SimHarness;

using test::differs_at;
using test::fault_on;

// Sleeps of the retries and the frame spacing advance a pinned clock instead of taking time.
class VerifiedWrite : public ::testing::Test {
 protected:
  // The clock is handed over as a pointer to a member of the fixture, so TearDown has to take it
  // back before the fixture is destroyed.
  void SetUp() override { platform::set_clock(&clock_); }
  void TearDown() override { platform::set_clock(nullptr); }
  platform::ManualClock clock_;
};

// The faults go into the simulator in the order listed. The last field is the exact sequence of
// function codes expected in its log, retries included, so a repeated write would appear as an
// extra code and fail the comparison.
struct Case {
  const char* what;
  std::vector<Fault> faults;
  WriteCheck want;
  std::vector<std::uint8_t> functions;
};

// Flipping the alarm flag guarantees a difference from the block that was read, even if the other
// fields already hold these values. Without one, a write that is acknowledged but not applied
// would read back as a match.
DoorOptions changed(DoorOptions o) {
  o.main.force_open_alarm = !o.main.force_open_alarm;
  o.wg.fp_only = true;
  o.max_error_lock = 9;
  o.duress_code = 0x1234;
  o.arm_delay = 7;
  return o;
}

TEST_F(VerifiedWrite, DoorOptionsOutcomes) {
  // A good run is read, write, read: 0x12 fetches the block that the changes are merged into, 0x20
  // sends it, 0x12 checks it. The last two arguments of the silence fault are a count and a skip:
  // the first read passes, then three attempts go unanswered.
  const Case cases[] = {
      {"proven", {}, WriteCheck::Matches, {0x12, 0x20, 0x12}},
      {"refused", {fault_on(FaultKind::Nack, 0x20)}, WriteCheck::NoAck, {0x12, 0x20}},
      {"applied but unanswered", {fault_on(FaultKind::AppliedNotAcked, 0x20)}, WriteCheck::NoAck, {0x12, 0x20}},
      {"read-back silent", {fault_on(FaultKind::Silence, 0x12, FaultMatch::reads, 3, 1)}, WriteCheck::ReadFailed,
       {0x12, 0x20, 0x12, 0x12, 0x12}},
      {"WG close delay reads back differently", {differs_at(0x12, 1 + 36, 1)}, WriteCheck::Differs,
       {0x12, 0x20, 0x12}},
      {"acknowledged, not applied", {fault_on(FaultKind::AckNotApplied, 0x20)}, WriteCheck::Differs, {0x12, 0x20, 0x12}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SimHarness h({1}, sim::Series::E, 100);
    Bytes before = h.sim().with_station(1, [](sim::Station& s) { return s.param_blocks[0]; });
    DoorOptions o = read_option_block(h.address(), 1).value();
    // The read that supplied the starting options is removed from the log, so the sequence checked
    // below begins with the read that the verified write makes itself.
    h.sim().clear_log();
    for (const Fault& f : c.faults) h.sim().inject(f);
    DoorOptions want = changed(o);
    auto outcome = write_door_params_verified(h.address(), 1, want);
    ASSERT_TRUE(outcome) << outcome.error().message;
    EXPECT_EQ(*outcome, c.want);
    EXPECT_EQ(h.functions(), c.functions);
    if (c.want != WriteCheck::Matches) continue;
    // Only the door options changed; the type byte and every uninterpreted byte are as the controller had them.
    Bytes after = h.sim().with_station(1, [](sim::Station& s) { return s.param_blocks[0]; });
    ASSERT_EQ(after.size(), before.size());
    for (std::size_t i = 0; i < after.size(); ++i) {
      // These are the positions the door options may occupy in the raw block. An option stored at
      // a new position has to be added here, or the comparison below fails. The fault at 1 + 36
      // above hits q[36], because the reply carries one byte ahead of the block.
      bool door_byte = i == 17 || i == 18 || (i >= 31 && i <= 36) || i == 40 || i == 41 || i == 45;
      if (!door_byte) {
        EXPECT_EQ(after[i], before[i]) << "q[" << i << "]";
      }
    }
    EXPECT_EQ(read_option_block(h.address(), 1).value(), want);
  }
}

TEST_F(VerifiedWrite, DoorOptionsAreNotSentWhenTheBlockCannotBeReadFirst) {
  SimHarness h({1}, sim::Series::E, 100);
  DoorOptions o = read_option_block(h.address(), 1).value();
  h.sim().clear_log();
  // Three silences use up the attempts of the first read. Without the current block there is
  // nothing to merge the options into, so the call returns an error instead of a WriteCheck and
  // 0x20 is missing from the log.
  h.sim().inject(fault_on(FaultKind::Silence, 0x12, FaultMatch::reads, 3));
  auto silent = write_door_params_verified(h.address(), 1, changed(o));
  ASSERT_FALSE(silent);
  EXPECT_TRUE(silent.error().message.starts_with("無法先讀取選項參數，未傳送：")) << silent.error().message;
  EXPECT_EQ(h.functions(), (std::vector<std::uint8_t>{0x12, 0x12, 0x12}));

  // With 45 bytes the last index is 44, so q[45], one of the door option bytes, is gone. The reply
  // itself arrives intact, which is why a single 0x12 is logged: a short block is not asked for
  // again.
  h.sim().with_station(1, [](sim::Station& s) { s.param_blocks[0].resize(45); });
  h.sim().clear_log();
  auto short_block = write_door_params_verified(h.address(), 1, changed(o));
  ASSERT_FALSE(short_block);
  EXPECT_EQ(short_block.error().message, "無法先讀取選項參數，未傳送：選項參數讀回長度不足");
  EXPECT_EQ(h.functions(), (std::vector<std::uint8_t>{0x12}));
}

TEST_F(VerifiedWrite, RelayTimesOutcomes) {
  // The four relay times are sent together with no read beforehand, so a good run is just 0x20 and
  // 0x12. A refused write ends there, without a read-back.
  const Case cases[] = {
      {"proven", {}, WriteCheck::Matches, {0x20, 0x12}},
      {"refused", {fault_on(FaultKind::Nack, 0x20)}, WriteCheck::NoAck, {0x20}},
      {"read-back silent", {fault_on(FaultKind::Silence, 0x12, FaultMatch::reads, 3)}, WriteCheck::ReadFailed,
       {0x20, 0x12, 0x12, 0x12}},
      {"read-back too short", {[] {
         Fault f = fault_on(FaultKind::RawReply, 0x12, FaultMatch::reads, 1);
         // After the leading byte come 500, 500 and 3000 as high and low bytes, then half of the
         // fourth value: 8 bytes where 9 are needed. The first time also differs from the 650
         // written, yet the outcome is ReadFailed, so the length decides before the values do.
         f.bytes = encode_frame(0, 0x03, Bytes{1, 0x01, 0xF4, 0x01, 0xF4, 0x0B, 0xB8, 0x00});
         return f;
       }()},
       WriteCheck::ReadFailed, {0x20, 0x12}},
      {"alarm time reads back differently", {differs_at(0x12, 6)}, WriteCheck::Differs, {0x20, 0x12}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SimHarness h({1}, sim::Series::E, 100);
    for (const Fault& f : c.faults) h.sim().inject(f);
    EXPECT_EQ(write_relay_time_verified(h.address(), 1, {650, 500, 3000, 120}), c.want);
    EXPECT_EQ(h.functions(), c.functions);
  }
  SimHarness h({1}, sim::Series::E, 100);
  ASSERT_EQ(write_relay_time_verified(h.address(), 1, {650, 500, 3000, 120}), WriteCheck::Matches);
  EXPECT_EQ(read_relay_time(h.address(), 1).value(), (RelayTimes{650, 500, 3000, 120}));
}

TEST_F(VerifiedWrite, EepromOutcomes) {
  const Bytes open_time{0x01, 0xF4};
  // The value written is 500, or 01 F4. Offset 2 of the reply is its low byte, behind the leading
  // byte and the 01, and F4 with all its bits flipped is 0B.
  const Case cases[] = {
      {"proven", {}, WriteCheck::Matches, {0x20, 0x12}},
      {"refused", {fault_on(FaultKind::Nack, 0x20)}, WriteCheck::NoAck, {0x20}},
      {"read-back silent", {fault_on(FaultKind::Silence, 0x12, FaultMatch::reads, 3)}, WriteCheck::ReadFailed,
       {0x20, 0x12, 0x12, 0x12}},
      {"low byte reads back as 0B", {differs_at(0x12, 2)}, WriteCheck::Differs, {0x20, 0x12}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SimHarness h({1}, sim::Series::H, 100);
    h.sim().with_station(1, [](sim::Station& s) { s.eeprom[18] = 0x00; });
    for (const Fault& f : c.faults) h.sim().inject(f);
    EXPECT_EQ(write_params_verified(h.address(), 1, kHOpenTimeAddress, open_time), c.want);
    EXPECT_EQ(h.functions(), c.functions);
  }
  SimHarness h({1}, sim::Series::H, 100);
  // Lengths of 0 and 33 bytes are turned down before a connection is opened. The result is the
  // same Differs as for a failed comparison, so callers can't tell the two apart by the outcome.
  EXPECT_EQ(write_params_verified(h.address(), 1, 0, Bytes{}), WriteCheck::Differs);
  EXPECT_EQ(write_params_verified(h.address(), 1, 0, Bytes(33, 1)), WriteCheck::Differs);
  EXPECT_EQ(h.sim().connections(), 0);
}

TEST_F(VerifiedWrite, LiftBitmapsStayInsideTheLiftTable) {
  SimHarness h({1}, sim::Series::H, 100);
  // At four bytes a user, position 1023 lies at 13,564, which puts the start of the table at
  // 9,472. Position 1024 would land at 13,568, just past its end, so it is refused before
  // connecting.
  auto refused = write_lift_bitmap_verified(h.address(), 1, 1024, 5);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "用戶位置超出 0～1023；未寫入");
  EXPECT_EQ(link_kind(refused.error()), LinkKind::invalid_input);
  EXPECT_EQ(h.sim().connections(), 0);

  EXPECT_EQ(write_lift_bitmap_verified(h.address(), 1, 1023, 0x80000005).value(), WriteCheck::Matches);
  // Taken straight from the simulator's memory, so the byte order is checked without the decoder:
  // 0x80000005 is stored low byte first, with bit 31 in the last byte.
  Bytes stored = h.sim().with_station(1, [](sim::Station& s) { return Bytes(s.eeprom.begin() + 13564, s.eeprom.begin() + 13568); });
  EXPECT_EQ(stored, (Bytes{0x05, 0x00, 0x00, 0x80}));
  EXPECT_EQ(decode_lift_bitmaps(read_eeprom(h.address(), 1, 13564, 4).value()), (std::vector<std::uint32_t>{0x80000005}));
}

// Days 1 to 5 get hours, while days 0 and 6 keep the defaults of Zone. The link is left to the
// caller because the two series treat large values differently.
Zone weekdays(std::uint8_t link) {
  Zone z;
  z.holiday_pass = true;
  z.link = link;
  z.level = 3;
  for (int d = 1; d <= 5; ++d) z.days[d] = {480, 1080};
  return z;
}

TEST_F(VerifiedWrite, ESeriesTimeZoneOutcomesWithTheLinkLimitedTo64) {
  // Reads and writes of a zone share the code 0x2A, so the faults must say which of them they
  // match. In the silent case the four codes are one write followed by three read attempts.
  const Case cases[] = {
      {"proven", {}, WriteCheck::Matches, {0x2A, 0x2A}},
      {"refused", {fault_on(FaultKind::Nack, 0x2A, FaultMatch::writes)}, WriteCheck::NoAck, {0x2A}},
      {"read-back silent", {fault_on(FaultKind::Silence, 0x2A, FaultMatch::reads, 3)}, WriteCheck::ReadFailed,
       {0x2A, 0x2A, 0x2A, 0x2A}},
      {"Monday's end reads back differently", {differs_at(0x2A, 9)}, WriteCheck::Differs, {0x2A, 0x2A}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SimHarness h({1}, sim::Series::E, 100);
    for (const Fault& f : c.faults) h.sim().inject(f);
    // Link 70 goes out as 64 and still counts as a match, so the read-back has to be compared with
    // the limited zone, not with the one the caller passed.
    EXPECT_EQ(write_time_zone_table(h.address(), 1, 5, weekdays(70)), c.want);
    EXPECT_EQ(h.functions(), c.functions);
  }
  SimHarness h({1}, sim::Series::E, 100);
  ASSERT_EQ(write_time_zone_table(h.address(), 1, 5, weekdays(70)), WriteCheck::Matches);
  Zone back = read_device_time_zone(h.address(), 1, 5).value();
  EXPECT_EQ(back.link, 64);
  EXPECT_EQ(back.level, 3);
  EXPECT_EQ(back.days, weekdays(70).days);
}

TEST_F(VerifiedWrite, HSeriesTimeZoneIsReadBackFromTheEeprom) {
  SimHarness h({1}, sim::Series::H, 100);
  // Zones 0 and 12 are refused without a connection, again as Differs, while zone 11 below is
  // accepted.
  EXPECT_EQ(write_time_zone_verified(h.address(), 1, 0, weekdays(0)), WriteCheck::Differs);
  EXPECT_EQ(write_time_zone_verified(h.address(), 1, 12, weekdays(0)), WriteCheck::Differs);
  EXPECT_EQ(h.sim().connections(), 0);

  EXPECT_EQ(write_time_zone_verified(h.address(), 1, 11, weekdays(70)), WriteCheck::Matches);
  EXPECT_EQ(h.functions(), (std::vector<std::uint8_t>{0x2A, 0x12}));
  auto reads = h.sim().requests();
  EXPECT_EQ(hex_dump(reads[1].data), "23 E0 20");  // 8,832 + 32 x 11 = 9,184, 32 bytes
  Bytes stored = read_eeprom(h.address(), 1, 9184, 32).value();
  // The holiday flag takes the top bit and the link the bits below it: 0x80 | 70 = 0xC6. Unlike on
  // the E series, 70 is stored unchanged.
  EXPECT_EQ(stored[0], 0x80 | 70);

  h.sim().clear_log();
  h.sim().inject(fault_on(FaultKind::AckNotApplied, 0x2A));
  // The link changes from 70 to 1 because zone 11 already holds the earlier zone. Sending that one
  // again would match even though the write was dropped.
  EXPECT_EQ(write_time_zone_verified(h.address(), 1, 11, weekdays(1)), WriteCheck::Differs);
  h.sim().inject(fault_on(FaultKind::Silence, 0x12, FaultMatch::reads, 3));
  EXPECT_EQ(write_time_zone_verified(h.address(), 1, 11, weekdays(1)), WriteCheck::ReadFailed);
  auto functions = h.functions();
  // The log covers both calls since it was cleared, so two 0x2A means one write per call, even
  // with three unanswered reads in the second.
  EXPECT_EQ(std::count(functions.begin(), functions.end(), 0x2A), 2);
}

TEST_F(VerifiedWrite, ESeriesHolidaysCompareInAnyOrder) {
  const std::vector<HolidayEntry> two{{1, 1}, {2, 28}};
  {
    SimHarness h({1}, sim::Series::E, 100);
    EXPECT_EQ(write_holiday_table(h.address(), 1, two), WriteCheck::Matches);
    EXPECT_EQ(read_device_holidays(h.address(), 1, 120).value(), two);
  }
  {
    SimHarness h({1}, sim::Series::E, 100);
    Fault reversed = fault_on(FaultKind::RawReply, 0x2C, FaultMatch::reads);
    // The reply lists February 28 (02 1C) before January 1, the reverse of the order written. The
    // FF FF pair is not taken for a holiday, or the lists would differ.
    reversed.bytes = encode_frame(0, 0x03, Bytes{0x02, 0x1C, 0x01, 0x01, 0xFF, 0xFF});
    h.sim().inject(reversed);
    EXPECT_EQ(write_holiday_table(h.address(), 1, two), WriteCheck::Matches);
  }
  {
    SimHarness h({1}, sim::Series::E, 100);
    EXPECT_EQ(write_holiday_table(h.address(), 1, {{1, 1}, {0, 5}}), WriteCheck::Differs);  // month 0 is lost
    h.sim().inject(fault_on(FaultKind::Nack, 0x2C, FaultMatch::writes));
    EXPECT_EQ(write_holiday_table(h.address(), 1, two), WriteCheck::NoAck);
    h.sim().inject(fault_on(FaultKind::Silence, 0x2C, FaultMatch::reads, 3));
    EXPECT_EQ(write_holiday_table(h.address(), 1, two), WriteCheck::ReadFailed);
    int connections = h.sim().connections();
    // This is one entry more than the 120 the table is read with. The connection count stays the
    // same, so the list is refused before anything is sent.
    EXPECT_EQ(write_holiday_table(h.address(), 1, std::vector<HolidayEntry>(121, {1, 1})), WriteCheck::Differs);
    EXPECT_EQ(h.sim().connections(), connections);
  }
}

TEST_F(VerifiedWrite, HSeriesHolidaysGoOutInEightSpacedFramesAndAreReadBackWhole) {
  const std::vector<HolidayEntry> two{{1, 1}, {12, 25}};
  SimHarness h({1}, sim::Series::H, 100);
  std::int64_t start = clock_.steady_ms();
  EXPECT_EQ(write_holidays_verified(h.address(), 1, two), WriteCheck::Matches);
  // Eight spacings are counted for eight frames, one more than the gaps between them. The pinned
  // clock makes this exact.
  EXPECT_EQ(clock_.steady_ms() - start, 8 * kHHolidayFrameSpacingMs);
  auto requests = h.sim().requests();
  ASSERT_EQ(requests.size(), 8u + 8u);  // 8 frames, then 240 bytes in pieces of 32 (the last 16)
  for (std::size_t k = 0; k < 8; ++k) EXPECT_EQ(requests[k].func, 0x2C);
  EXPECT_EQ(hex_dump(requests[8].data), "24 00 20");
  // The pieces start at 9,216 (0x2400). The eighth starts at 9,216 + 7 x 32 = 9,440 (0x24E0) and
  // has 240 - 224 = 16 bytes left.
  EXPECT_EQ(hex_dump(requests[15].data), "24 E0 10");
  Bytes image = read_eeprom(h.address(), 1, 9216, 4).value();
  EXPECT_EQ(image, (Bytes{1, 1, 12, 25}));

  // One piece refused: the other seven still go out, and the read-back shows the gap.
  h.sim().with_station(1, [](sim::Station& s) { std::fill(s.eeprom.begin() + 9216, s.eeprom.begin() + 9456, 0xEE); });
  h.sim().clear_log();
  // Three frames pass and the fourth is refused. The EE fill is needed because the table still
  // holds the same holidays from the first write, and the refused piece would otherwise read back
  // as correct.
  h.sim().inject(fault_on(FaultKind::Nack, 0x2C, FaultMatch::any, 1, 3));
  EXPECT_EQ(write_holidays_verified(h.address(), 1, two), WriteCheck::Differs);
  EXPECT_EQ(h.functions().size(), 16u);

  h.sim().clear_log();
  h.sim().inject(fault_on(FaultKind::Nack, 0x2C, FaultMatch::any, 8));
  EXPECT_EQ(write_holidays_verified(h.address(), 1, two), WriteCheck::NoAck);
  // With all eight frames refused there is no read-back, yet a refusal does not stop the remaining
  // frames from going out.
  EXPECT_EQ(h.functions(), std::vector<std::uint8_t>(8, 0x2C));

  h.sim().clear_log();
  EXPECT_EQ(write_holidays_verified(h.address(), 1, std::vector<HolidayEntry>(121, {1, 1})), WriteCheck::Differs);
  EXPECT_TRUE(h.functions().empty());
}

}  // namespace
}  // namespace vorn::controller
