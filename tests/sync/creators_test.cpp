// The job creators on a real database: what each queues, its duplicate test, offline controllers getting only
// their note, the refusals that leave no job behind, and the summary text.
#include "sync/creators.h"

#include "core/sha256.h"
#include "sync/plan.h"
#include "sync/sync_fixture.h"

namespace vorn::sync {
namespace {

// Each test starts with two controllers, a and b, and people 1 to 3, who belong on both. The
// helpers flatten table rows into one string, so a single comparison checks the content, the
// number and the order of the rows.
class Creators : public test::SyncDb {
 protected:
  void SetUp() override {
    SyncDb::SetUp();
    controller("10.0.0.1:4001", 1);
    controller("10.0.0.2:4001", 1);
    for (int p : {1, 2, 3}) person(p, std::to_string(500 + p), "人員" + std::to_string(p), "名", 1, all_group());
  }
  // A controller counts as offline because of this health row alone; no connection is tried in
  // these tests.
  void offline(const std::string& key) {
    exec("INSERT INTO event_transport_health(source_device,state) VALUES('" + key + "','transport_error')");
  }
  // The ordered subquery feeds group_concat in id order, so the string shows the order in which
  // the items were queued.
  std::string items() {
    return one("SELECT group_concat(device_key||' '||kind||' '||user_no,', ') FROM "
               "(SELECT * FROM apply_items ORDER BY id)");
  }
  // The note comes last, so a row without one ends in a space, as in "queued 3 "; the expected
  // strings depend on it.
  std::string runs(std::int64_t job) {
    return one("SELECT group_concat(device_key||' '||status||' '||pending||' '||msg,', ') FROM (SELECT * FROM "
               "apply_run_devices WHERE job_id=" + std::to_string(job) + " ORDER BY device_key)");
  }
  int jobs() { return std::stoi(one("SELECT COUNT(*) FROM apply_jobs")); }

  const std::string a = "10.0.0.1:4001@1", b = "10.0.0.2:4001@1";
};

TEST_F(Creators, ARunQueuesTheRequestedItemsOncePerTarget) {
  // The first flag asks for the clock and the fourth for people. With all five set, a gets the
  // three configuration items and its people, 3 + 3 = 6 items.
  const SyncRunItems all{true, true, true, true, true};
  offline(b);
  auto first = sync_targets(db(), std::nullopt, all, {}, std::nullopt);
  ASSERT_TRUE(first) << first.error().message;
  EXPECT_EQ(format_sync_summary(*first), "已排入 1 台；1 台離線待套用");
  EXPECT_EQ(one("SELECT label FROM apply_jobs WHERE id=" + std::to_string(first->job)), "同步卡機：全部");
  EXPECT_EQ(items(), a + " clock 0, " + a + " timezones 0, " + a + " holidays 0, " + a + " person 1, " + a +
                         " person 2, " + a + " person 3");
  // The offline controller: no items, its three people pending and its tables never recorded there.
  EXPECT_EQ(runs(first->job), a + " queued 3 , " + b + " offline 3 時段／假日待套用");

  // Again while everything is still queued: nothing new, and the busy count in the note.
  auto second = plan_sync_run(db(), 7, all, {}, std::nullopt, {a});
  ASSERT_TRUE(second) << second.error().message;
  EXPECT_EQ(format_sync_summary(*second), "已排入 0 台；1 台無變更");
  // The 6 in the note are the three configuration items and three people still queued from the
  // first run. Pending stays 3 because nobody has been proven on the controller yet.
  EXPECT_EQ(runs(second->job), a + " nothing 3 6 筆已有進行中或需處理的項目，未重複排入");
  EXPECT_EQ(one("SELECT COUNT(*) FROM apply_items"), "6");
}

TEST_F(Creators, ARangeLimitsPeopleAndClearsAndMayPurge) {
  for (int p : {100, 150, 199, 200}) person(p, std::to_string(700 + p), "人", "名", 1, all_group());
  // One clear lies inside the range 100 to 199 and one outside, so only position 120 may be
  // queued.
  exec("INSERT INTO pending_clear(person_id,user_no,device_key) VALUES(90,120,'" + a + "'),(91,250,'" + a + "')");
  const SyncRunItems people{false, false, false, true, false};
  auto run = plan_sync_run(db(), std::nullopt, people, {100, 199, true}, std::nullopt, {a});
  ASSERT_TRUE(run) << run.error().message;
  // Both ends of the range count: 100 and 199 are in, 200 and the fixture's 1 to 3 are out. The
  // string also fixes the order: the clear, then the purge, then the people.
  EXPECT_EQ(items(), a + " clear 120, " + a + " purge 100, " + a + " person 100, " + a + " person 150, " + a +
                         " person 199");
  // A purge keeps the start of its range in user_no and the end in lift_to, hence "purge 100"
  // above and 199 here.
  EXPECT_EQ(one("SELECT lift_to FROM apply_items WHERE kind='purge'"), "199");
  EXPECT_EQ(one("SELECT label FROM apply_jobs"), "同步卡機：人員卡片");
  // Purge without people makes nothing.
  auto clock = plan_sync_run(db(), std::nullopt, {true, false, false, false, false}, {1, 9, true}, std::nullopt, {b});
  ASSERT_TRUE(clock);
  // The one row is the clock item; a purge of 1 to 9 would have made it two.
  EXPECT_EQ(one("SELECT COUNT(*) FROM apply_items WHERE device_key='" + b + "'"), "1");
}

TEST_F(Creators, PersonModeSkipsWhoCannotBePlanned) {
  // Without a card number person 2 cannot be planned, which is what this test and the later
  // placeholder case rely on.
  exec("UPDATE users SET card_tag=NULL WHERE user_no=2");
  auto run = plan_sync_run(db(), std::nullopt, {}, {}, std::vector<std::uint32_t>{1, 2, 3}, {a});
  ASSERT_TRUE(run) << run.error().message;
  // The label counts the people planned, not those asked for: three named less one skipped gives
  // 2.
  EXPECT_EQ(one("SELECT label FROM apply_jobs"), "同步卡機：2 位人員");
  EXPECT_EQ(items(), a + " person 1, " + a + " person 3");

  const int before = jobs();
  // With nobody left to plan, the skip becomes a refusal whose text starts with the person's
  // position. An empty list is refused too, with a message of its own, while std::nullopt in the
  // same place means a run by item flags.
  auto alone = plan_sync_run(db(), std::nullopt, {}, {}, std::vector<std::uint32_t>{2}, {a});
  ASSERT_FALSE(alone);
  EXPECT_EQ(alone.error().message.rfind("#2：", 0), 0u) << alone.error().message;
  auto none = plan_sync_run(db(), std::nullopt, {}, {}, std::vector<std::uint32_t>{}, {a});
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message, "沒有要套用的人員");
  EXPECT_EQ(jobs(), before);
}

TEST_F(Creators, NoTargetsIsRefusedWithoutAJob) {
  // sync_targets picks the controllers itself from this flag, so clearing it leaves none to
  // choose; plan_sync_run is handed its list by the tests.
  exec("UPDATE configured_devices SET apply_target=0");
  auto run = sync_targets(db(), std::nullopt, {true, true, true, true, true}, {}, std::nullopt);
  ASSERT_FALSE(run);
  EXPECT_EQ(run.error().message, kNoTargetsText);
  EXPECT_EQ(jobs(), 0);
}

TEST_F(Creators, PersonJobToOneController) {
  auto job = create_person_apply_job(db(), 3, a, {1, 2}, "門組：全部");
  ASSERT_TRUE(job) << job.error().message;
  EXPECT_EQ(format_sync_summary(*job), "已排入 1 台");
  EXPECT_EQ(runs(job->job), a + " queued 2 ");
  // Both already queued: nothing made, a 'nothing' row.
  auto again = create_person_apply_job(db(), 3, a, {1, 2}, "門組：全部");
  ASSERT_TRUE(again);
  EXPECT_EQ(format_sync_summary(*again), "已排入 0 台；1 台無變更");
  // Pending is 0 with no note here, unlike the row of a repeated plan_sync_run, which keeps its 3
  // people and names the busy items.
  EXPECT_EQ(runs(again->job), a + " nothing 0 ");

  offline(b);
  auto away = create_person_apply_job(db(), 3, b, {1, 2, 3}, "門組：全部");
  ASSERT_TRUE(away);
  EXPECT_EQ(format_sync_summary(*away), "已排入 0 台；1 台離線待套用");
  EXPECT_EQ(runs(away->job), b + " offline 3 ");
  // Both items come from the first job; neither the repeat nor the job for the offline controller
  // added one.
  EXPECT_EQ(one("SELECT COUNT(*) FROM apply_items"), "2");

  const int before = jobs();
  EXPECT_EQ(create_person_apply_job(db(), 3, "nowhere@1", {1}, "x").error().message, "卡機已停用或不在設定內");
  EXPECT_EQ(create_person_apply_job(db(), 3, a, {}, "x").error().message, "沒有要套用的人員");
  EXPECT_EQ(jobs(), before);
}

TEST_F(Creators, ClearJobForEveryControllerStillHoldingThePerson) {
  // The person is gone from users, so the clears have to be found through pending_clear, by
  // position.
  exec("DELETE FROM users WHERE user_no=3");
  controller("10.0.0.3:4001", 1);
  const std::string c = "10.0.0.3:4001@1";
  // The rows cover the three cases: a is owed a clear and online, b is owed one but will be
  // offline, and c is already verified and must not appear in the job.
  exec("INSERT INTO pending_clear(person_id,user_no,device_key,state) VALUES(30,3,'" + a + "','pending'),(30,3,'" + b +
       "','pending'),(30,3,'" + c + "','verified')");
  offline(b);
  auto job = create_clear_job(db(), std::nullopt, 3, "人員3");
  ASSERT_TRUE(job) << job.error().message;
  EXPECT_EQ(format_sync_summary(*job), "已排入 1 台；1 台離線待套用");
  EXPECT_EQ(one("SELECT label FROM apply_jobs"), "從卡機移除：#3 人員3");
  EXPECT_EQ(items(), a + " clear 3");
  EXPECT_EQ(runs(job->job), a + " queued 1 , " + b + " offline 1 待移除");
  // A second deletion request finds the clear queued: no second item, the controller still counted.
  auto again = create_clear_job(db(), std::nullopt, 3, "人員3");
  ASSERT_TRUE(again);
  // The controller counts as queued although its item belongs to the earlier job; a repeated
  // person job reports it as unchanged instead.
  EXPECT_EQ(again->queued, 1u);
  EXPECT_EQ(one("SELECT COUNT(*) FROM apply_items"), "1");
  // Nobody owed: still a job, with nothing in it.
  auto nothing = create_clear_job(db(), std::nullopt, 2, "人員2");
  ASSERT_TRUE(nothing);
  EXPECT_EQ(format_sync_summary(*nothing), "已排入 0 台");
}

TEST_F(Creators, JobsFromAPreviewAndWithout) {
  const int before = jobs();
  // The repeated 5 is what gets reported, although set-up adds neither 5 nor 7 as a person.
  EXPECT_EQ(create_job_for_users(db(), "x", std::nullopt, {5, 7, 5}, std::nullopt).error().message,
            "人員清單有重複工號，未建立工作");
  // Two people are asked for but only person 1 has a token, so the preview is incomplete. In the
  // next call the token is there but does not match the current plan.
  EXPECT_EQ(create_job_from_preview(db(), "x", std::nullopt, {1, 2}, std::nullopt, PreviewTokens{{1, "t"}})
                .error()
                .message,
            "同步預覽資料不完整，請重新預覽；未建立工作");
  EXPECT_EQ(create_job_from_preview(db(), "x", std::nullopt, {1}, std::nullopt, PreviewTokens{{1, "stale"}})
                .error()
                .message,
            "人員 #1 的設定在預覽後已變更；請重新預覽，未建立工作");
  EXPECT_EQ(jobs(), before);

  // Without a preview: a person who cannot be planned keeps a skipped placeholder; pairs pick controllers.
  exec("UPDATE users SET card_tag=NULL WHERE user_no=2");
  auto job = create_job_for_users(db(), "手動", 4, {1, 2}, TargetPairs{{1, a}});
  ASSERT_TRUE(job) << job.error().message;
  // The placeholder has an empty device_key, which leaves the two spaces in "2  skipped".
  EXPECT_EQ(one("SELECT group_concat(user_no||' '||device_key||' '||state,', ') FROM (SELECT * FROM apply_items "
                "ORDER BY id)"),
            "1 " + a + " queued, 2  skipped");
  // A job made this way writes no rows per controller, unlike the sync runs and the person and
  // clear jobs above.
  EXPECT_EQ(one("SELECT COUNT(*) FROM apply_run_devices"), "0");

  // With a preview, an unfinished item of the person there refuses the whole job.
  exec("UPDATE apply_items SET state='review' WHERE user_no=1");
  // The token is read from the current plan so that it matches; the refusal below then comes from
  // the item in review and not from a stale preview.
  auto plan = load_person_apply_plan(db(), controllers(), 1).value();
  const int now = jobs();
  auto refused = create_job_from_preview(db(), "預覽", 4, {1}, std::nullopt, PreviewTokens{{1, plan.preview_token}});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "人員 #1 在卡機已有未完成工作；未建立重複工作");
  EXPECT_EQ(jobs(), now);
}

}  // namespace
}  // namespace vorn::sync
