// The verified person writes against the simulator: per fault, each person's outcome and exactly the frames that
// reached the controller (nothing is ever written twice), and the evidence kept around a single write.
#include "sync/person_writes.h"

#include "controller/user_payload.h"
#include "platform/clock.h"
#include "sync/sim_frames.h"
#include "sync/sync_fixture.h"

namespace vorn::sync {
namespace {

using K = controller::ReadbackState::Kind;
using controller::NameCheck;
using namespace test;  // frames, fault_on, differs_at
using vorn::test::SimHarness;

// The card follows the position, 1010 for position 10, so records that changed places would not
// compare equal.
CtrlUser user_at(std::uint16_t position) {
  CtrlUser u;
  u.user_addr = position;
  u.card_tag = 1000u + position;
  u.access_mode = 1;
  u.doors = 1;
  u.fp_card_omit = u.card_fp_omit = true;
  return u;
}

std::vector<BatchEntry> batch(std::initializer_list<std::uint16_t> positions) {
  std::vector<BatchEntry> out;
  for (std::uint16_t p : positions) out.push_back({user_at(p), "人員" + std::to_string(p)});
  return out;
}

// The fields are the record's read-back with the names of differing fields, the acknowledgement of
// the record, the acknowledgement of the name, and the name's read-back. Proven takes all four.
const PersonWriteStatus kProven{{K::Matches, {}}, true, true, NameCheck::Matches};
// Also the status after a refused or unanswered write, although the frame did go out: nothing is
// confirmed for the person.
const PersonWriteStatus kNotSent{};
const PersonWriteStatus kMatchedNoName{{K::Matches, {}}, true, false, NameCheck::NotChecked};

// Retry pauses move a pinned clock instead of taking time.
class PersonWrites : public ::testing::Test {
 protected:
  void SetUp() override { platform::set_clock(&clock_); }
  // The clock is a member of the fixture, so the global pointer must be taken back before the
  // fixture is destroyed.
  void TearDown() override { platform::set_clock(nullptr); }
  platform::ManualClock clock_;
};

TEST_F(PersonWrites, BatchOutcomesAgainstControllerFaults) {
  struct Case {
    const char* what;
    std::vector<Fault> faults;
    std::vector<PersonWriteStatus> want;  // positions 10, 11, 12, 20
    std::vector<std::string> frames;
  };
  const PersonWriteStatus card_differs{{K::Differs, {"卡號"}}, true, false, NameCheck::NotChecked};
  const PersonWriteStatus read_failed{{K::ReadFailed, {}}, true, false, NameCheck::NotChecked};
  // Same value as kMatchedNoName: the status does not tell a refused name from one that was never
  // tried.
  const PersonWriteStatus name_refused{{K::Matches, {}}, true, false, NameCheck::NotChecked};
  const PersonWriteStatus name_unread{{K::Matches, {}}, true, true, NameCheck::ReadFailed};
  const PersonWriteStatus name_differs{{K::Matches, {}}, true, true, NameCheck::Differs};
  // One write carries all four people; reads and names go by runs of neighbouring positions, here
  // 10 to 12 and 20. All records are read back before the first name is written, and each run's
  // names are read back before the next run starts.
  const std::vector<std::string> all{"W4", "R10+3", "R20+1", "N10+3", "n10+3", "N20+1", "n20+1"};
  // Offset 1 + 24 + 7 = 32 in the reply to R10+3 is past one leading byte and the 24-byte record
  // of 10, at byte 7 of the record of 11, inside its card. Offset 16 in the name reply is the
  // start of the second 16-byte name, again 11. A differing record costs only that person the
  // name, while a failed read or a refused name ends the batch: after a silent first run, 20
  // counts as unread without having been asked.
  const Case cases[] = {
      {"all proven", {}, {kProven, kProven, kProven, kProven}, all},
      {"11 reads back another card: its name is not written, the others' runs split around it",
       {differs_at(0x87, 1 + 24 + 7)},
       {kProven, card_differs, kProven, kProven},
       {"W4", "R10+3", "R20+1", "N10+1", "n10+1", "N12+1", "n12+1", "N20+1", "n20+1"}},
      {"the write is refused", {fault_on(FaultKind::Nack, 0x83)}, {kNotSent, kNotSent, kNotSent, kNotSent}, {"W4"}},
      {"the write is applied but not answered", {fault_on(FaultKind::AppliedNotAcked, 0x83)},
       {kNotSent, kNotSent, kNotSent, kNotSent}, {"W4"}},
      {"the second run cannot be read: no name at all", {fault_on(FaultKind::Silence, 0x87, FaultMatch::reads, 3, 1)},
       {kMatchedNoName, kMatchedNoName, kMatchedNoName, read_failed},
       {"W4", "R10+3", "R20+1", "R20+1", "R20+1"}},
      {"the first run cannot be read", {fault_on(FaultKind::Silence, 0x87, FaultMatch::reads, 3)},
       {read_failed, read_failed, read_failed, read_failed}, {"W4", "R10+3", "R10+3", "R10+3"}},
      {"the first name write is refused: the name phase stops", {fault_on(FaultKind::Nack, 0x2E, FaultMatch::writes)},
       {name_refused, name_refused, name_refused, kMatchedNoName}, {"W4", "R10+3", "R20+1", "N10+3"}},
      {"a name read-back fails: the name phase stops", {fault_on(FaultKind::Silence, 0x2E, FaultMatch::reads, 3)},
       {name_unread, name_unread, name_unread, kMatchedNoName},
       {"W4", "R10+3", "R20+1", "N10+3", "n10+3", "n10+3", "n10+3"}},
      {"the name of 11 reads back different", {differs_at(0x2E, 16)}, {kProven, name_differs, kProven, kProven},
       all},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new simulator per case, so that no record, fault or logged frame of the previous case is
    // left.
    SimHarness h({1}, sim::Series::E, 100);
    for (const Fault& f : c.faults) h.sim().inject(f);
    auto entries = batch({10, 11, 12, 20});
    auto statuses = write_people_batch_verified(h.address(), 1, entries);
    ASSERT_TRUE(statuses) << statuses.error().message;
    EXPECT_EQ(*statuses, c.want);
    EXPECT_EQ(frames(h), c.frames);
  }
}

TEST_F(PersonWrites, BatchesOfNineAndOneAndTheEndOfTheRange) {
  SimHarness h({1}, sim::Series::E, 100);
  // Nine is the largest batch accepted, and it still goes out as one write and one run.
  auto nine = batch({1, 2, 3, 4, 5, 6, 7, 8, 9});
  auto statuses = write_people_batch_verified(h.address(), 1, nine);
  ASSERT_TRUE(statuses);
  EXPECT_EQ(*statuses, std::vector<PersonWriteStatus>(9, kProven));
  EXPECT_EQ(frames(h), (std::vector<std::string>{"W9", "R1+9", "N1+9", "n1+9"}));
  h.sim().with_station(1, [&](sim::Station& s) {
    // nine[8] is position 9, the last of the batch, where a payload cut short would show.
    EXPECT_EQ(s.users.at(9), vorn::test::stored_record(nine[8].user));
    EXPECT_EQ(s.names.at(9), controller::device_name_field("人員9"));
  });

  h.sim().clear_log();
  auto one = batch({30});
  EXPECT_EQ(write_people_batch_verified(h.address(), 1, one).value(), std::vector<PersonWriteStatus>{kProven});
  EXPECT_EQ(frames(h), (std::vector<std::string>{"W1", "R30+1", "N30+1", "n30+1"}));

  h.sim().clear_log();
  // The run ends at the highest 16-bit position. Its end, 65536, does not fit in 16 bits, so code
  // that joins neighbours must not let position + 1 wrap to 0.
  auto last = batch({65534, 65535});
  EXPECT_EQ(write_people_batch_verified(h.address(), 1, last).value(), std::vector<PersonWriteStatus>(2, kProven));
  EXPECT_EQ(frames(h), (std::vector<std::string>{"W2", "R65534+2", "N65534+2", "n65534+2"}));
}

TEST_F(PersonWrites, BatchRefusalsSendNothing) {
  SimHarness h({1}, sim::Series::E, 100);
  EXPECT_EQ(write_people_batch_verified(h.address(), 1, {}).error().message, "人員批次筆數須為 1~9");
  auto ten = batch({1, 2, 3, 4, 5, 6, 7, 8, 9, 10});
  EXPECT_EQ(write_people_batch_verified(h.address(), 1, ten).error().message, "人員批次筆數須為 1~9");
  // The two 4s are not neighbours, so comparing each entry with the one before it would not find
  // the duplicate.
  auto twice = batch({4, 7, 4});
  EXPECT_EQ(write_people_batch_verified(h.address(), 1, twice).error().message, "批次人員位置不可重複");
  EXPECT_TRUE(frames(h).empty());
}

TEST(PersonWriteState, FromTheStatus) {
  struct Case {
    PersonWriteStatus status;
    const char* state;
  };
  // A differing record is "review" where the controller has names and "failed" where it has none.
  // A name that was read and differs is "failed", one that could not be read is "review". A
  // matching name without its acknowledgement is not enough for "verified".
  const Case cases[] = {
      {kProven, "verified"},
      {{{K::Matches, {}}, true, false, NameCheck::NoNames}, "verified"},
      {{{K::Matches, {}}, true, false, NameCheck::Matches}, "failed"},  // a name proven without its ACK
      {kNotSent, "review"},
      {{{K::ReadFailed, {}}, true, true, NameCheck::NotChecked}, "review"},
      {{{K::Differs, {"卡號"}}, true, false, NameCheck::NotChecked}, "review"},
      {{{K::Matches, {}}, true, true, NameCheck::ReadFailed}, "review"},
      {{{K::Matches, {}}, true, true, NameCheck::Differs}, "failed"},
      {{{K::Differs, {"密碼"}}, true, false, NameCheck::NoNames}, "failed"},  // H series
  };
  for (const Case& c : cases) EXPECT_EQ(person_write_state(c.status), c.state) << person_write_outcome_text(c.status);
}

// The single write with its evidence, on a database whose controller is the simulator.
class SingleWrite : public test::SyncDb {
 protected:
  void SetUp() override {
    // The database comes first, then the pinned clock that keeps the pauses between read tries
    // from taking real time.
    SyncDb::SetUp();
    platform::set_clock(&clock_);
  }
  void TearDown() override { platform::set_clock(nullptr); }

  // Person 5 with access everywhere at the simulator's station 1 of the series.
  Result<PersonApplyPlan> plan_for(const SimHarness& h, const std::string& model) {
    controller(h.address(), 1, model);
    person(5, "300", "王小明", "小明", 1, all_group(), 1234);
    // Zones other than zero let a difference in the zone show up in the read-back.
    exec("UPDATE user_access SET zone=2,zone2=3");
    return load_person_apply_plan(db(), controllers(), 5);
  }
  // The last field is 1 while the attempt is still open and 0 once it has been closed.
  std::string evidence() { return one("SELECT state||'|'||operation||'|'||(finished_at IS NULL) FROM device_upload_attempts"); }

  platform::ManualClock clock_;
};

TEST_F(SingleWrite, HSeriesOutcomes) {
  struct Case {
    const char* what;
    std::vector<Fault> faults;
    bool stale_record;  // the controller holds another PIN and zone at the position already
    PersonWriteStatus want;
    std::vector<std::string> frames;
    const char* evidence;
  };
  // An acknowledgement alone proves nothing: in the second case the controller answers but keeps
  // its old record, and only the read-back shows it. Without an acknowledgement there is no
  // read-back and no second write. Every case closes its attempt, as "verified" only when the
  // record was proven.
  const Case cases[] = {
      {"proven", {}, false, {{K::Matches, {}}, true, false, NameCheck::NoNames}, {"H5", "R5+1"}, "verified|write|0"},
      {"acknowledged but not applied over another PIN and zone", {fault_on(FaultKind::AckNotApplied, 0x83)}, true,
       {{K::Differs, {"密碼", "時段"}}, true, false, NameCheck::NoNames}, {"H5", "R5+1"}, "unverified|write|0"},
      {"no answer", {fault_on(FaultKind::Silence, 0x83)}, false, {{K::NoAck, {}}, false, false, NameCheck::NoNames},
       {"H5"}, "unverified|write|0"},
      {"read-back silent", {fault_on(FaultKind::Silence, 0x87, FaultMatch::reads, 3)}, false,
       {{K::ReadFailed, {}}, true, false, NameCheck::NoNames}, {"H5", "R5+1", "R5+1", "R5+1"}, "unverified|write|0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    exec("DELETE FROM configured_devices; DELETE FROM users; DELETE FROM user_access; DELETE FROM person_identity;"
         "DELETE FROM device_upload_attempts");
    SimHarness h({1}, sim::Series::H, 100);
    auto plan = plan_for(h, "H");
    ASSERT_TRUE(plan) << plan.error().message;
    // Bytes 1, 44 are card 1 * 256 + 44 = 300, the same as in the plan. The PIN is 0x0999 = 2457
    // instead of 1234, and the zone byte is 7 where the plan has zones 2 and 3, so exactly PIN and
    // zone are reported.
    if (c.stale_record)
      h.sim().with_station(1, [](sim::Station& s) { s.h_users[5] = {0, 0, 1, 44, 0x09, 0x99, 0x01, 0x07}; });
    for (const Fault& f : c.faults) h.sim().inject(f);
    auto status = write_person_verified(db(), *plan, plan->entries[0]);
    ASSERT_TRUE(status) << status.error().message;
    EXPECT_EQ(*status, c.want);
    EXPECT_EQ(frames(h), c.frames);
    EXPECT_EQ(evidence(), c.evidence);
  }
}

TEST_F(SingleWrite, ESeriesWritesRecordAndNameThroughTheVerifiedUpload) {
  SimHarness h({1}, sim::Series::E, 100);
  auto plan = plan_for(h, "E");
  ASSERT_TRUE(plan);
  // A completed scan describes the controller before the write; it has to end up "dirty" below.
  exec("INSERT INTO device_scans(device_key,capacity,state) VALUES('" + h.address() + "@1',65536,'complete')");
  auto status = write_person_verified(db(), *plan, plan->entries[0]);
  ASSERT_TRUE(status);
  EXPECT_EQ(*status, kProven);
  // There is no read before the write on this path, and the name goes out before the record is
  // read back, unlike in a batch.
  EXPECT_EQ(frames(h), (std::vector<std::string>{"W1", "N5+1", "R5+1", "n5+1"}));
  EXPECT_EQ(evidence(), "verified|write|0");
  EXPECT_EQ(one("SELECT fingerprint FROM device_upload_attempts"), compute_apply_fingerprint(*plan, plan->entries[0]));
  // The attempt keeps what was decided at the time: the plan's token, that access was allowed, and
  // all 16 doors as 65535.
  EXPECT_EQ(one("SELECT preview_token||'|'||allowed||'|'||door_bits FROM device_upload_attempts"),
            plan->preview_token + "|1|65535");
  EXPECT_EQ(one("SELECT state FROM device_scans"), "dirty");
  h.sim().with_station(1, [](sim::Station& s) { EXPECT_EQ(s.names.at(5), controller::device_name_field("小明")); });
}

TEST_F(SingleWrite, ErrorsBeforeAndAfterSending) {
  SimHarness h({1}, sim::Series::H, 100);
  auto plan = plan_for(h, "H");
  ASSERT_TRUE(plan);

  // The scan can no longer be marked, and that must stop the write before anything is sent. The
  // attempt was stored earlier, so it remains, closed as "unverified".
  exec("INSERT INTO device_scans(device_key,capacity,state) VALUES('" + h.address() + "@1',1024,'complete');"
       "CREATE TRIGGER no_dirty BEFORE UPDATE ON device_scans BEGIN SELECT RAISE(ABORT,'唯讀'); END");
  auto no_scan = write_person_verified(db(), *plan, plan->entries[0]);
  ASSERT_FALSE(no_scan);
  EXPECT_EQ(no_scan.error().message, "無法更新卡機讀取紀錄，未傳送此卡機");
  EXPECT_EQ(evidence(), "unverified|write|0");
  exec("DROP TRIGGER no_dirty; DELETE FROM device_upload_attempts");

  // Now the attempt can be stored but not closed. The controller has been written by then, so the
  // row stays "pending" and open as the trace of a write whose result was not saved.
  exec("CREATE TRIGGER no_close BEFORE UPDATE ON device_upload_attempts BEGIN SELECT RAISE(ABORT,'唯讀'); END");
  auto unrecorded = write_person_verified(db(), *plan, plan->entries[0]);
  ASSERT_FALSE(unrecorded);
  EXPECT_EQ(unrecorded.error().message, "卡機已嘗試套用，但結果無法存檔，狀態待核對");
  EXPECT_EQ(evidence(), "pending|write|1");
  // The log was not cleared since the start of the test, so these two frames also prove that the
  // first call sent nothing.
  EXPECT_EQ(frames(h), (std::vector<std::string>{"H5", "R5+1"}));
  exec("DROP TRIGGER no_close; DELETE FROM device_upload_attempts");

  h.sim().clear_log();
  // The plan was loaded while the identity was still active, so only storing the attempt can
  // notice the change. Without a stored attempt nothing may be sent.
  exec("UPDATE person_identity SET retired_at=datetime('now')");
  auto no_identity = write_person_verified(db(), *plan, plan->entries[0]);
  ASSERT_FALSE(no_identity);
  EXPECT_EQ(no_identity.error().message, "無法儲存套用紀錄，未傳送此卡機");
  EXPECT_EQ(count("device_upload_attempts"), 0);
  EXPECT_TRUE(frames(h).empty());
}

}  // namespace
}  // namespace vorn::sync
