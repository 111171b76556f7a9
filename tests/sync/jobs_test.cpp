// The apply queue's shared operations on a real database: the offline test, resuming paused items, clearing
// finished jobs, cancelling, finishing and skipping, and the run summary text.
#include "sync/jobs.h"

#include "sync/sync_fixture.h"

namespace vorn::sync {
namespace {

using Jobs = test::SyncDb;

TEST_F(Jobs, OfflineSkipMessageTable) {
  controller("10.0.0.1:1621", 1);
  struct Case {
    const char* what;
    const char* setup;
    const char* key;
    std::optional<std::string> text;
  };
  const Case cases[] = {
      {"not configured", "", "10.0.0.9:1621@1", std::nullopt},
      {"no link state", "", "10.0.0.1:1621@1", std::nullopt},
      {"a good link", "INSERT INTO event_transport_health(source_device,state) VALUES('10.0.0.1:1621@1','response')",
       "10.0.0.1:1621@1", std::nullopt},
      {"transport error", "UPDATE event_transport_health SET state='transport_error'", "10.0.0.1:1621@1",
       "卡機離線，已略過（待套用）：尚未傳送；恢復連線後請再按「同步卡機」。"},
      {"another detail", "INSERT INTO event_transport_detail(source_device,detail) VALUES('10.0.0.1:1621@1','逾時')",
       "10.0.0.1:1621@1", "卡機離線，已略過（待套用）：尚未傳送；恢復連線後請再按「同步卡機」。"},
      {"held by other software", "UPDATE event_transport_detail SET detail='可能有其他軟體正在連線'",
       "10.0.0.1:1621@1",
       "卡機離線，已略過（待套用）：連線被其他軟體（例如 701Voveda）佔用，尚未傳送；關閉該軟體後請再按「同步卡機」。"},
      {"retired wins over a good link",
       "UPDATE event_transport_health SET state='response'; UPDATE configured_devices SET retired_at=datetime('now')",
       "10.0.0.1:1621@1", "卡機離線，已略過（待套用）：設備已停用，尚未傳送；重新啟用後請再按「同步卡機」。"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    exec(c.setup);
    auto text = offline_skip_message(db(), c.key);
    ASSERT_TRUE(text) << text.error().message;
    EXPECT_EQ(*text, c.text);
    if (c.text) {
      EXPECT_TRUE(c.text->starts_with(kOfflinePrefix));
    }
  }
}

TEST_F(Jobs, PausedItemsResumeOnlyWithoutReview) {
  exec("INSERT INTO apply_jobs(id,label) VALUES(1,'j');"
       "INSERT INTO apply_items(job_id,user_no,device_key,fingerprint,state,msg) VALUES"
       "(1,1,'a@1','f','paused','等待'),(1,2,'a@1','f','review','不明'),(1,3,'a@2','f','paused','等待')");
  EXPECT_EQ(resume_paused_items(db(), "a@1").value(), 0);
  EXPECT_EQ(one("SELECT state FROM apply_items WHERE user_no=1"), "paused");
  EXPECT_EQ(resume_paused_items(db(), "a@2").value(), 1);
  EXPECT_EQ(one("SELECT state||'|'||msg FROM apply_items WHERE user_no=3"), "queued|");
  exec("UPDATE apply_items SET state='failed' WHERE user_no=2");
  EXPECT_EQ(resume_paused_items(db(), "a@1").value(), 1);
}

TEST_F(Jobs, ClearTerminalDeletesOnlyFinishedJobs) {
  exec("INSERT INTO apply_jobs(id,label) VALUES(1,'done'),(2,'open'),(3,'empty'),(4,'all kinds');"
       "INSERT INTO apply_items(job_id,user_no,device_key,fingerprint,state) VALUES"
       "(1,1,'a@1','f','verified'),(1,2,'a@1','f','verified'),(2,1,'a@1','f','verified'),(2,2,'a@1','f','review'),"
       "(4,1,'a@1','f','failed'),(4,2,'a@1','f','skipped'),(4,3,'a@1','f','cancelled'),(4,4,'a@1','f','resolved');"
       "INSERT INTO apply_run_devices(job_id,device_key,status) VALUES(1,'a@1','queued')");
  EXPECT_EQ(handle_jobs_clear_terminal(db()).value(), 3);
  EXPECT_EQ(rows("SELECT id FROM apply_jobs"), (std::vector<std::string>{"2"}));
  EXPECT_EQ(rows("SELECT DISTINCT job_id FROM apply_items"), (std::vector<std::string>{"2"}));
  EXPECT_EQ(count("apply_run_devices"), 1);
  for (const char* state : {"queued", "running", "paused"}) {
    exec(std::string("UPDATE apply_items SET state='") + state + "' WHERE job_id=2 AND user_no=2");
    EXPECT_EQ(handle_jobs_clear_terminal(db()).value(), 0) << state;
  }
  // Any error rolls the whole deletion back.
  exec("UPDATE apply_items SET state='verified'; INSERT INTO apply_jobs(id,label) VALUES(5,'x');"
       "CREATE TRIGGER refuse BEFORE DELETE ON apply_jobs WHEN OLD.id=5 BEGIN SELECT RAISE(ABORT,'拒絕刪除'); END");
  auto refused = handle_jobs_clear_terminal(db());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "拒絕刪除");
  EXPECT_EQ(count("apply_jobs"), 2);
  EXPECT_EQ(count("apply_items"), 2);
}

TEST_F(Jobs, CancelTouchesQueuedAndPausedAndRemembersTheJob) {
  exec("INSERT INTO apply_jobs(id,label) VALUES(1,'j'),(2,'k');"
       "INSERT INTO apply_items(job_id,user_no,device_key,fingerprint,state) VALUES"
       "(1,1,'a@1','f','queued'),(1,2,'a@1','f','paused'),(1,3,'a@1','f','running'),(1,4,'a@1','f','verified'),"
       "(2,1,'a@1','f','running')");
  EXPECT_FALSE(is_job_cancelled(1));
  EXPECT_EQ(handle_jobs_cancel(db(), 1).value(), 2);
  EXPECT_EQ(rows("SELECT user_no||'|'||state||'|'||msg FROM apply_items WHERE job_id=1 ORDER BY user_no"),
            (std::vector<std::string>{"1|cancelled|已取消，未傳送", "2|cancelled|已取消，未傳送", "3|running|",
                                      "4|verified|"}));
  EXPECT_TRUE(is_job_cancelled(1));
  EXPECT_EQ(handle_jobs_cancel(db(), 2).value(), 0);
  EXPECT_TRUE(is_job_cancelled(2));
  EXPECT_EQ(handle_jobs_cancel(db(), 99).value(), 0);
  EXPECT_TRUE(is_job_cancelled(99));
}

TEST_F(Jobs, SkipsTouchOnlyQueuedItemsOfThatController) {
  exec("INSERT INTO apply_jobs(id,label) VALUES(1,'j');"
       "INSERT INTO apply_items(job_id,user_no,device_key,fingerprint,state) VALUES"
       "(1,1,'a@1','f','queued'),(1,2,'a@1','f','running'),(1,3,'a@2','f','queued')");
  ASSERT_TRUE(skip_device_queue_offline(db(), "a@1"));
  EXPECT_EQ(rows("SELECT user_no||'|'||state||'|'||msg FROM apply_items ORDER BY user_no"),
            (std::vector<std::string>{
                "1|skipped|讀不到這台卡機，這次同步已停止，尚未傳送；確認卡機連線後再按「同步卡機」，會重新讀卡機比對。",
                "2|running|", "3|queued|"}));
  ASSERT_TRUE(finish_apply_item(db(), 2, "verified", "好"));
  EXPECT_EQ(one("SELECT state||'|'||msg FROM apply_items WHERE user_no=2"), "verified|好");
}

TEST(SyncSummary, TextTable) {
  struct Case {
    SyncRunSummary summary;
    const char* text;
  };
  const Case cases[] = {
      {{1, 0, 0, 0}, "已排入 0 台"},
      {{1, 2, 0, 0}, "已排入 2 台"},
      {{1, 2, 0, 3}, "已排入 2 台；3 台無變更"},
      {{1, 0, 1, 0}, "已排入 0 台；1 台離線待套用"},
      {{1, 12, 1, 1000}, "已排入 12 台；1000 台無變更；1 台離線待套用"},
  };
  for (const Case& c : cases) EXPECT_EQ(format_sync_summary(c.summary), c.text);
}

TEST(ItemLabels, ByKindAndPerson) {
  EXPECT_EQ(item_label("person", std::string("王小明")), "王小明");
  EXPECT_EQ(item_label("person", std::nullopt), "");
  EXPECT_EQ(item_label("clock", std::string("王小明")), "卡機時鐘");
  const std::pair<const char*, const char*> kinds[] = {{"timezones", "通行時段"}, {"holidays", "假日表"},
                                                       {"lift", "電梯樓層"},      {"clear", "移除已刪除的人員"},
                                                       {"purge", "清除卡機上軟體沒有的人"}, {"other", ""}};
  for (auto [kind, label] : kinds) EXPECT_EQ(kind_label(kind), label);
  EXPECT_TRUE(is_unfinished_state("review"));
  EXPECT_FALSE(is_unfinished_state("resolved"));
}

TEST(WorkerAddresses, OneRunnerPerAddress) {
  WorkerAddresses& set = apply_worker_addresses();
  EXPECT_TRUE(set.insert("127.0.0.1:7001"));
  EXPECT_FALSE(set.insert("127.0.0.1:7001"));
  EXPECT_TRUE(set.contains("127.0.0.1:7001"));
  set.erase("127.0.0.1:7001");
  EXPECT_FALSE(set.contains("127.0.0.1:7001"));
}

}  // namespace
}  // namespace vorn::sync
