// The restart repair of the apply queue as one table: one row per (state, kind, message pattern) before, the
// (state, message) each has after; and the settling of older items by newer verified ones as a table of pairs.
#include "sync/recovery.h"

#include "sync/jobs.h"
#include "sync/superseded.h"
#include "sync/sync_fixture.h"

namespace vorn::sync {
namespace {

// Every item these tests insert belongs to the one apply job created in SetUp, which is why
// messages about the settling job name #1.
class Recovery : public test::SyncDb {
 protected:
  void SetUp() override {
    SyncDb::SetUp();
    exec("INSERT INTO apply_jobs(id,label) VALUES(1,'同步卡機：全部')");
  }
  // Inserts one item as an earlier run would have left it and returns its id, so a test can look
  // the same row up after the repair. Values are bound in the order of the ?n numbers, which
  // differs from this parameter list: user_no is ?1 and key is ?2.
  std::int64_t row(const std::string& key, const std::string& kind, int user_no, const std::string& state,
                   const std::string& msg) {
    auto done = db().run("INSERT INTO apply_items(job_id,user_no,device_key,fingerprint,state,msg,kind) "
                         "VALUES(1,?1,?2,'f',?3,?4,?5)",
                         user_no, key, state, msg, kind);
    EXPECT_TRUE(done) << done.error().message;
    // The id belongs to this connection's latest successful insert, so read it before inserting
    // anything else. EXPECT_TRUE does not stop the test, so after a failed insert this would be an
    // earlier row's id.
    return db().last_insert_rowid();
  }
  // Joins state and message so that one comparison covers both; an empty message leaves the bar at
  // the end, as in "queued|".
  std::string item(std::int64_t id) {
    return one("SELECT state||'|'||msg FROM apply_items WHERE id=" + std::to_string(id));
  }
};

TEST_F(Recovery, EveryStatementInItsOrder) {
  const std::string stopped = "這次同步已停止，尚未傳送；再按「同步卡機」會重新讀卡機比對。";
  const std::string offline = "卡機離線，已略過（待套用）：尚未傳送；恢復連線後請再按「同步卡機」。";
  struct Case {
    std::string key, kind;
    int user_no;
    std::string state, msg, after;
  };
  // Each row has its own user_no, so the verified item of person 10 cannot settle another row. The
  // two paused rows sit on b@1, where nothing gets resolved, and they end as skipped; their old
  // message decides which of the two texts they get.
  const std::vector<Case> cases{
      // 1: a write that may have reached the controller; 7 must not move it back.
      {"a@1", "person", 1, "failed", "寫入結果不明", "review|寫入結果不明"},
      {"a@1", "person", 2, "failed", "人員參數讀回不符（卡號）", "review|人員參數讀回不符（卡號）"},
      {"a@1", "person", 3, "failed", "卡機已停用或不在設定內", "failed|卡機已停用或不在設定內"},
      // 2 and 3: running when the process stopped.
      {"a@1", "clear", 4, "running", "", "failed|" + std::string(kRestartClearText)},
      {"a@1", "person", 5, "running", "", "review|" + std::string(kRestartWriteText)},
      {"a@1", "clock", 0, "running", "", "review|" + std::string(kRestartWriteText)},
      // 4 and 6: paused items.
      {"b@1", "person", 6, "paused", "卡機離線／等待同步：3 筆", "skipped|" + offline},
      {"b@1", "person", 7, "paused", "等待前一筆", "skipped|" + stopped},
      // 7: a read before writing failed; nothing was written.
      {"a@1", "person", 8, "review", "寫入前讀取卡機人員資料失敗；未寫入，工作待核對",
       "failed|寫入前讀取卡機人員資料失敗；未寫入，工作待核對"},
      {"a@1", "person", 9, "review", "寫入後讀回逾時", "review|寫入後讀回逾時"},
      // Finished and waiting items stay.
      {"a@1", "person", 10, "verified", "ok", "verified|ok"},
      {"a@1", "person", 11, "queued", "", "queued|"},
  };
  std::vector<std::int64_t> ids;
  // The whole table goes in before the single repair call, so the statements meet all rows
  // together and a wrong order between them shows up in the result.
  for (const Case& c : cases) ids.push_back(row(c.key, c.kind, c.user_no, c.state, c.msg));
  ASSERT_TRUE(recover_apply_queue(db()));
  for (std::size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(item(ids[i]), cases[i].after) << cases[i].msg;
}

TEST_F(Recovery, AVerifiedLaterItemResolvesAndRequeuesPausedItemsFirst) {
  // 5 runs before 6: c@1's paused item is queued again since the controller has no review item left.
  const std::int64_t older = row("c@1", "person", 3, "failed", "卡機已停用或不在設定內");
  // Same controller, kind and person as the failed item but inserted later, which makes it the
  // newer one that settles it.
  row("c@1", "person", 3, "verified", "ok");
  const std::int64_t paused = row("c@1", "person", 4, "paused", "等待前一筆");
  ASSERT_TRUE(recover_apply_queue(db()));
  // The old state and message are kept inside the new message, so the reason for the failure is
  // not lost.
  EXPECT_EQ(item(older), "resolved|已由同步工作 #1 讀回核對解除。先前狀態：failed；卡機已停用或不在設定內");
  EXPECT_EQ(item(paused), "queued|");
}

// Two queued positions behind one address give one entry, the b7/ prefix stays part of the
// address, and an address with only a verified item is left out. The vector comparison also fixes
// the order.
TEST_F(Recovery, QueuedAddressesAreTheKeysBeforeTheirFirstAt) {
  row("10.0.0.5:4001@1", "person", 1, "queued", "");
  row("10.0.0.5:4001@2", "person", 2, "queued", "");
  row("b7/10.0.0.5:4001@1", "person", 3, "queued", "");
  row("10.0.0.6:4001@1", "person", 4, "verified", "");
  EXPECT_EQ(queued_apply_addresses(db()).value(), (std::vector<std::string>{"10.0.0.5:4001", "b7/10.0.0.5:4001"}));
}

TEST_F(Recovery, NewerVerifiedItemsSettleOlderOnesOfTheSameTarget) {
  struct Case {
    const char* what;
    std::string older_kind;
    int older_user;
    // Upper end of a range whose lower end is the user number; it is stored in lift_to for purge
    // as well as lift items. Without a value the column is not set.
    std::optional<int> older_to;
    std::string older_state;
    std::string newer_kind;
    int newer_user;
    std::optional<int> newer_to;
    bool pending_clear;  // a clear still owed for the position
    bool resolved;
  };
  // A range is settled only when the newer one covers all of it: 100 to 199 lies within 1 to 500,
  // while 100 to 600 runs past 500 and stays failed.
  const std::vector<Case> cases{
      {"same person", "person", 5, {}, "failed", "person", 5, {}, false, true},
      {"review person", "person", 5, {}, "review", "person", 5, {}, false, true},
      {"other position", "person", 5, {}, "failed", "person", 6, {}, false, false},
      {"finished older", "person", 5, {}, "cancelled", "person", 5, {}, false, false},
      {"clear settles person", "person", 5, {}, "failed", "clear", 5, {}, false, true},
      {"person settles clear", "clear", 5, {}, "failed", "person", 5, {}, false, true},
      {"clear still owed", "clear", 5, {}, "failed", "person", 5, {}, true, false},
      {"clock by clock", "clock", 0, {}, "skipped", "clock", 0, {}, false, true},
      {"clock not by tables", "clock", 0, {}, "skipped", "timezones", 0, {}, false, false},
      {"purge range inside", "purge", 100, 199, "failed", "purge", 1, 500, false, true},
      {"purge range beyond", "purge", 100, 600, "failed", "purge", 1, 500, false, false},
      {"lift range inside", "lift", 10, 20, "failed", "lift", 1, 1023, false, true},
  };
  for (const Case& c : cases) {
    // Each pair starts from empty tables; a leftover item or owed clear for k@1 could change the
    // next result. The job row stays, since row() refers to it.
    exec("DELETE FROM apply_items; DELETE FROM pending_clear");
    const std::int64_t older = row("k@1", c.older_kind, c.older_user, c.older_state, "舊");
    if (c.older_to) exec("UPDATE apply_items SET lift_to=" + std::to_string(*c.older_to) + " WHERE id=" + std::to_string(older));
    // Inserted after the older item so that it has the higher id; both carry job 1, so the job
    // number cannot tell them apart.
    const std::int64_t newer = row("k@1", c.newer_kind, c.newer_user, "verified", "新");
    if (c.newer_to) exec("UPDATE apply_items SET lift_to=" + std::to_string(*c.newer_to) + " WHERE id=" + std::to_string(newer));
    if (c.pending_clear)
      exec("INSERT INTO pending_clear(person_id,user_no,device_key,state) VALUES(1," + std::to_string(c.older_user) +
           ",'k@1','pending')");
    ASSERT_TRUE(resolve_superseded_items(db(), newer)) << c.what;
    // An unsettled item must keep its exact former state, so the cancelled one is expected to stay
    // cancelled.
    EXPECT_EQ(one("SELECT state FROM apply_items WHERE id=" + std::to_string(older)),
              c.resolved ? "resolved" : c.older_state)
        << c.what;
  }
}

}  // namespace
}  // namespace vorn::sync
