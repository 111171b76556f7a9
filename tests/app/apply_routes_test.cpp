// The job, apply and status routes over real HTTP with the program's route table, on a real database file: every
// refusal answers its text and leaves no job behind; a run and a person sync create their job and run rows and
// the status routes read them back member by member; cancel, retry and clear-terminal act on whole jobs.
#include <gtest/gtest.h>

#include <set>

#include "../auth/auth_server.h"

namespace vorn::app {
namespace {

using auth::test::AuthServer;
using auth::test::json_of;
using auth::test::make_caller;

// Requests go through the server as one administrator with the word access, while the helpers
// write rows straight to the same database, so a test can set up states that no route would
// create.
class ApplyRoutes : public ::testing::Test {
 protected:
  void SetUp() override {
    // The handle is opened first because make_caller needs it to create the account.
    db_.emplace(server_.db());
    admin_ = make_caller(*db_, "admin", "access");
  }
  core::Db& db() { return *db_; }
  vorn::test::HttpResponse post(const std::string& path, const std::string& form) {
    return server_.post(path, form, admin_.headers(true));
  }
  vorn::test::HttpResponse get(const std::string& target) { return server_.get(target, admin_.headers(false)); }
  // No row or a NULL reads as -1, so a SUM over an empty table cannot pass for a real 0.
  std::int64_t count(const std::string& sql) { return db().query_int(sql).value().value_or(-1); }
  void add_controller(const std::string& key, const std::string& name, const std::string& model = "E") {
    const auto at = key.find('@');
    ASSERT_TRUE(db().run("INSERT INTO configured_devices(device_key,address,node,name,model) VALUES(?1,?2,?3,?4,?5)",
                         key, key.substr(0, at), std::stoi(key.substr(at + 1)), name, model));
  }
  // A person needs three rows to be synced: the user with a card tag (5007 for number 7), the
  // identity, and the access row. The last one takes its group from a SELECT, so it would silently
  // insert nothing if the built-in group "all" were absent.
  void add_person(int user_no, const std::string& name) {
    ASSERT_TRUE(db().run("INSERT INTO users(user_no,card_tag,name) VALUES(?1,?2,?3)", user_no, 5000 + user_no, name));
    ASSERT_TRUE(db().run("INSERT INTO person_identity(user_no) VALUES(?1)", user_no));
    ASSERT_TRUE(db().run("INSERT INTO user_access(user_no,mode,zone,group_id) SELECT ?1,1,0,id FROM access_groups "
                         "WHERE builtin='all'",
                         user_no));
  }

  // The server comes first so that it outlives the handle taken from it. The handle is optional
  // because it is filled only in SetUp.
  AuthServer server_;
  std::optional<core::Db> db_;
  auth::test::Caller admin_;
};

// The person and the controller exist, so each refusal comes from the form or the missing targets
// and not from an empty database.
TEST_F(ApplyRoutes, RefusalsAnswerTheirTextAndCreateNoJob) {
  add_controller("10.0.0.5:1621@1", "大門");
  add_person(7, "王小明");
  // With no controller ticked, even the well-formed run and person sync must be refused, which is
  // what the two cases about missing targets rely on.
  ASSERT_TRUE(db().run("UPDATE configured_devices SET apply_target=0"));
  // The number 4294967296 is 2 to the 32nd power: it must be refused as no number and not wrap
  // round to 0. A list of commas alone counts as empty, and a repeated number is an error for
  // jobs/create.
  struct Case {
    std::string path, form, msg;
  } cases[] = {
      {"/api/apply/run", "item=doors", "套用項目無效"},
      {"/api/apply/run", "", "套用項目無效"},
      {"/api/apply/run", "item=all&pos_from=10&pos_to=5", "用戶範圍「從」不能大於「到」"},
      {"/api/apply/run", "item=all&pos_from=abc", "用戶範圍請填數字"},
      {"/api/apply/run", "item=people&pos_to=4294967296", "用戶範圍請填數字"},
      {"/api/apply/run", "item=all&pos_from=1&purge=1", "要刪除軟體沒有的用戶，用戶範圍「從」和「到」都要填"},
      {"/api/apply/run", "item=all", "尚未勾選要套用的卡機；請在「同步卡機」頁勾選目標卡機"},
      {"/api/apply/person", "users=7", "尚未勾選要套用的卡機；請在「同步卡機」頁勾選目標卡機"},
      {"/api/apply/person", "", "人員編號無效"},
      {"/api/apply/person", "users=7,x", "人員編號無效"},
      {"/api/apply/person", "users=,,", "人員編號無效"},
      {"/api/jobs/create", "users=12,,12,7", "人員清單有重複工號，未建立工作"},
      {"/api/jobs/create", "users=-1", "人員清單無效"},
      {"/api/jobs/create", "label=a", "人員清單無效"},
      {"/api/apply/targets", "keys=10.0.0.5:1621@1,10.0.0.9:1621@1", "找不到卡機 10.0.0.9:1621@1"},
      {"/api/jobs/cancel", "id=abc", "工作編號無效"},
      {"/api/jobs/cancel", "", "工作編號無效"},
      {"/api/jobs/retry", "id=1.5", "工作編號無效"},
      {"/api/jobs/retry", "id=99", "沒有失敗或跳過的項目"},
  };
  for (const Case& c : cases) {
    auto r = post(c.path, c.form);
    // A refusal on these routes is an answer and not an HTTP error: the status stays 200 and ok is
    // false in the body.
    EXPECT_EQ(r.status, "200 OK") << c.path << " " << c.form;
    EXPECT_EQ(r.body, "{\"ok\":false,\"msg\":\"" + c.msg + "\"}") << c.path << " " << c.form;
  }
  // The tables are counted once after all cases, so a row left by any one of them is caught here.
  EXPECT_EQ(count("SELECT COUNT(*) FROM apply_jobs"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM apply_items"), 0);
  // The unknown key changed no flag, although the known one came first.
  EXPECT_EQ(count("SELECT SUM(apply_target) FROM configured_devices"), 0);
  // The reading routes tell a malformed number from one that is well formed but unknown.
  EXPECT_EQ(get("/api/jobs/items?id=abc").body, R"({"ok":false,"msg":"工作編號無效"})");
  EXPECT_EQ(get("/api/apply/run?job=abc").body, R"({"ok":false,"msg":"套用編號無效"})");
  EXPECT_EQ(get("/api/apply/run?job=999999").body, R"({"ok":false,"msg":"找不到這次套用"})");
}

TEST_F(ApplyRoutes, AnEmptiedRangeFieldCountsAsAbsent) {
  // The sync page always sends both range fields; emptied, the run covers every position.
  add_controller("10.0.0.5:1621@1", "大門");
  // Positions 7 and 150 lie on either side of 100, so each half-open range below picks exactly one
  // of them.
  add_person(7, "王小明");
  add_person(150, "李大同");
  // The second case sends a space and a full-width space (%E3%80%80); both count as empty, like a
  // field with nothing in it.
  struct Case {
    std::string form;
    std::string people;  // the positions of the run's person items
  } cases[] = {
      {"item=people&pos_from=&pos_to=&purge=", "7,150"},
      {"item=people&pos_from=%20&pos_to=%E3%80%80&purge=", "7,150"},
      {"item=people&pos_from=&pos_to=100&purge=", "7"},
      {"item=people&pos_from=100&pos_to=&purge=", "150"},
  };
  for (const Case& c : cases) {
    // Each case starts without jobs, so no earlier item can influence the next run. Items and run
    // devices are deleted before the jobs they refer to.
    ASSERT_TRUE(db().exec("DELETE FROM apply_items; DELETE FROM apply_run_devices; DELETE FROM apply_jobs"));
    auto run = json_of(post("/api/apply/run", c.form));
    ASSERT_EQ(run["ok"], true) << c.form << " " << run.dump();
    // The filter on kind leaves out items that concern the controller and not a person. The inner
    // query sorts, so that the joined text has a fixed order.
    EXPECT_EQ(*db().query_text("SELECT group_concat(user_no) FROM (SELECT user_no FROM apply_items WHERE job_id=?1 "
                               "AND kind='person' ORDER BY user_no)",
                               run["job"].get<int>())
                   .value(),
              c.people)
        << c.form;
  }
  // Emptied fields count as absent here too. Otherwise a purge could run over every position when
  // the user had only cleared the range.
  EXPECT_EQ(json_of(post("/api/apply/run", "item=people&pos_from=&pos_to=&purge=1"))["msg"],
            "要刪除軟體沒有的用戶，用戶範圍「從」和「到」都要填");
}

// Three ways of treating a list are compared on the same data: target keys are counted once each,
// apply/person folds repeated numbers, and jobs/create accepts an unsorted list without repeats.
TEST_F(ApplyRoutes, TargetsCountDistinctKeysAndListsKeepOrderAndLabelsTheirCap) {
  add_controller("10.0.0.5:1621@1", "大門");
  add_controller("10.0.0.6:1621@2", "後門");
  // The repeated key counts once, in the number and in the message.
  EXPECT_EQ(post("/api/apply/targets", "keys=10.0.0.5:1621@1,10.0.0.5:1621@1").body,
            R"({"ok":true,"targets":1,"msg":"已儲存套用目標：1 台"})");
  EXPECT_EQ(*db().query_text("SELECT group_concat(device_key) FROM configured_devices WHERE apply_target=1").value(),
            "10.0.0.5:1621@1");
  // A missing keys field is a valid empty selection and clears all flags; it is not refused.
  EXPECT_EQ(post("/api/apply/targets", "").body, R"({"ok":true,"targets":0,"msg":"已儲存套用目標：0 台"})");
  EXPECT_EQ(count("SELECT SUM(apply_target) FROM configured_devices"), 0);
  // The selection was just cleared, so one controller is ticked again for the person sync to have
  // a target.
  ASSERT_TRUE(db().run("UPDATE configured_devices SET apply_target=1 WHERE device_key='10.0.0.5:1621@1'"));

  add_person(7, "王小明");
  add_person(12, "李大同");
  // apply/person sorts and folds the list; its audit names "2 位".
  auto person = post("/api/apply/person", "users=12,,12,7");
  auto body = json_of(person);
  ASSERT_TRUE(body["ok"]) << person.body;
  EXPECT_EQ(person.body, "{\"ok\":true,\"job\":" + std::to_string(body["job"].get<int>()) +
                             ",\"queued\":1,\"offline\":0,\"unchanged\":0,\"msg\":\"已排入 1 台\"}");
  // Two people on one ticked controller give two items, although the form named 12 twice.
  EXPECT_EQ(count("SELECT COUNT(*) FROM apply_items WHERE job_id=" + std::to_string(body["job"].get<int>())), 2);
  EXPECT_EQ(*db().query_text("SELECT target||'|'||outcome FROM auth_audit WHERE action='apply_person'").value(),
            "2 位|已排入 1 台");
  // The label has 80 characters but 82 bytes, since the last character takes three in UTF-8. It
  // must be stored whole, so the limit counts characters.
  const std::string label80 = std::string(79, 'a') + "名";
  auto created = json_of(post("/api/jobs/create", "users=12,7&label=" + label80));
  ASSERT_TRUE(created["ok"]) << created.dump();
  EXPECT_EQ(created["msg"], "已建立套用工作 #" + std::to_string(created["id"].get<int>()) + "，由主機在背景處理");
  EXPECT_EQ(*db().query_text("SELECT label FROM apply_jobs WHERE id=?1", created["id"].get<int>()).value(), label80);
  // One character more, 81 in all, and the label is not cut: the default text replaces it.
  auto long_label = json_of(post("/api/jobs/create", "users=7&label=" + label80 + "b"));
  EXPECT_EQ(*db().query_text("SELECT label FROM apply_jobs WHERE id=?1", long_label["id"].get<int>()).value(),
            "套用至卡機");

  // 5000 numbers pass the list check (the creator then speaks); 5001 do not.
  std::string many;
  for (int i = 1; i <= 5000; ++i) {
    if (i > 1) many += ',';
    many += std::to_string(i);
  }
  // Only people 7 and 12 exist, so the job itself may still be refused; the check is merely that
  // the answer is not the one for a bad list.
  EXPECT_NE(json_of(post("/api/jobs/create", "users=" + many))["msg"], "人員清單無效");
  // One number more makes the list itself invalid, and the same limit holds for apply/person, with
  // its own text.
  EXPECT_EQ(json_of(post("/api/jobs/create", "users=" + many + ",5001"))["msg"], "人員清單無效");
  EXPECT_EQ(json_of(post("/api/apply/person", "users=" + many + ",5001"))["msg"], "人員編號無效");
}

// Bodies are compared as text to fix the member order. The test first starts a real run, then
// edits its items by hand to get the mix of states that the status routes must count.
TEST_F(ApplyRoutes, ARunIsReadBackByTheStatusRoutesInTheirMemberOrder) {
  add_controller("10.0.0.5:1621@1", "大門");
  add_controller("10.0.0.6:1621@3", "機房", "H");
  // Both controllers get the power saver flag, yet the status below reports it only for model H.
  // The second statement leaves the H controller unticked and in area A.
  ASSERT_TRUE(db().run("UPDATE configured_devices SET power_saver=1,area='B',door_name='一號門'"));
  ASSERT_TRUE(db().run("UPDATE configured_devices SET area='A',apply_target=0 WHERE device_key='10.0.0.6:1621@3'"));
  // Even the state "stale" is reported as the link "online", while the controller without such a
  // row is "unknown".
  ASSERT_TRUE(db().run("INSERT INTO event_transport_health(source_device,state) VALUES('10.0.0.5:1621@1','stale')"));
  add_person(7, "王小明");
  // Before the first run the last job is null and not left out.
  EXPECT_EQ(get("/api/apply/status").body.ends_with(",\"last_job\":null}"), true);

  // Only the ticked controller is queued, so the answer names one although two are configured.
  auto run = post("/api/apply/run", "item=people&pos_from=1&pos_to=100");
  auto started = json_of(run);
  ASSERT_TRUE(started["ok"]) << run.body;
  const std::string job = std::to_string(started["job"].get<int>());
  EXPECT_EQ(run.body, "{\"ok\":true,\"job\":" + job + ",\"msg\":\"已排入 1 台\"}");
  EXPECT_EQ(*db().query_text("SELECT target||'|'||outcome FROM auth_audit WHERE action='apply_run'").value(),
            job + "|已排入 1 台");

  auto status = get("/api/apply/status");
  EXPECT_EQ(status.status, "200 OK");
  // The controller in area A comes first although it was added second. Its active count is 0,
  // since the run created an item only for the ticked one.
  EXPECT_EQ(status.body,
            R"({"ok":true,"devices":[{"key":"10.0.0.6:1621@3","address":"10.0.0.6:1621","node":3,"name":"機房",)"
            R"("door_name":"一號門","direction":"single","area":"A","model":"H","power_saver":true,"is_lift":false,)"
            R"("apply_target":false,"link":"unknown","pending":1,"failed":0,"config_pending":["timezones","holidays"],)"
            R"("active":0,"review":0,"removals":0,"no_group":false},)"
            R"({"key":"10.0.0.5:1621@1","address":"10.0.0.5:1621","node":1,"name":"大門","door_name":"一號門",)"
            R"("direction":"single","area":"B","model":"E","power_saver":false,"is_lift":false,"apply_target":true,)"
            R"("link":"online","pending":1,"failed":0,"config_pending":["timezones","holidays"],"active":1,)"
            R"("review":0,"removals":0,"no_group":false}],"last_job":)" +
                job + "}");

  // The item fails, a second is an offline skip and a third a plain skip: only the first and the third are
  // problems; offline skips are counted apart.
  ASSERT_TRUE(db().run("UPDATE apply_items SET state='failed',msg='寫入失敗' WHERE job_id=?1", std::stoi(job)));
  // Both skipped rows have the same state; they differ in kind and text, and only one of them is
  // counted as offline. Person 9 has no user row, which the item list below shows with an empty
  // name.
  ASSERT_TRUE(db().run("INSERT INTO apply_items(job_id,user_no,device_key,fingerprint,state,msg,kind) VALUES"
                       "(?1,0,'10.0.0.5:1621@1','f','skipped','卡機離線，已略過（待套用）：尚未傳送；恢復連線後請再按「同步卡機」。','clock'),"
                       "(?1,0,'10.0.0.5:1621@1','f','skipped','已有相同項目','holidays'),"
                       "(?1,9,'10.0.0.5:1621@1','f','verified','寫入前讀回已相符','person')",
                       std::stoi(job)));
  auto progress = get("/api/apply/run?job=" + job);
  // The creation time and the device's message are taken from the reply itself, because their
  // values are not the subject here; the comparison still fixes their places.
  const std::string created_at = json_of(progress)["created_at"];
  // The total of 4 is one verified, one failed, one offline and one skipped item. The verified
  // item is also the unchanged one, so unchanged is a part of verified and not a fifth item.
  EXPECT_EQ(progress.body,
            "{\"ok\":true,\"job\":" + job + ",\"label\":\"同步卡機：人員卡片\",\"created_at\":\"" + created_at +
                "\",\"devices\":[{\"device\":\"10.0.0.5:1621@1\",\"name\":\"大門\",\"door_name\":\"一號門\","
                "\"direction\":\"single\",\"status\":\"queued\",\"pending\":1,\"msg\":" +
                json_of(progress)["devices"][0]["msg"].dump() +
                ",\"total\":4,\"verified\":1,\"unchanged\":1,\"running\":0,\"paused\":0,\"review\":0,\"failed\":1,"
                "\"offline\":1,\"skipped\":1,\"no_group\":false,\"last\":\"寫入前讀回已相符\",\"now\":\"\","
                "\"resolved\":0,\"problems\":[{\"user_no\":7,\"name\":\"王小明\",\"state\":\"failed\",\"msg\":\"寫入失敗\"},"
                "{\"user_no\":0,\"name\":\"假日表\",\"state\":\"skipped\",\"msg\":\"已有相同項目\"}]}]}");

  auto jobs = json_of(get("/api/jobs"));
  ASSERT_EQ(jobs["jobs"].size(), 1u);
  // Parsing into nlohmann's json sorts the members by name, so this dump checks the values only;
  // the check on the raw body after it covers the order in which the route writes them.
  EXPECT_EQ(jobs["jobs"][0].dump(),
            "{\"cancelled\":0,\"created_at\":\"" + created_at + "\",\"failed\":1,\"id\":" + job +
                ",\"label\":\"同步卡機：人員卡片\",\"offline_wait\":1,\"paused\":0,\"queued\":0,\"resolved\":0,"
                "\"review\":0,\"running\":0,\"skipped\":1,\"total\":4,\"verified\":1}");
  EXPECT_TRUE(get("/api/jobs").body.starts_with("{\"ok\":true,\"jobs\":[{\"id\":" + job + ",\"label\":"));

  auto items = json_of(get("/api/jobs/items?id=" + job));
  ASSERT_EQ(items["items"].size(), 4u);
  // Controller-wide items carry their kind's label, person items the person's name.
  std::set<std::string> labels{items["items"][0]["name"], items["items"][1]["name"]};
  EXPECT_EQ(labels, (std::set<std::string>{"卡機時鐘", "假日表"}));
  EXPECT_EQ(items["items"][0]["device_name"], "大門");
  EXPECT_EQ(items["items"][2]["name"], "王小明");
  EXPECT_EQ(items["items"][3]["name"], "");
}

// The controller key has no configured device and the people have no user rows, so the reply must
// be built from the run and its items alone.
TEST(ApplyStatusProblems, TwentyOfTwentyFiveFailuresAreListedAndAGoneControllerStaysInTheRun) {
  AuthServer server;
  auto db = server.db();
  auto admin = make_caller(db, "admin", "access");
  ASSERT_TRUE(db.exec("INSERT INTO apply_jobs(id,label) VALUES(3,'同步卡機：全部');"
                      "INSERT INTO apply_run_devices(job_id,device_key,status,pending) VALUES(3,'gone@1','queued',25)"));
  for (int i = 1; i <= 25; ++i)
    ASSERT_TRUE(db.run("INSERT INTO apply_items(job_id,user_no,device_key,fingerprint,state,msg) VALUES(3,?1,'gone@1',"
                       "'f','failed','x')",
                       i));
  auto run = json_of(server.get("/api/apply/run?job=3", admin.headers(false)));
  const auto& d = run["devices"][0];
  // The count covers all 25 failures and only the list stops at 20; it keeps the lowest numbers, 1
  // to 20.
  EXPECT_EQ(d["failed"], 25);
  ASSERT_EQ(d["problems"].size(), 20u);
  EXPECT_EQ(d["problems"][0]["user_no"], 1);
  EXPECT_EQ(d["problems"][19]["user_no"], 20);
  // With no device row to read, the name is empty and the direction falls back to single, and the
  // run still lists the controller.
  EXPECT_EQ(d["name"], "");
  EXPECT_EQ(d["direction"], "single");
  EXPECT_EQ(d["no_group"], false);
  // An all-failed job stays listed whatever its age; finished ones only while among the twenty newest.
  for (int i = 0; i < 21; ++i) ASSERT_TRUE(db.run("INSERT INTO apply_jobs(label) VALUES('x')"));
  auto jobs = json_of(server.get("/api/jobs", admin.headers(false)));
  // There are 22 jobs: the twenty newest of the 21 empty ones are listed, the oldest of those
  // drops out, and job 3 is kept for its failures, which makes 21. Newest come first, so job 3 is
  // last.
  EXPECT_EQ(jobs["jobs"].size(), 21u);
  EXPECT_EQ(jobs["jobs"].back()["id"], 3);
}

// The steps build on each other: the retry of job 1 adds a third job, finishing both leaves two to
// clear, and job 2 with its queued item must survive until it is cancelled at the end.
TEST_F(ApplyRoutes, CancelRetryAndClearTerminalActOnWholeJobs) {
  add_controller("10.0.0.5:1621@1", "大門");
  add_controller("10.0.0.6:1621@1", "後門");
  add_controller("10.0.0.7:1621@1", "側門");
  add_person(12, "李大同");
  ASSERT_TRUE(db().exec(
      "INSERT INTO apply_jobs(id,label) VALUES(1,'完成'),(2,'進行');"
      "INSERT INTO apply_items(job_id,user_no,device_key,fingerprint,state) VALUES"
      "(1,12,'10.0.0.5:1621@1','f','verified'),(1,12,'10.0.0.6:1621@1','f','failed'),"
      "(1,12,'10.0.0.7:1621@1','f','verified'),(1,0,'10.0.0.6:1621@1','f','failed'),"
      "(2,12,'10.0.0.5:1621@1','f','queued')"));
  // The items of user 0 become controller-wide ones, so job 1 has a failed person item and a
  // failed clock item on the same controller.
  ASSERT_TRUE(db().run("UPDATE apply_items SET kind='clock' WHERE user_no=0"));
  // Job 1 has no queued item, so cancelling changes nothing but is still a success.
  EXPECT_EQ(post("/api/jobs/cancel", "id=1").body, R"({"ok":true,"msg":"已取消 0 個尚未送出的項目"})");

  auto retry = post("/api/jobs/retry", "id=1");
  auto body = json_of(retry);
  ASSERT_TRUE(body["ok"]) << retry.body;
  const int id = body["id"];
  EXPECT_EQ(retry.body, "{\"ok\":true,\"id\":" + std::to_string(id) + ",\"msg\":\"已建立重試工作 #" +
                            std::to_string(id) + "\"}");
  EXPECT_EQ(*db().query_text("SELECT label FROM apply_jobs WHERE id=?1", id).value(), "重試工作 #1");
  // Of the two failed items only the person item is taken into the retry job; the clock item and
  // the verified ones stay behind.
  EXPECT_EQ(*db().query_text("SELECT group_concat(user_no||'@'||device_key||':'||kind) FROM apply_items WHERE "
                             "job_id=?1",
                             id)
                 .value(),
            "12@10.0.0.6:1621@1:person");

  ASSERT_TRUE(db().run("UPDATE apply_items SET state='verified' WHERE job_id=?1", id));
  auto other = make_caller(db(), "clerk", "people");
  auto refused = server_.post("/api/jobs/clear-terminal", "", other.headers(true));
  EXPECT_EQ(refused.status, "403 Forbidden");
  // The refused request deleted nothing: jobs 1 and 2 and the retry job are all there, although
  // the last one is already finished.
  EXPECT_EQ(count("SELECT COUNT(*) FROM apply_jobs"), 3);
  // Job 1 still has its failed items, so only the retry job is finished; job 2 keeps its queued item.
  ASSERT_TRUE(db().run("UPDATE apply_items SET state='verified' WHERE job_id=1"));
  EXPECT_EQ(post("/api/jobs/clear-terminal", "").body,
            R"({"ok":true,"msg":"已清除 2 筆已結束工作紀錄；未完成或待核對工作已保留。"})");
  // The joined ids are read as a number, so this 2 is the id of the one job left and not a number
  // of jobs.
  EXPECT_EQ(count("SELECT group_concat(id) FROM apply_jobs"), 2);
  // A queued item is neither failed nor skipped, so there is nothing to retry until it has been
  // sent.
  EXPECT_EQ(json_of(post("/api/jobs/retry", "id=2"))["msg"], "沒有失敗或跳過的項目");
  EXPECT_EQ(post("/api/jobs/cancel", "id=2").body, R"({"ok":true,"msg":"已取消 1 個尚未送出的項目"})");
}

}  // namespace
}  // namespace vorn::app
