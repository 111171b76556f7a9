// The apply worker against the simulator: which unit a pass takes (nine E-series people as one batch after their
// pre-read, then the tenth alone), two addresses kept apart, a controller that stops answering in the middle of a
// batch's pre-read, and the skips that send nothing.
#include "sync/worker.h"

#include "controller/h_user_cache.h"
#include "platform/clock.h"
#include "sync/jobs.h"
#include "sync/plan.h"
#include "sync/reverify.h"
#include "sync/sim_frames.h"
#include "sync/sync_fixture.h"
#include "sync/sync_state.h"

namespace vorn::sync {
namespace {

using namespace test;
using vorn::test::SimHarness;

// The tests on this fixture put rows into apply_items, call the worker by hand one pass at a time,
// and judge the result by item states, rows in device_upload_attempts and the simulator's frame
// log.
class ApplyWorker : public test::ApplyDb {
 protected:
  // The varying values are derived from the position, so person 5 gets "305" and 1005 and no two
  // people share a number.
  void people(std::initializer_list<int> positions) {
    for (int p : positions)
      person(p, std::to_string(300 + p), "人員" + std::to_string(p), "名" + std::to_string(p), 1, all_group(), 1000 + p);
  }
  // Stores the fingerprint of the plan as it stands at this moment, so a change made to the person
  // afterwards leaves the item with an outdated one. Every call adds a new row under job 1, even
  // for a person already queued for that controller, and returns its row id for item() and direct
  // queries.
  std::int64_t queue(const std::string& key, int user_no) {
    auto plan = load_person_apply_plan(db(), controllers(), static_cast<std::uint32_t>(user_no));
    EXPECT_TRUE(plan) << plan.error().message;
    const PlanEntry* entry = find_plan_entry(*plan, key);
    EXPECT_NE(entry, nullptr) << key;
    exec("INSERT INTO apply_items(job_id,user_no,device_key,fingerprint) VALUES(1," + std::to_string(user_no) + ",'" +
         key + "','" + (entry ? compute_apply_fingerprint(*plan, *entry) : "") + "')");
    return db().last_insert_rowid();
  }
  // True means that a unit was taken from the queue, not that it succeeded: a pass that ends in
  // skips or a failure also gives true. An error fails the test and counts as false.
  bool pass(const std::string& address) {
    auto did = run_apply_worker(db(), address);
    EXPECT_TRUE(did) << did.error().message;
    return did.value_or(false);
  }
  std::string states() { return one("SELECT group_concat(user_no||':'||state,' ') FROM apply_items ORDER BY id"); }
  std::string item(std::int64_t id) { return one("SELECT state||'|'||msg FROM apply_items WHERE id=" + std::to_string(id)); }
  // Compares whole strings, so counting "W1" does not pick up "W10".
  static int count(const std::vector<std::string>& frames, const std::string& f) {
    return static_cast<int>(std::count(frames.begin(), frames.end(), f));
  }
};

TEST(PreReadWindows, CoverTenPositionsFromTheFirstNotYetCovered) {
  // Each window is a first position and a length, cut off at the last position wanted. For
  // {5,5,14,15,30} the duplicate 5 merges, 5 to 14 fills a window of ten, and 15 and 30 each start
  // their own. Input order does not matter: {9,1,10} gives 1 to 10.
  const std::vector<std::pair<std::vector<std::uint16_t>, std::vector<ReadWindow>>> cases{
      {{1, 2, 3}, {{1, 3}}},
      {{9, 1, 10}, {{1, 10}}},
      {{1, 11}, {{1, 1}, {11, 1}}},
      {{5, 5, 14, 15, 30}, {{5, 10}, {15, 1}, {30, 1}}},
      {{}, {}},
  };
  for (const auto& [positions, windows] : cases) EXPECT_EQ(pre_read_windows(positions), windows);
}

TEST_F(ApplyWorker, TenPeopleOnOneEControllerGoAsNineAndOne) {
  SimHarness h({1}, sim::Series::E, 100);
  controller(h.address(), 1);
  people({1, 2, 3, 4, 5, 6, 7, 8, 9, 10});
  const std::string key = h.address() + "@1";
  for (int p = 1; p <= 10; ++p) queue(key, p);

  // Nine people fill the first batch, the second pass takes the one left over, and the third finds
  // nothing queued.
  EXPECT_TRUE(pass(h.address()));
  EXPECT_EQ(one("SELECT COUNT(*) FROM apply_items WHERE state='verified'"), "9");
  EXPECT_TRUE(pass(h.address()));
  EXPECT_FALSE(pass(h.address()));
  EXPECT_EQ(one("SELECT group_concat(DISTINCT state) FROM apply_items"), "verified");
  // Taken after all three passes, so the counts below span both batches while the front frame
  // belongs to the first.
  const auto sent = frames(h);
  EXPECT_EQ(count(sent, "W9"), 1);
  EXPECT_EQ(count(sent, "W1"), 1);
  // The batch's positions were read before writing as one window of nine.
  EXPECT_EQ(sent.front(), "R1+9");
  // Attempts are kept per person, not per write: two writes leave ten rows.
  EXPECT_EQ(one("SELECT COUNT(*) FROM device_upload_attempts WHERE state='verified'"), "10");

  // Queued again while the controller holds them all: read, found matching, nothing written.
  h.sim().clear_log();
  for (int p = 1; p <= 3; ++p) queue(key, p);
  EXPECT_TRUE(pass(h.address()));
  for (const std::string& f : frames(h)) EXPECT_EQ(f.front() == 'W' || f.front() == 'N', false) << f;
  // The ten earlier items are verified too; the message prefix singles out the three that were
  // settled by the read alone.
  EXPECT_EQ(one("SELECT COUNT(*) FROM apply_items WHERE state='verified' AND msg LIKE '寫入前讀回已相符%'"), "3");
}

TEST_F(ApplyWorker, EachAddressTakesOnlyItsOwnControllers) {
  SimHarness a({1, 2}, sim::Series::E, 100);
  SimHarness b({1}, sim::Series::E, 100);
  controller(a.address(), 1);
  controller(a.address(), 2);
  controller(b.address(), 1);
  people({1, 2});
  // Interleaved: a@1, b@1, a@2, b@1.
  queue(a.address() + "@1", 1);
  queue(b.address() + "@1", 1);
  queue(a.address() + "@2", 2);
  queue(b.address() + "@1", 2);

  // b's two items on one controller go as one batch; a's two controllers are served one after the other.
  EXPECT_TRUE(pass(b.address()));
  // Rows 2 and 4 are b's. They form one batch although a's row 3 lies between them in the queue.
  EXPECT_EQ(states(), "1:queued 1:verified 2:queued 2:verified");
  EXPECT_FALSE(pass(b.address()));
  EXPECT_TRUE(pass(a.address()));
  EXPECT_EQ(states(), "1:verified 1:verified 2:queued 2:verified");
  EXPECT_TRUE(pass(a.address()));
  EXPECT_FALSE(pass(a.address()));
  EXPECT_EQ(states(), "1:verified 1:verified 2:verified 2:verified");
  EXPECT_EQ(count(frames(b), "W2"), 1);
  // A batch does not span controllers, even behind one address, so a's two people cost two writes
  // of one.
  EXPECT_EQ(count(frames(a), "W1"), 2);
}

TEST_F(ApplyWorker, AControllerThatDiesDuringThePreReadEndsTheBatchWithoutAWrite) {
  SimHarness h({1}, sim::Series::E, 100);
  controller(h.address(), 1);
  // Neighbours are at least 19 positions apart, further than a window of ten reaches, so no two
  // people share a read.
  people({1, 20, 40, 60, 80});
  const std::string key = h.address() + "@1";
  for (int p : {1, 20, 40, 60, 80}) queue(key, p);
  // Five windows of one position; from the third window's read on, nothing answers.
  h.sim().inject(fault_on(FaultKind::Silence, 0x87, FaultMatch::any, -1, 2));

  EXPECT_TRUE(pass(h.address()));
  const auto sent = frames(h);
  // The first two people were already known to differ by then, yet they are not written either:
  // writing waits for the whole pre-read.
  for (const std::string& f : sent) EXPECT_NE(f.front(), 'W') << f;
  // The two read in advance are found to differ; the third's own read fails and stops the controller's queue.
  EXPECT_EQ(one("SELECT group_concat(state,' ') FROM (SELECT state FROM apply_items ORDER BY id)"),
            "skipped skipped failed skipped skipped");
  EXPECT_EQ(one("SELECT COUNT(*) FROM apply_items WHERE state='skipped' AND msg='" + std::string(kUnreadableQueueText) +
                "'"),
            "4");
  // No write was begun and no match was proven, so there is nothing to record as an attempt.
  EXPECT_EQ(one("SELECT COUNT(*) FROM device_upload_attempts"), "0");
}

TEST_F(ApplyWorker, SkipsThatSendNothing) {
  SimHarness h({1, 2}, sim::Series::E, 100);
  controller(h.address(), 1);
  controller(h.address(), 2);
  people({1, 2});
  const std::int64_t changed = queue(h.address() + "@1", 1);
  // The change comes after queue() stored the fingerprint, so the worker's comparison with the
  // current plan no longer matches.
  exec("UPDATE users SET card_tag=999 WHERE user_no=1");
  EXPECT_TRUE(pass(h.address()));
  EXPECT_EQ(item(changed), "skipped|建立工作後人員或門組設定已變更，未傳送；請重新建立工作");

  // Queued while node 2 is still in use and retired only afterwards, so it is the pass that has to
  // notice the retirement.
  const std::int64_t retired = queue(h.address() + "@2", 2);
  exec("UPDATE configured_devices SET retired_at=datetime('now') WHERE node=2");
  EXPECT_TRUE(pass(h.address()));
  EXPECT_EQ(one("SELECT state FROM apply_items WHERE id=" + std::to_string(retired)), "skipped");
  // The log has not been cleared since the harness started, so this covers both skips.
  EXPECT_TRUE(frames(h).empty());
  EXPECT_FALSE(pass(h.address()));
}

TEST_F(ApplyWorker, APersonInReviewIsReadAgainAndSettledWithoutAWrite) {
  SimHarness h({1}, sim::Series::E, 100);
  controller(h.address(), 1);
  people({5});
  const std::string key = h.address() + "@1";
  const std::int64_t id = queue(key, 5);
  // This real write leaves the simulator holding the right record, which the matching case further
  // down depends on.
  ASSERT_TRUE(pass(h.address()));
  // Puts the finished item back into review by hand, as if the outcome of its write were unknown.
  const auto to_review = [&] { exec("UPDATE apply_items SET state='review',msg='寫入結果不明' WHERE id=" + std::to_string(id)); };

  // Unreadable: still in review.
  to_review();
  // Drops the frames of the first write, so that the check at the end of the test sees only what
  // the re-checks sent.
  h.sim().clear_log();
  h.sim().inject(fault_on(FaultKind::Silence, 0x87, FaultMatch::any, -1));
  EXPECT_EQ(reverify_person_item(db(), 1, 5, key).error().message,
            "目前連不到卡機，還沒確認，也沒有更改卡機；請確認卡機連線後再試。");
  EXPECT_EQ(one("SELECT state FROM apply_items WHERE id=" + std::to_string(id)), "review");
  h.sim().clear_faults();

  // Matching: verified.
  EXPECT_EQ(reverify_person_item(db(), 1, 5, key).value(), "已確認：卡機資料正確，這筆已完成。沒有重新寫入。");
  EXPECT_EQ(one("SELECT state FROM apply_items WHERE id=" + std::to_string(id)), "verified");
  // The item has just become verified, and a re-check is refused for it.
  EXPECT_EQ(reverify_person_item(db(), 1, 5, key).error().message, "此項目不需要讀回確認");

  // Differing card: failed, with what differs named.
  to_review();
  // Changes the simulated controller's memory directly, which adds no frame to the log.
  h.sim().with_station(1, [](sim::Station& s) {
    s.users[5] = vorn::test::stored_record({.user_addr = 5, .card_tag = 1, .access_mode = 1});
  });
  const auto differs = reverify_person_item(db(), 1, 5, key);
  ASSERT_FALSE(differs);
  // rfind with position 0 tests for a prefix; the rest of the message depends on which fields
  // differ.
  EXPECT_EQ(differs.error().message.rfind("已讀取卡機：", 0), 0u) << differs.error().message;
  // Both this case and the unreadable one return an error, but only a completed read that differs
  // moves the item out of review.
  EXPECT_EQ(one("SELECT state FROM apply_items WHERE id=" + std::to_string(id)), "failed");
  for (const std::string& f : frames(h)) EXPECT_NE(f.front(), 'W') << f;
}

TEST_F(ApplyWorker, AProvenReCheckMakesThePersonReadSynced) {
  SimHarness h({1}, sim::Series::E, 100);
  controller(h.address(), 1);
  people({5});
  const std::string key = h.address() + "@1";
  const std::int64_t id = queue(key, 5);
  // The write is acknowledged but its read-back is lost: the outcome cannot be proven.
  h.sim().inject(fault_on(FaultKind::Silence, 0x87, FaultMatch::reads, 3, 1));
  ASSERT_TRUE(pass(h.address()));
  ASSERT_EQ(one("SELECT state FROM apply_items WHERE id=" + std::to_string(id)), "review");
  // With one person and one controller, the first entry of the first row is the only one of
  // interest.
  const auto status = [&] {
    const auto rows = people_sync_rows(db(), std::vector<std::uint32_t>{5}).value();
    return std::string(sync_status_text(rows.at(0).entries.at(0).status));
  };
  // An unproven write is shown as failed, although the item itself is in review.
  EXPECT_EQ(status(), "failed");

  h.sim().clear_log();
  EXPECT_EQ(reconcile_review_items(db(), 1, key).value(),
            "讀回核對：1 筆相符；0 筆不同（未寫入，需要時再按套用）；0 筆無法讀取（仍需處理）");
  EXPECT_EQ(status(), "synced");
  // The plan is loaded afresh to show that the stored evidence carries the fingerprint of the
  // current settings, and that it came from a read-back rather than a write.
  auto plan = load_person_apply_plan(db(), controllers(), 5).value();
  EXPECT_EQ(one("SELECT state||'|'||operation||'|'||fingerprint FROM device_upload_attempts ORDER BY id DESC LIMIT 1"),
            "verified|readback|" + compute_apply_fingerprint(plan, plan.entries[0]));
  for (const std::string& f : frames(h)) EXPECT_NE(f.front(), 'W') << f;

  // Evidence that cannot be stored leaves the item in review: nothing claims a proof that was not kept.
  const std::int64_t again = queue(key, 5);
  // The trigger aborts every insert into the attempts table. It is created only now because the
  // reconcile above had to store its evidence.
  exec("UPDATE apply_items SET state='review' WHERE id=" + std::to_string(again) +
       ";CREATE TRIGGER no_evidence BEFORE INSERT ON device_upload_attempts BEGIN SELECT RAISE(ABORT,'x'); END");
  // The re-check is addressed by job, person and controller, not by row id; the earlier row is
  // already verified, so the new one is what it finds in review.
  EXPECT_EQ(reverify_person_item(db(), 1, 5, key).error().message, "卡機資料已相符，但無法保存讀回證據；工作待核對");
  EXPECT_EQ(one("SELECT state FROM apply_items WHERE id=" + std::to_string(again)), "review");
}

}  // namespace
}  // namespace vorn::sync
