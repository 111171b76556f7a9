// Verified person writes against the simulator's faults: what reached the controller, what was read back, and
// that nothing is ever written a second time.
#include <gtest/gtest.h>

#include "controller/person_write.h"
#include "controller/user_payload.h"
#include "support/sim_harness.h"

namespace vorn::controller {
namespace {

using K = ReadbackState::Kind;
using sim::Fault;
using sim::FaultKind;
using sim::FaultMatch;
using test::SimHarness;

// The fields set here differ from an empty record, so a write that is acknowledged but not applied
// reports six names. Level and antipassback stay at their defaults and are not among them.
CtrlUser person() {
  CtrlUser u;
  u.user_addr = 5;
  u.card_tag = 300;
  u.pin = 1234;
  u.access_mode = 1;
  u.zone = 2;
  u.doors = 3;
  u.expire = {25, 12, 31};
  u.expire_enable = true;
  return u;
}

using test::fault_on;

// One row of the fault table: the faults to inject, the check the upload must return and the exact
// requests it may send.
struct Outcome {
  const char* what;
  std::vector<Fault> faults;
  PersonWriteCheck want;
  std::vector<std::uint8_t> functions;  // what reached the controller, in order
};

TEST(PersonWriteVerified, OutcomeTableAgainstControllerFaults) {
  // 0x83 writes the record and 0x87 reads it back; 0x2E serves both directions for names, which is
  // why name faults also say whether they hit reads or writes. The last step is skipped when the
  // record does not match or the name was not acknowledged.
  const std::vector<std::uint8_t> full{0x83, 0x2E, 0x87, 0x2E};
  const Outcome cases[] = {
      {"all proven", {}, {{K::Matches, {}}, true, true, NameCheck::Matches}, full},
      {"record refused: no name, no read", {fault_on(FaultKind::Nack, 0x83)}, {{K::NoAck, {}}, false, false,
       NameCheck::NotChecked}, {0x83}},
      {"record answered by silence", {fault_on(FaultKind::Silence, 0x83)}, {{K::NoAck, {}}, false, false,
       NameCheck::NotChecked}, {0x83}},
      {"record applied but not acknowledged", {fault_on(FaultKind::AppliedNotAcked, 0x83)}, {{K::NoAck, {}}, false, false,
       NameCheck::NotChecked}, {0x83}},
      {"name refused", {fault_on(FaultKind::Nack, 0x2E, FaultMatch::writes)}, {{K::Matches, {}}, true, false,
       NameCheck::NotChecked}, {0x83, 0x2E, 0x87}},
      {"record read-back fails three times", {fault_on(FaultKind::Silence, 0x87, FaultMatch::any, 3)},
       {{K::ReadFailed, {}}, true, true, NameCheck::NotChecked}, {0x83, 0x2E, 0x87, 0x87, 0x87}},
      {"record acknowledged but not applied", {fault_on(FaultKind::AckNotApplied, 0x83)},
       {{K::Differs, {"卡號", "密碼", "管制模式/旗標", "時段", "門組位圖", "期限"}}, true, true, NameCheck::NotChecked},
       {0x83, 0x2E, 0x87}},
      {"PIN read back differently", {[] {
         // Only the PIN's low byte is altered on the way back, so exactly one field may be named
         // although the stored record is right.
         Fault f = fault_on(FaultKind::ReadbackDiffers, 0x87);
         f.offset = 12;  // DATA: station, then the record whose PIN low byte is at 11
         return f;
       }()},
       {{K::Differs, {"密碼"}}, true, true, NameCheck::NotChecked}, {0x83, 0x2E, 0x87}},
      {"name read-back fails", {fault_on(FaultKind::Silence, 0x2E, FaultMatch::reads, 3)},
       {{K::Matches, {}}, true, true, NameCheck::ReadFailed}, {0x83, 0x2E, 0x87, 0x2E, 0x2E, 0x2E}},
      {"name read back differently", {fault_on(FaultKind::ReadbackDiffers, 0x2E, FaultMatch::reads)},
       {{K::Matches, {}}, true, true, NameCheck::Differs}, full},
      {"name acknowledged but not applied", {fault_on(FaultKind::AckNotApplied, 0x2E, FaultMatch::writes)},
       {{K::Matches, {}}, true, true, NameCheck::Differs}, full},
  };
  for (const Outcome& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh simulator for each row keeps faults and logged requests from leaking into the next
    // one.
    SimHarness h({1}, sim::Series::E, 100);
    for (const Fault& f : c.faults) h.sim().inject(f);
    PersonWriteCheck got = upload_person_verified(h.address(), 1, person(), "王小明");
    EXPECT_EQ(got, c.want) << person_write_outcome_text(got);
    // The request list proves what the result alone cannot: reads are tried up to three times, but
    // 0x83 appears once in every row, even when the outcome is unknown or the data differ.
    EXPECT_EQ(h.functions(), c.functions);
  }
}

TEST(PersonWriteVerified, PinAndDoorsThatDifferAreNamedInFieldOrder) {
  SimHarness h;
  CtrlUser stored = person();
  stored.pin = 9999;
  stored.doors = 0xFFFF;
  // The planted record sits at address 5, the one person() writes to. Since the write below is
  // acknowledged but not applied, the read-back finds this record, with 9999 against 1234 and
  // 0xFFFF against 3.
  h.sim().with_station(1, [&](sim::Station& s) { s.users[5] = test::stored_record(stored); });
  h.sim().inject(fault_on(FaultKind::AckNotApplied, 0x83));
  PersonWriteCheck got = upload_person_verified(h.address(), 1, person(), "王小明");
  EXPECT_EQ(got.readback, (ReadbackState{K::Differs, {"密碼", "門組位圖"}}));
  EXPECT_EQ(person_write_outcome_text(got), "已讀回卡機資料，發現人員資料與系統不同：密碼、門組位圖。確認後可按「重新寫入資料」。");
  EXPECT_FALSE(person_write_verified(got));
}

TEST(PersonWriteVerified, UpperZoneBitsOnTheControllerStillMatch) {
  SimHarness h;
  auto record = test::stored_record(person());
  record[11] |= 0xC0;  // zone byte
  h.sim().with_station(1, [&](sim::Station& s) { s.users[5] = record; });
  // Without this fault the upload would overwrite the planted zone byte 0xC2 with a plain 2 and
  // the test would prove nothing.
  h.sim().inject(fault_on(FaultKind::AckNotApplied, 0x83));
  EXPECT_EQ(upload_person_verified(h.address(), 1, person(), "A").readback.kind, K::Matches);
}

TEST(PersonWriteVerified, LongNameIsWrittenWholeCharactersOnlyAndComparesEqual) {
  SimHarness h;
  // The full name needs 1 + 9 * 2 = 19 bytes. It can only compare equal if the expected side is
  // cut to the field in the same way as the written one, here to fifteen bytes and a space.
  PersonWriteCheck got = upload_person_verified(h.address(), 1, person(), "A王小明王小明王小明");
  EXPECT_TRUE(person_write_verified(got)) << person_write_outcome_text(got);
  auto name = h.sim().with_station(1, [](sim::Station& s) { return s.names.at(5); });
  EXPECT_EQ(std::string(name.begin(), name.end()), "A\xA4\xFD\xA4\x70\xA9\xFA\xA4\xFD\xA4\x70\xA9\xFA\xA4\xFD ");
  EXPECT_EQ(person_write_outcome_text(got), "人員資料與姓名都已確認寫入；讀回核對相符");
}

TEST(WriteDevicePerson, SendsTheBlankNameEvenWhenTheRecordIsRefused) {
  SimHarness h({1}, sim::Series::E, 100);
  // Starting from a filled record shows that the zeros found afterwards were written and were not
  // there from the start.
  h.sim().with_station(1, [](sim::Station& s) { s.users[5] = test::stored_record(person()); });
  EXPECT_TRUE(write_device_person(h.address(), 1, 5));
  auto stored = h.sim().with_station(1, [](sim::Station& s) { return std::make_pair(s.users.at(5), s.names.at(5)); });
  EXPECT_EQ(stored.first, (std::array<std::uint8_t, 24>{}));
  EXPECT_EQ(std::string(stored.second.begin(), stored.second.end()), std::string(16, ' '));

  // Clearing the log leaves only the second call's requests in the comparison below.
  h.sim().clear_log();
  h.sim().inject(fault_on(FaultKind::Nack, 0x83));
  EXPECT_FALSE(write_device_person(h.address(), 1, 5));
  // The blank name still goes out after the refused record, and the call as a whole fails.
  // upload_person_verified does the opposite and stops after a refused record.
  EXPECT_EQ(h.functions(), (std::vector<std::uint8_t>{0x83, 0x2E}));
}

}  // namespace
}  // namespace vorn::controller
