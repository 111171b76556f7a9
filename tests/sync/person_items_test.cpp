// Person apply items run one at a time against the simulator: the road from queued to verified and back to
// "already matching" without a write, every controller fault as (state, message, frames sent), the skips that
// send nothing, and the H-series read-ahead.
#include "sync/person_items.h"

#include "controller/h_user_cache.h"
#include "controller/user_payload.h"
#include "controller/write_cmd.h"
#include "platform/clock.h"
#include "sync/jobs.h"
#include "sync/sim_frames.h"
#include "sync/sync_fixture.h"

namespace vorn::sync {
namespace {

using namespace test;  // frames, fault_on, differs_at
using vorn::test::SimHarness;

// Ends the message of the cases below that finish in "review", where the outcome is unknown; those
// that finish in "failed" or "verified" do not carry it.
constexpr const char* kSuffix = "；結果不明，下次「同步卡機」會先讀卡機比對再決定要不要寫";

class PersonItems : public test::ApplyDb {
 protected:
  // Registers both nodes of the address even when the simulator runs station 1 alone, so an item
  // for node 2 can be queued everywhere. Position 5 gets card 305 and PIN 1005; the values differ
  // per position, so a record stored at the wrong place would not compare equal.
  void people_at(const SimHarness& h, const std::string& model, std::initializer_list<int> positions) {
    controller(h.address(), 1, model);
    controller(h.address(), 2, model);
    for (int p : positions) person(p, std::to_string(300 + p), "人員" + std::to_string(p), "名" + std::to_string(p), 1,
                                   all_group(), 1000 + p);
    controller::forget_h_user_values(h.address());  // a port used by an earlier test leaves nothing behind
  }
  // A queued person item with the fingerprint of the person's current plan at that controller.
  std::int64_t queue(const SimHarness& h, int user_no, int node = 1) {
    const std::string key = h.address() + "@" + std::to_string(node);
    auto plan = load_person_apply_plan(db(), controllers(), static_cast<std::uint32_t>(user_no));
    EXPECT_TRUE(plan) << plan.error().message;
    // The fingerprint is fixed at this moment. Anything a test changes in the person or the access
    // afterwards makes the item stale, which is what the skip cases rely on.
    exec("INSERT INTO apply_items(job_id,user_no,device_key,fingerprint) VALUES(1," + std::to_string(user_no) + ",'" +
         key + "','" + compute_apply_fingerprint(*plan, *find_plan_entry(*plan, key)) + "')");
    return db().last_insert_rowid();
  }
  std::string item(std::int64_t id) { return one("SELECT state||'|'||msg FROM apply_items WHERE id=" + std::to_string(id)); }
  // True means that a queued item was picked, not that it went well: faults, skips and a lost
  // claim give true as well, and false is left for a queue without a person item. Check the
  // outcome through item().
  bool run(const SimHarness& h) {
    auto did = run_single_person_item(db(), h.address());
    EXPECT_TRUE(did) << did.error().message;
    return did.value_or(false);
  }
  // The controller holds what the plan says for the position (record and name).
  void holds(SimHarness& h, int user_no, const std::string& model) {
    auto plan = load_person_apply_plan(db(), controllers(), static_cast<std::uint32_t>(user_no)).value();
    // entries[0] is taken as node 1, the first controller registered by people_at, and matches
    // station 1 below.
    const CtrlUser u = plan.entries[0].ctrl;
    h.sim().with_station(1, [&](sim::Station& s) {
      if (model == "H") {
        // The H record is eight bytes with card and PIN high byte first. Position 5 has card 305
        // and PIN 1005, so it starts 0, 0, 1, 49, 3, 237. No name is stored, as this series has
        // none.
        const controller::HSeriesUserRecord r = controller::h_series_record(u);
        s.h_users[u.user_addr] = {static_cast<std::uint8_t>(r.card >> 24), static_cast<std::uint8_t>(r.card >> 16),
                                  static_cast<std::uint8_t>(r.card >> 8),  static_cast<std::uint8_t>(r.card),
                                  static_cast<std::uint8_t>(r.pin >> 8),   static_cast<std::uint8_t>(r.pin),
                                  r.mode_flags,                            r.zone};
      } else {
        s.users[u.user_addr] = vorn::test::stored_record(u);
        s.names[u.user_addr] = controller::device_name_field(plan.alias);
      }
    });
  }
};

TEST_F(PersonItems, WrittenOnceThenFoundAlreadyMatching) {
  SimHarness h({1, 2}, sim::Series::E, 100);
  people_at(h, "E", {5});
  const std::int64_t first = queue(h, 5);
  EXPECT_TRUE(run(h));
  EXPECT_EQ(item(first), "verified|人員資料與姓名都已確認寫入；讀回核對相符");
  // The first R5+1 finds the position different, so the name is not read before the write. The
  // last two frames are the read-back of record and name.
  EXPECT_EQ(frames(h), (std::vector<std::string>{"R5+1", "W1", "N5+1", "R5+1", "n5+1"}));

  h.sim().clear_log();
  const std::int64_t second = queue(h, 5);
  EXPECT_TRUE(run(h));
  EXPECT_EQ(item(second), "verified|寫入前讀回已相符；本次未寫入");
  // Here the record matches, so the name has to be compared too before the write can be left out.
  EXPECT_EQ(frames(h), (std::vector<std::string>{"R5+1", "n5+1"}));
  auto plan = load_person_apply_plan(db(), controllers(), 5).value();
  // Both runs leave a closed attempt under the same fingerprint; only the operation tells a write
  // from a check that found nothing to do.
  EXPECT_EQ(rows("SELECT state||'|'||operation||'|'||(finished_at IS NOT NULL)||'|'||fingerprint FROM "
                 "device_upload_attempts ORDER BY id"),
            (std::vector<std::string>{"verified|write|1|" + compute_apply_fingerprint(plan, plan.entries[0]),
                                      "verified|readback|1|" + compute_apply_fingerprint(plan, plan.entries[0])}));
  // Finished items are not picked again.
  EXPECT_FALSE(run(h));
}

TEST_F(PersonItems, ControllerFaultsGiveTheirStateMessageAndFrames) {
  struct Case {
    const char* what;
    std::vector<Fault> faults;
    bool already_held;  // the controller holds the record (not the name) before the run
    const char* state;
    std::string msg;
    std::vector<std::string> frames;
  };
  // The last argument of a fault lets that many matching frames pass first. With 3, 1 the
  // pre-write read is answered and the three tries of the read-back are silent, which gives one
  // R5+1 before the write and three after the name. The PIN case skips one read for the same
  // reason. The name case needs no skip: the record already differed, so the first name read is
  // the read-back.
  const Case cases[] = {
      {"the write is refused", {fault_on(FaultKind::Nack, 0x83)}, false, "review",
       std::string("卡機沒有確認收到人員資料，寫入結果不明；姓名尚未處理。請先按「再確認一次」，不要直接重新套用。") + kSuffix,
       {"R5+1", "W1"}},
      {"the read-back is silent", {fault_on(FaultKind::Silence, 0x87, FaultMatch::reads, 3, 1)}, false, "review",
       std::string("卡機沒有回覆人員資料讀取，尚未確認是否寫入成功；姓名欄位已收到 ACK、尚未讀回驗證。請先確認連線，再按「再確認一次」。") +
           kSuffix,
       {"R5+1", "W1", "N5+1", "R5+1", "R5+1", "R5+1"}},
      {"the PIN reads back different", {differs_at(0x87, 12, 1)}, false, "review",
       std::string("已讀回卡機資料，發現人員資料與系統不同：密碼。確認後可按「重新寫入資料」。") + kSuffix,
       {"R5+1", "W1", "N5+1", "R5+1"}},
      {"the name reads back different", {differs_at(0x2E, 0)}, false, "failed",
       "已讀回卡機資料，發現姓名和系統不同。確認後可按「重新寫入資料」。", {"R5+1", "W1", "N5+1", "R5+1", "n5+1"}},
      {"the record is held but not the name: written", {}, true, "verified",
       "人員資料與姓名都已確認寫入；讀回核對相符", {"R5+1", "n5+1", "W1", "N5+1", "R5+1", "n5+1"}},
      {"the pre-write read fails", {fault_on(FaultKind::Silence, 0x87, FaultMatch::reads, 3)}, false, "failed",
       "寫入前讀取卡機人員資料失敗；未寫入，工作待核對", {"R5+1", "R5+1", "R5+1"}},
      {"the pre-write name read fails", {fault_on(FaultKind::Silence, 0x2E, FaultMatch::reads, 3)}, true, "failed",
       "寫入前讀取卡機別名失敗；未寫入，工作待核對", {"R5+1", "n5+1", "n5+1", "n5+1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Person 5 and 6 are inserted anew in each case, and items left queued by the previous case
    // must not be picked instead of the new one.
    exec("DELETE FROM configured_devices; DELETE FROM users; DELETE FROM user_access; DELETE FROM person_identity;"
         "DELETE FROM apply_items");
    SimHarness h({1, 2}, sim::Series::E, 100);
    people_at(h, "E", {5, 6});
    // The item under test is queued first and is the one the run takes. The other two show how far
    // a fault reaches: the same controller, and another node behind the same address.
    const std::int64_t id = queue(h, 5);
    const std::int64_t same_controller = queue(h, 6);
    const std::int64_t other_node = queue(h, 6, 2);
    if (c.already_held) {
      holds(h, 5, "E");
      // With only the name gone, the record check passes and the name check decides. This brings
      // out the n5+1 before W1 in one case and the three silent name reads in the other.
      h.sim().with_station(1, [](sim::Station& s) { s.names.erase(5); });
    }
    for (const Fault& f : c.faults) h.sim().inject(f);
    EXPECT_TRUE(run(h));
    EXPECT_EQ(item(id), std::string(c.state) + "|" + c.msg);
    EXPECT_EQ(frames(h), c.frames);
    // Only the two failed pre-write reads begin with this text. They skip what else is queued for
    // that controller, since it cannot be read; after a write of unknown outcome the other items
    // stay queued. Node 2 is left alone in both situations.
    const bool unreadable = std::string(c.msg).starts_with("寫入前讀取");
    EXPECT_EQ(item(same_controller), unreadable ? "skipped|" + std::string(kUnreadableQueueText) : "queued|");
    EXPECT_EQ(item(other_node), "queued|");
  }
}

TEST_F(PersonItems, SkipsSendNothing) {
  struct Case {
    const char* what;
    const char* after_queueing;  // %K is the device key
    std::string msg;
  };
  // Each statement runs after queueing, so the run itself has to notice the change. A changed card
  // still gives a plan, but with another fingerprint; a NULL card gives no plan, hence the
  // different message.
  const Case cases[] = {
      {"offline", "INSERT INTO event_transport_health(source_device,state) VALUES('%K','transport_error')",
       "卡機離線，已略過（待套用）：尚未傳送；恢復連線後請再按「同步卡機」。"},
      {"retired", "UPDATE configured_devices SET retired_at=datetime('now') WHERE device_key='%K'",
       "卡機離線，已略過（待套用）：設備已停用，尚未傳送；重新啟用後請再按「同步卡機」。"},
      {"deleted from the settings", "DELETE FROM configured_devices WHERE device_key='%K'",
       "卡機已停用或不在設定內，未傳送"},
      {"the card changed", "UPDATE users SET card_tag=999 WHERE user_no=5",
       "建立工作後人員或門組設定已變更，未傳送；請重新建立工作"},
      {"the card was removed", "UPDATE users SET card_tag=NULL WHERE user_no=5",
       "人員尚未設定卡號或卡片資料不完整，無法建立卡機套用工作"},
      {"a slot scan is reading", "INSERT INTO device_scans(device_key,capacity,state) VALUES('%K',65536,'reading')",
       "%K 正在讀取卡機上的人員，請稍候"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    exec("DELETE FROM configured_devices; DELETE FROM users; DELETE FROM user_access; DELETE FROM person_identity;"
         "DELETE FROM apply_items; DELETE FROM event_transport_health; DELETE FROM device_scans");
    SimHarness h({1, 2}, sim::Series::E, 100);
    people_at(h, "E", {5});
    const std::string key = h.address() + "@1";
    const std::int64_t id = queue(h, 5);
    const std::int64_t other_node = queue(h, 5, 2);
    // Replaces every %K, in the SQL as well as in the expected message. The loop ends because the
    // key holds no %K itself.
    auto with_key = [&](std::string text) {
      for (std::size_t at; (at = text.find("%K")) != std::string::npos;) text.replace(at, 2, key);
      return text;
    };
    exec(with_key(c.after_queueing));
    EXPECT_TRUE(run(h));
    EXPECT_EQ(item(id), "skipped|" + with_key(c.msg));
    EXPECT_TRUE(frames(h).empty());
    // A skip touches the picked item only. The item for node 2 is just as stale after a card
    // change, yet it stays queued until its own run.
    EXPECT_EQ(item(other_node), "queued|");
  }
}

TEST_F(PersonItems, AScanThatFinishedAfterTheJobDoesNotStopTheItem) {
  SimHarness h({1}, sim::Series::E, 100);
  people_at(h, "E", {5});
  const std::int64_t id = queue(h, 5);
  // Only a scan in state 'reading' holds an item back. A scan row alters the plan's preview token
  // but not the fingerprint, and the item carries the fingerprint.
  exec("INSERT INTO device_scans(device_key,capacity,state) VALUES('" + h.address() + "@1',65536,'complete')");
  EXPECT_TRUE(run(h));
  EXPECT_EQ(item(id), "verified|人員資料與姓名都已確認寫入；讀回核對相符");
}

TEST_F(PersonItems, NothingQueuedOrTheClaimLost) {
  SimHarness h({1}, sim::Series::E, 100);
  people_at(h, "E", {5});
  // A queued item of another kind for the same controller does not count as a person item, so the
  // run reports nothing to do.
  exec("INSERT INTO apply_items(job_id,user_no,device_key,fingerprint,kind) VALUES(1,0,'" + h.address() +
       "@1','clock','clock')");
  EXPECT_FALSE(run(h));
  // Another runner or a cancellation moves the item between the pick and the claim.
  const std::int64_t id = queue(h, 5);
  // RAISE(IGNORE) drops the update without an error, so the claim changes no row. The run must
  // take that as a lost claim and send nothing, or two runners could write the same person.
  exec("CREATE TRIGGER lost BEFORE UPDATE ON apply_items WHEN NEW.state='running' BEGIN SELECT RAISE(IGNORE); END");
  EXPECT_TRUE(run(h));
  EXPECT_EQ(item(id), "queued|");
  EXPECT_TRUE(frames(h).empty());
}

TEST_F(PersonItems, HSeriesReadAheadIsUsedOnceWithinFiveSecondsAndForgottenWhereWritten) {
  SimHarness h({1, 2}, sim::Series::H, 100);
  people_at(h, "H", {5, 6, 7});
  for (int p : {5, 6, 7}) holds(h, p, "H");
  // The check of 5 reads four positions, 5 to 8, and so already holds the answer for 6.
  const std::int64_t five = queue(h, 5), six = queue(h, 6);
  EXPECT_TRUE(run(h));
  EXPECT_TRUE(run(h));
  EXPECT_EQ(item(five), "verified|寫入前讀回已相符；本次未寫入");
  EXPECT_EQ(item(six), "verified|寫入前讀回已相符；本次未寫入");
  EXPECT_EQ(frames(h), (std::vector<std::string>{"R5+4"}));  // 6 came from the read-ahead

  // Used once: 6 again reads the controller.
  h.sim().clear_log();
  queue(h, 6);
  EXPECT_TRUE(run(h));
  EXPECT_EQ(frames(h), (std::vector<std::string>{"R6+4"}));

  // 7 was read ahead with 6, but 5 seconds later it is read again.
  h.sim().clear_log();
  // Exactly 5000 ms is already too old: a value is used only while it is younger than that.
  clock_.advance_ms(5000);
  queue(h, 7);
  EXPECT_TRUE(run(h));
  EXPECT_EQ(frames(h), (std::vector<std::string>{"R7+4"}));

  // A write by another path in between: the next check reads the controller and finds the change.
  h.sim().clear_log();
  const std::int64_t again = queue(h, 5);
  const std::int64_t next = queue(h, 6);
  EXPECT_TRUE(run(h));
  // The check of 5 has just read 6 ahead. Had this write not dropped that value, the next run
  // would report 6 as matching although the controller now holds something else. In the frames
  // below, the first H6 and R6+1 belong to this write, the second pair to the item's own.
  ASSERT_TRUE(controller::write_user_slot(h.address(), 1, 6).value());
  EXPECT_TRUE(run(h));
  EXPECT_EQ(item(again), "verified|寫入前讀回已相符；本次未寫入");
  EXPECT_EQ(item(next), "verified|人員資料已確認（此卡機不支援顯示姓名）");
  EXPECT_EQ(frames(h), (std::vector<std::string>{"R5+4", "H6", "R6+1", "R6+4", "H6", "R6+1"}));
}

TEST_F(PersonItems, HSeriesPeopleWrittenOneAfterTheOtherCostOneReadBeforeWriting) {
  SimHarness h({1, 2}, sim::Series::H, 100);
  people_at(h, "H", {5, 6, 7});
  const std::int64_t five = queue(h, 5), six = queue(h, 6), seven = queue(h, 7);
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(run(h));
  for (std::int64_t id : {five, six, seven}) EXPECT_EQ(item(id), "verified|人員資料已確認（此卡機不支援顯示姓名）");
  // Each write forgets its own position only: 6 and 7 come from the read made for 5; the reads of one position
  // after each write are the writes' read-backs.
  EXPECT_EQ(frames(h), (std::vector<std::string>{"R5+4", "H5", "R5+1", "H6", "R6+1", "H7", "R7+1"}));
}

TEST_F(PersonItems, HSeriesReadsAtTheEndOfTheRangeAndWithoutMultiRead) {
  SimHarness h({1}, sim::Series::H, 100);
  // The range must reach 65535 for the two last positions to exist.
  h.sim().with_station(1, [](sim::Station& s) { s.user_capacity = 65536; });
  controller::forget_h_user_values(h.address());
  PlanEntry entry;
  entry.address = h.address();
  entry.node = 1;
  // A read-ahead of four is cut at the end of the range: from 65534 there are 65536 - 65534 = 2
  // positions left.
  for (std::uint16_t position : {65534, 65535}) {
    entry.ctrl.user_addr = position;
    EXPECT_TRUE(check_person_before_write("", entry, "H", std::nullopt).value());  // empty and expected empty
  }
  EXPECT_EQ(frames(h), (std::vector<std::string>{"R65534+2"}));  // 65535 came from the read-ahead

  SimHarness single({1}, sim::Series::H, 100);
  // The four-position read is tried once and then replaced by a read of the one position. The
  // position is empty while the entry expects card 1, so the answer is false: a write is needed.
  single.sim().with_station(1, [](sim::Station& s) { s.h_multi_read = false; });
  entry.address = single.address();
  entry.ctrl.user_addr = 5;
  entry.ctrl.card_tag = 1;
  EXPECT_FALSE(check_person_before_write("", entry, "H", std::nullopt).value());
  EXPECT_EQ(frames(single), (std::vector<std::string>{"R5+4", "R5+1"}));

  h.sim().clear_log();
  entry.address = h.address();
  // The value read ahead for 65535 was used up above, so the controller is asked again, for 65536
  // - 65535 = 1 position.
  entry.ctrl.user_addr = 65535;
  EXPECT_FALSE(check_person_before_write("", entry, "H", std::nullopt).value());
  EXPECT_EQ(frames(h), (std::vector<std::string>{"R65535+1"}));
}

}  // namespace
}  // namespace vorn::sync
