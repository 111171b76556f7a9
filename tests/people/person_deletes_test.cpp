// Delayed person deletion: the list parsing, the schedule and its undo, delete_person_now against the rows a
// controller clear needs, the worker pass on a stepped clock and the two routes over loopback HTTP.
#include "people/person_deletes.h"

#include <gtest/gtest.h>

#include <sstream>

#include "../auth/auth_server.h"
#include "controller/devices.h"
#include "platform/clock.h"
#include "support/db_fixture.h"
#include "support/stepped_clock.h"

namespace vorn::people {
namespace {

using vorn::test::db_one;
using vorn::test::db_rows;

TEST(UserNoList, EmptyPartsAreSkippedAndAnythingElseRefusesTheWhole) {
  using List = std::vector<std::uint32_t>;
  using Want = std::expected<List, UserNoListFault>;
  const auto bad_part = std::unexpected(UserNoListFault::bad_part);
  const auto bad_count = std::unexpected(UserNoListFault::bad_count);
  // Empty parts vanish, but a space, a sign or a letter refuses the whole text. 4294967295 is the
  // largest 32-bit number and one more is a bad part. A text without any number is a bad count,
  // and duplicates are kept for the caller to deal with.
  const std::vector<std::pair<std::string, Want>> cases = {
      {"1,,2", List{1, 2}},   {",+7,", List{7}},         {"5,5", List{5, 5}},      {"4294967295", List{4294967295u}},
      {"1, 2", bad_part},     {" 1", bad_part},          {"-1", bad_part},         {"3a", bad_part},
      {"4294967296", bad_part}, {"", bad_count},         {",,", bad_count},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(parse_user_no_list(text), want) << text;

  // 65535 numbers are the most the list accepts.
  std::string many;
  for (int i = 1; i <= 65535; ++i) many += std::to_string(i) + ",";
  EXPECT_EQ(parse_user_no_list(many)->size(), 65535u);
  EXPECT_EQ(parse_user_no_list(many + ",")->size(), 65535u);  // an empty part is no number
  EXPECT_EQ(parse_user_no_list(many + "65536"), Want(bad_count));
  // With the list already full, an unreadable part is still reported as a bad part and not as one
  // number too many.
  EXPECT_EQ(parse_user_no_list(many + "x"), Want(bad_part));
}

// Runs deletions on a database with two active controllers and one retired, under a clock that
// moves only when a test advances it. The person() helper adds people, and pass() runs the worker
// once.
class PersonDeletes : public vorn::test::DbTest {
 protected:
  void SetUp() override {
    // Set before the database is built, so times read through the platform clock during setup
    // already come from the stepped one.
    platform::set_clock(&clock_);
    DbTest::SetUp();
    const std::vector<controller::AddressNode> devices = {{"10.0.0.1", 1}, {"10.0.0.2", 1}, {"10.0.0.3", 1}};
    ASSERT_TRUE(controller::seed_configured_devices(db(), devices));
    // Keeps a configured but retired controller in the table, which must not be given a clear.
    exec("UPDATE configured_devices SET retired_at=datetime('now') WHERE device_key='10.0.0.3@1'");
  }
  // The global clock points into this fixture, so it has to be reset before clock_ is destroyed.
  void TearDown() override { platform::set_clock(nullptr); }

  // A person with an identity (legacy: without one), access and a vault record.
  void person(std::uint32_t user_no, const std::string& name, bool identity = true) {
    exec("INSERT INTO users(user_no,name) VALUES(" + std::to_string(user_no) + ",'" + name + "')");
    exec("INSERT INTO user_access(user_no,mode,zone,group_id) VALUES(" + std::to_string(user_no) + ",1,0,1)");
    if (identity) exec("INSERT INTO person_identity(user_no) VALUES(" + std::to_string(user_no) + ")");
  }
  std::vector<std::string> active_keys() { return {"10.0.0.1@1", "10.0.0.2@1"}; }
  // Returns what the worker wrote to its error stream, so an empty string means that it had
  // nothing to report.
  std::string pass(const PendingDeletePassHooks& hooks = {}) {
    std::ostringstream err;
    run_pending_delete_pass(db(), err, hooks);
    return err.str();
  }

  vorn::test::SteppedClock clock_;
};

TEST_F(PersonDeletes, ScheduleCountsOnlyNewRowsOfExistingPeopleAndUndoWithdrawsTheToken) {
  person(3, "甲");
  person(5, "乙");
  // Nobody has position 9 and 5 comes twice, so one row is written and one number returned.
  auto first = schedule_person_deletes(db(), {5, 9, 5}, 7, "admin");
  ASSERT_TRUE(first) << first.error().message;
  EXPECT_EQ(first->user_nos, (std::vector<std::uint32_t>{5}));
  EXPECT_TRUE(first->token.find_first_not_of("0123456789abcdef") == std::string::npos) << first->token;
  const long long now = clock_.unix_ms() / 1000;
  // The row falls due 10 seconds after the current time of the stepped clock, and it keeps the
  // actor's number and name for the later audit.
  EXPECT_EQ(one("SELECT user_no,due_at-" + std::to_string(now) + ",actor_id,actor FROM pending_user_deletes"),
            "5|10|7|admin");

  // A person already due stays with the earlier token.
  auto second = schedule_person_deletes(db(), {3, 5}, 7, "admin");
  ASSERT_TRUE(second);
  EXPECT_EQ(second->user_nos, (std::vector<std::uint32_t>{3}));
  EXPECT_NE(first->token, second->token);
  // Returns how many rows were withdrawn. The token is used up by that, and an empty token matches
  // nothing.
  EXPECT_EQ(*cancel_person_deletes(db(), first->token), 1);
  EXPECT_EQ(*cancel_person_deletes(db(), first->token), 0);
  EXPECT_EQ(*cancel_person_deletes(db(), ""), 0);
  // The second batch has its own token, so undoing the first leaves person 3 scheduled.
  EXPECT_EQ(rows("SELECT user_no FROM pending_user_deletes"), (std::vector<std::string>{"3"}));
}

TEST_F(PersonDeletes, DeletionQueuesClearsOnEveryControllerThatMayHoldThePersonAndRetiresTheIdentity) {
  person(5, "乙");
  person(6, "丙");
  // Group 2 is not person 5's group, yet old@4 is owed a clear below: a controller of any group
  // may still hold the person from an earlier setting.
  exec("INSERT INTO access_group_devices(group_id,device_key) VALUES(2,'10.0.0.3@1'),(2,'old@4')");
  exec("INSERT INTO device_scans(device_key,capacity) VALUES('scan-only@2',100)");
  // Uploads count only for the person they were made for, so other-upload@1, which belongs to
  // person 6, must not show up for person 5.
  exec("INSERT INTO device_upload_attempts(device_key,user_no,preview_token,allowed,door_bits) "
       "VALUES('upload@1',5,'t',1,1),('other-upload@1',6,'t',1,1)");
  // The same holds for events: gone@9 has seen person 5, while gone@8 has seen only person 6.
  exec("INSERT INTO access_events(node,event_time,user_no,source_device) VALUES(1,'2026-01-01 08:00:00',5,'gone@9'),"
       "(1,'2026-01-01 08:00:00',6,'gone@8')");
  exec("INSERT INTO biometric_vault(user_no,card_tag,source_device,template_blob,record_lengths) "
       "VALUES(5,1,'10.0.0.1@1',x'00','1')");
  exec("INSERT INTO person_photos(user_no,photo,thumb) VALUES(5,x'01',x'02')");
  // One item still waits and one is done, to show that only the first is changed.
  exec("INSERT INTO fingerprint_job_items(job_id,user_no,target_device,state) VALUES(1,5,'10.0.0.1@1','queued'),"
       "(1,5,'10.0.0.2@1','done')");
  // Read while the identity is active; the clears below must refer to this same identity after it
  // is retired.
  const std::string id = one("SELECT id FROM person_identity WHERE user_no=5");

  auto outcome = delete_person_now(db(), 5, active_keys());
  ASSERT_TRUE(outcome) << outcome.error().message;
  EXPECT_EQ(*outcome, DeletionOutcome::deleted);
  // The retired controller gets none; one no longer configured at all still does.
  EXPECT_EQ(rows("SELECT person_id=" + id + ",device_key,state FROM pending_clear WHERE user_no=5 ORDER BY device_key"),
            (std::vector<std::string>{"1|10.0.0.1@1|pending", "1|10.0.0.2@1|pending", "1|gone@9|pending",
                                      "1|old@4|pending", "1|scan-only@2|pending", "1|upload@1|pending"}));
  EXPECT_EQ(one("SELECT retired_at IS NOT NULL FROM person_identity WHERE id=" + id), "1");
  // The person's own data goes in the same deletion; the identity stays as a retired row because
  // the clears refer to it.
  for (const char* table : {"users", "user_access", "biometric_vault", "person_photos"})
    EXPECT_EQ(count(std::string(table) + " WHERE user_no=5"), 0) << table;
  EXPECT_EQ(rows("SELECT state,msg FROM fingerprint_job_items ORDER BY id"),
            (std::vector<std::string>{"cancelled|人員已刪除，未傳送", "done|"}));
  EXPECT_EQ(count("users WHERE user_no=6"), 1);
  // A repeated deletion finds nobody, which is an outcome of its own and not an error.
  EXPECT_EQ(*delete_person_now(db(), 5, active_keys()), DeletionOutcome::not_found);
}

// Payroll and personal roster rows keep the users row they refer to: the deletion says so in words, never
// SQLite's "FOREIGN KEY constraint failed", changes nothing, and a scheduled person does not stay hidden for ever.
TEST_F(PersonDeletes, APersonThatPayrollOrAPersonalRosterRefersToIsRefusedAndKept) {
  struct Case {
    std::uint32_t user_no;
    std::string rows;
    std::string refusal;
  };
  const std::vector<Case> cases = {
      {5,
       "INSERT INTO payroll_profiles(user_no,effective_from,base_salary,labor_wage,health_wage,pension_wage,"
       "created_by) VALUES(5,'2026-01-01',30000,30300,30300,30300,1)",
       "#5 有薪資紀錄，不能刪除"},
      {6, "INSERT INTO payroll_items(month,user_no,kind,label,amount,created_by) VALUES('2026-01',6,'bonus','獎金',100,1)",
       "#6 有薪資紀錄，不能刪除"},
      {7, "INSERT INTO attendance_person_calendar(user_no,date,kind) VALUES(7,'2099-01-01','rest')",
       "#7 有個人排班紀錄，不能刪除"},
  };
  // Nothing refers to person 3, who travels along in each batch to show what a refusal does to the
  // others.
  person(3, "甲");
  for (const Case& c : cases) {
    const std::string n = std::to_string(c.user_no);
    person(c.user_no, "乙");
    exec(c.rows);
    // One person who cannot be deleted refuses the whole batch, so person 3 is not scheduled
    // either.
    auto scheduled = schedule_person_deletes(db(), {3, c.user_no}, 1, "admin");
    ASSERT_FALSE(scheduled) << n;
    EXPECT_EQ(scheduled.error().message, c.refusal);
    EXPECT_EQ(count("pending_user_deletes"), 0) << n;

    auto now = delete_person_now(db(), c.user_no, active_keys());
    ASSERT_FALSE(now) << n;
    EXPECT_EQ(now.error().message, c.refusal);
    // One users row and one user_access row make 2, so the refused deletion has taken neither.
    EXPECT_EQ(count("users WHERE user_no=" + n) + count("user_access WHERE user_no=" + n), 2) << n;
    // Nor may it leave a clear behind: a controller would then remove a person who still exists
    // here.
    EXPECT_EQ(count("pending_clear"), 0) << n;
    EXPECT_EQ(count("person_identity WHERE retired_at IS NOT NULL"), 0) << n;

    // A row scheduled before the payroll or roster row came: the worker says why once and lets the person show again.
    exec("INSERT INTO pending_user_deletes(user_no,token,due_at,actor_id) VALUES(" + n + ",'tok',0,4)");
    EXPECT_EQ(pass(), "待刪除 #" + n + " 失敗：" + c.refusal + "\n");
    EXPECT_EQ(count("pending_user_deletes"), 0) << n;
    // The refusal is recorded with its reason in the same commit that lets the person show again.
    EXPECT_EQ(rows("SELECT actor_id,action,target,outcome FROM auth_audit WHERE target='#" + n + "'"),
              std::vector<std::string>{"4|user_delete_batch_refused|#" + n + "|" + c.refusal});
    // The first pass removed the scheduled row, so the refusal is not repeated on later passes.
    EXPECT_EQ(pass(), "");
    EXPECT_EQ(count("users WHERE user_no=" + n), 1) << n;
  }
  EXPECT_EQ(count("users WHERE user_no=3"), 1);
}

TEST_F(PersonDeletes, OnlyThePersonsWaitingFingerprintItemsAreCancelledAndOnlyTheirVaultRowGoes) {
  person(5, "乙");
  person(6, "丙");
  exec("INSERT INTO biometric_vault(user_no,card_tag,source_device,template_blob,record_lengths) "
       "VALUES(5,1,'10.0.0.1@1',x'00','1'),(6,2,'10.0.0.1@1',x'00','1')");
  // Items that are queued, paused or in review are still waiting and get cancelled. The others
  // have ended and keep both their state and their message, including k7, which was cancelled
  // earlier for another reason. The last item belongs to person 6.
  exec("INSERT INTO fingerprint_job_items(job_id,user_no,target_device,state,msg) VALUES"
       "(1,5,'k1','queued',''),(1,5,'k2','paused',''),(1,5,'k3','review','x'),(1,5,'k4','verified','v'),"
       "(1,5,'k5','skipped','s'),(1,5,'k6','failed','f'),(1,5,'k7','cancelled','已取消，未傳送'),(1,6,'k1','queued','')");
  ASSERT_EQ(*delete_person_now(db(), 5, active_keys()), DeletionOutcome::deleted);
  EXPECT_EQ(rows("SELECT user_no||'|'||state||'|'||msg FROM fingerprint_job_items ORDER BY id"),
            (std::vector<std::string>{"5|cancelled|人員已刪除，未傳送", "5|cancelled|人員已刪除，未傳送",
                                      "5|cancelled|人員已刪除，未傳送", "5|verified|v", "5|skipped|s", "5|failed|f",
                                      "5|cancelled|已取消，未傳送", "6|queued|"}));
  // Both vault rows come from the same controller, so the deletion has to go by person and not by
  // source.
  EXPECT_EQ(rows("SELECT user_no FROM biometric_vault"), (std::vector<std::string>{"6"}));
}

TEST_F(PersonDeletes, ABusyPersonIsLeftAsItWasAndALegacyPersonGetsAnIdentityToClearUnder) {
  person(5, "乙");
  // The running item makes the person busy; the queued one beside it shows whether a busy answer
  // changes anything.
  exec("INSERT INTO fingerprint_job_items(job_id,user_no,target_device,state) VALUES(1,5,'10.0.0.1@1','queued'),"
       "(2,5,'10.0.0.2@1','running')");
  EXPECT_EQ(*delete_person_now(db(), 5, active_keys()), DeletionOutcome::busy);
  EXPECT_EQ(count("users WHERE user_no=5"), 1);
  EXPECT_EQ(count("pending_clear"), 0);
  // The waiting item was not cancelled, so busy leaves everything as it was and the deletion can
  // be tried again later.
  EXPECT_EQ(one("SELECT state FROM fingerprint_job_items WHERE job_id=1"), "queued");

  // A clear is stored under an identity, so for a person without one the deletion creates it and
  // retires it at once.
  person(8, "丁", /*identity=*/false);
  EXPECT_EQ(*delete_person_now(db(), 8, active_keys()), DeletionOutcome::deleted);
  EXPECT_EQ(rows("SELECT i.retired_at IS NOT NULL,p.device_key FROM pending_clear p JOIN person_identity i "
                 "ON i.id=p.person_id WHERE p.user_no=8 ORDER BY p.device_key"),
            (std::vector<std::string>{"1|10.0.0.1@1", "1|10.0.0.2@1"}));
}

TEST_F(PersonDeletes, TheWorkerWaitsForTheDueTimeThenDeletesInAscendingOrderWithAJobAndAnAuditRowEach) {
  person(6, "丙");
  person(5, "乙");
  person(7, "戊");
  ASSERT_TRUE(schedule_person_deletes(db(), {6, 5, 7}, 3, "admin"));
  exec("DELETE FROM users WHERE user_no=7");  // gone before its time: the row goes without job or audit
  // One second before the due time nothing may happen yet.
  clock_.advance(9'000);
  EXPECT_EQ(pass(), "");
  EXPECT_EQ(count("pending_user_deletes"), 3);

  std::vector<std::uint32_t> order;
  clock_.advance(1'000);
  // 9 + 1 seconds reach the due time exactly, and that is enough for a row to count as due.
  EXPECT_EQ(pass({.before_delete = [&](std::uint32_t n) { order.push_back(n); }}), "");
  // Scheduled as 6, 5, 7 but handled in ascending order. The hook also runs for 7, whose users row
  // is already gone.
  EXPECT_EQ(order, (std::vector<std::uint32_t>{5, 6, 7}));
  EXPECT_EQ(count("pending_user_deletes"), 0);
  EXPECT_EQ(count("users"), 0);
  // The name is stored in the audit row because it can no longer be looked up once the person is
  // deleted. Person 7 has no row here.
  EXPECT_EQ(rows("SELECT actor_id,action,target,outcome FROM auth_audit ORDER BY id"),
            (std::vector<std::string>{"3|user_delete_batch|#5|乙", "3|user_delete_batch|#6|丙"}));
  EXPECT_EQ(rows("SELECT label,actor_id FROM apply_jobs ORDER BY id"),
            (std::vector<std::string>{"從卡機移除：#5 乙|3", "從卡機移除：#6 丙|3"}));
  // One clear item per controller owed a clear under the retired identity.
  EXPECT_EQ(rows("SELECT i.device_key,i.kind,i.user_no FROM apply_items i JOIN apply_jobs j ON j.id=i.job_id "
                 "WHERE j.label LIKE '%#5 %' ORDER BY i.device_key"),
            (std::vector<std::string>{"10.0.0.1@1|clear|5", "10.0.0.2@1|clear|5"}));
  // The clears themselves remain beside the queued job, still under the retired identity.
  EXPECT_EQ(rows("SELECT DISTINCT p.device_key FROM pending_clear p JOIN person_identity i ON i.id=p.person_id "
                 "WHERE p.user_no=5 AND i.retired_at IS NOT NULL ORDER BY 1"),
            (std::vector<std::string>{"10.0.0.1@1", "10.0.0.2@1"}));
}

TEST_F(PersonDeletes, ABusyRowWaitsAndAnUndoBetweenTheReadAndTheDeletionWins) {
  person(5, "乙");
  person(6, "丙");
  // Keeps person 6 busy for the second half of this test.
  exec("INSERT INTO fingerprint_job_items(job_id,user_no,target_device,state) VALUES(1,6,'10.0.0.1@1','running')");
  auto batch = schedule_person_deletes(db(), {5, 6}, std::nullopt, "admin");
  ASSERT_TRUE(batch);
  clock_.advance(10'000);

  // The undo lands after the pass has read the due rows; rescheduling under a new token must not revive the old.
  std::optional<std::string> later_token;
  // The hook runs between the reading of the due rows and the deletion of one. For person 5, who
  // comes first, it undoes the whole batch, which is why the cancel returns 2, and schedules 5
  // again. Both go through a second connection to the same file, which SQLite allows only while
  // the pass holds no write lock.
  EXPECT_EQ(pass({.before_delete =
                      [&](std::uint32_t n) {
                        if (n != 5) return;
                        auto other = vorn::core::open_database(path_);
                        ASSERT_TRUE(other);
                        EXPECT_EQ(*cancel_person_deletes(*other, batch->token), 2);
                        later_token = schedule_person_deletes(*other, {5}, std::nullopt, "admin")->token;
                      }}),
            "");
  // The pass had read both rows as due, so it has to check before each deletion that the row still
  // exists under the token it read.
  EXPECT_EQ(count("users"), 2);
  ASSERT_TRUE(later_token);
  // The new row falls due 10 seconds later and must outlive this pass; person 6 is no longer
  // scheduled.
  EXPECT_EQ(rows("SELECT user_no,token FROM pending_user_deletes"), (std::vector<std::string>{"5|" + *later_token}));
  EXPECT_EQ(count("auth_audit"), 0);

  // Busy: the row stays until the fingerprint item ends.
  ASSERT_TRUE(schedule_person_deletes(db(), {6}, std::nullopt, "admin"));
  clock_.advance(10'000);
  exec("UPDATE fingerprint_job_items SET state='running'");
  // After the advance the row of person 5 would be due as well; without it the rest concerns
  // person 6 alone.
  exec("DELETE FROM pending_user_deletes WHERE user_no=5");
  // Waiting for a busy person is normal, so nothing is reported.
  EXPECT_EQ(pass(), "");
  EXPECT_EQ(count("pending_user_deletes WHERE user_no=6"), 1);
  // The overdue row was kept, so the next pass deletes the person without a new request.
  exec("UPDATE fingerprint_job_items SET state='done'");
  EXPECT_EQ(pass(), "");
  EXPECT_EQ(count("users WHERE user_no=6"), 0);
  EXPECT_EQ(count("pending_user_deletes"), 0);
}

TEST_F(PersonDeletes, AFailedClearJobIsReportedAndThePendingClearsStay) {
  person(5, "乙");
  ASSERT_TRUE(schedule_person_deletes(db(), {5}, 4, "admin"));
  clock_.advance(10'000);
  // Replaces the step that queues the clear job with one that fails, while the deletion before it
  // works as usual.
  const std::string err = pass({.queue_clear_job = [](core::Db&, std::optional<std::int64_t>, std::uint32_t,
                                                      std::string_view) -> Result<std::string> {
    return fail("磁碟已滿");
  }});
  EXPECT_EQ(err, "待刪除 #5 已刪除，但沒有排入從卡機移除：磁碟已滿\n");
  // The failure gets an audit row of its own ahead of the one for the deletion, which stands
  // although no job was queued.
  EXPECT_EQ(rows("SELECT actor_id,action,target,outcome FROM auth_audit ORDER BY id"),
            (std::vector<std::string>{"4|user_delete_batch_clear_failed|#5|磁碟已滿", "4|user_delete_batch|#5|乙"}));
  // These rows still record which controllers have to be cleared, so the failed job loses no
  // information.
  EXPECT_EQ(rows("SELECT device_key,state FROM pending_clear ORDER BY device_key"),
            (std::vector<std::string>{"10.0.0.1@1|pending", "10.0.0.2@1|pending"}));
  EXPECT_EQ(count("apply_jobs"), 0);
}

// The routes as the browser calls them.
class PersonDeleteRoutes : public ::testing::Test {
 protected:
  // The clerk has the people right, which the routes under test ask for. Two people, 3 and 5, are
  // added without identity or access, as scheduling needs only the users row.
  void SetUp() override {
    platform::set_clock(&clock_);
    clerk_ = auth::test::make_caller(db_, "clerk", "people");
    for (int n : {3, 5}) ASSERT_TRUE(db_.exec("INSERT INTO users(user_no,name) VALUES(" + std::to_string(n) + ",'p')"));
  }
  // Resets the global pointer while clock_ still exists; the members are destroyed after this.
  void TearDown() override { platform::set_clock(nullptr); }
  nlohmann::json post(const std::string& path, const std::string& body) {
    return auth::test::json_of(server_.post(path, body, clerk_.headers(true)));
  }

  // Members are built in this order and destroyed in reverse: db_ is opened from server_ and so
  // must follow it, and the clock outlives them both.
  vorn::test::SteppedClock clock_;
  auth::test::AuthServer server_;
  core::Db db_ = server_.db();
  auth::test::Caller clerk_;
};

TEST_F(PersonDeleteRoutes, BatchDeleteSchedulesAndUndoRestoresOnce) {
  // The encoded text is "3, 5", and the space refuses the whole list, with the same message as an
  // empty one.
  EXPECT_EQ(post("/api/users/batch-delete", "user_nos=3%2C%205").value("msg", ""), "沒有選取人員");
  EXPECT_EQ(post("/api/users/batch-delete", "user_nos=").value("msg", ""), "沒有選取人員");
  EXPECT_EQ(db_one(db_, "SELECT COUNT(*) FROM pending_user_deletes"), "0");
  // The largest list the route takes fits its body cap; one number more is refused by the list itself.
  std::string many;
  // Each number has ten digits and its comma takes three characters as %2C, so the list is 65535 *
  // 13 = 851955 characters long. Nobody has such a position, hence the count of 0.
  for (int i = 1; i <= 65535; ++i) many += std::to_string(1000000000 + i) + "%2C";
  EXPECT_EQ(post("/api/users/batch-delete", "user_nos=" + many).value("msg", ""), "已刪除 0 位");
  // The 7 after the last comma is number 65536.
  EXPECT_EQ(post("/api/users/batch-delete", "user_nos=" + many + "7").value("msg", ""), "沒有選取人員");

  // 5 is given twice and 9 does not exist, so one person is scheduled.
  auto scheduled = post("/api/users/batch-delete", "user_nos=5%2C5%2C9");
  EXPECT_EQ(scheduled["ok"], true);
  EXPECT_EQ(scheduled["count"], 1);
  EXPECT_EQ(scheduled["user_nos"], nlohmann::json::array({5}));
  EXPECT_EQ(scheduled["seconds"], 10);
  EXPECT_EQ(scheduled["msg"], "已刪除 1 位");
  EXPECT_EQ(db_one(db_, "SELECT actor_id,actor FROM pending_user_deletes"), std::to_string(clerk_.id) + "|clerk");
  // The people list leaves a scheduled person out at once.
  auto list = auth::test::json_of(server_.get("/api/users/page", clerk_.headers(false)));
  EXPECT_EQ(list.dump().find("\"user_no\":5"), std::string::npos) << list.dump();

  const std::string token = scheduled["token"];
  auto undone = post("/api/users/batch-delete/undo", "token=" + token);
  EXPECT_EQ(undone["ok"], true);
  EXPECT_EQ(undone["count"], 1);
  EXPECT_EQ(undone["msg"], "已復原 1 位");
  // The first undo removed the rows, so the token finds nothing, and the answer is the same as
  // after a real deletion.
  auto again = post("/api/users/batch-delete/undo", "token=" + token);
  EXPECT_EQ(again["ok"], false);
  EXPECT_EQ(again["msg"], "已經刪除，無法復原");
  // The row with 0 comes from the long list above. The refused requests and the second undo leave
  // no audit row.
  EXPECT_EQ(db_rows(db_, "SELECT action,target,outcome FROM auth_audit WHERE action LIKE 'user_delete%' ORDER BY id"),
            (std::vector<std::string>{"user_delete_batch_request|0 位|pending", "user_delete_batch_request|1 位|pending",
                                      "user_delete_batch_undo|1 位|restored"}));
}

// The replies' members come in name order, and an audit row that cannot be written changes neither answer: the
// deletion is scheduled either way, so the browser must get its undo token.
TEST_F(PersonDeleteRoutes, RepliesAreInKeyOrderAndAFailedAuditRowIsIgnored) {
  // RAISE(ABORT) undoes just the failing insert, so a deletion scheduled in an earlier statement
  // can survive it.
  ASSERT_TRUE(db_.exec("CREATE TRIGGER refuse_audit BEFORE INSERT ON auth_audit WHEN NEW.action LIKE 'user_delete%' "
                       "BEGIN SELECT RAISE(ABORT,'稽核寫入失敗'); END"));
  auto scheduled = server_.post("/api/users/batch-delete", "user_nos=5%2C3", clerk_.headers(true));
  // DISTINCT over two scheduled people gives one value because the batch shares a single token.
  const std::string token = db_one(db_, "SELECT DISTINCT token FROM pending_user_deletes");
  // Members are sorted by name, but user_nos keeps the order of the request, 5 before 3.
  EXPECT_EQ(scheduled.body, "{\"count\":2,\"msg\":\"已刪除 2 位\",\"ok\":true,\"seconds\":10,\"token\":\"" + token +
                                "\",\"user_nos\":[5,3]}");
  EXPECT_EQ(db_one(db_, "SELECT COUNT(*) FROM pending_user_deletes"), "2");

  auto undone = server_.post("/api/users/batch-delete/undo", "token=" + token, clerk_.headers(true));
  EXPECT_EQ(undone.body, "{\"count\":2,\"msg\":\"已復原 2 位\",\"ok\":true}");
  EXPECT_EQ(db_one(db_, "SELECT COUNT(*) FROM pending_user_deletes"), "0");
  // Proves that the trigger really refused the audit rows; otherwise the replies above would show
  // nothing.
  EXPECT_EQ(db_one(db_, "SELECT COUNT(*) FROM auth_audit WHERE action LIKE 'user_delete%'"), "0");
}

// A batch answered "已刪除" whose person gains a payroll row within the ten seconds: the deletion is refused when it
// comes due, and the people screen reads the refusal with its reason, newer than the one it last showed.
TEST_F(PersonDeleteRoutes, ARefusalAtTheDueTimeIsListedWithItsReasonForThePeopleScreen) {
  auto scheduled = post("/api/users/batch-delete", "user_nos=3%2C5");
  ASSERT_EQ(scheduled["ok"], true) << scheduled.dump();
  // Added after the batch was accepted, so the check at scheduling time could not have seen it.
  ASSERT_TRUE(db_.exec("INSERT INTO payroll_items(month,user_no,kind,label,amount,created_by) "
                       "VALUES('2026-01',5,'bonus','獎金',100,1)"));
  auto none = server_.get("/api/users/delete-refusals", clerk_.headers(false));
  EXPECT_EQ(none.body, R"({"ok":true,"refusals":[]})");

  clock_.advance(10'000);
  std::ostringstream err;
  // The test calls the worker pass itself once the clock has reached the due time.
  run_pending_delete_pass(db_, err);
  EXPECT_EQ(err.str(), "待刪除 #5 失敗：#5 有薪資紀錄，不能刪除\n");
  // Person 3 from the same batch is gone: at the due time people are handled one by one, unlike
  // the refusal of a whole batch when scheduling.
  EXPECT_EQ(db_rows(db_, "SELECT user_no FROM users ORDER BY user_no"), std::vector<std::string>{"5"});
  const std::string id = db_one(db_, "SELECT id FROM auth_audit WHERE action='user_delete_batch_refused'");
  // The refusal is recorded under the clerk who asked for the deletion, although the worker
  // carried it out.
  EXPECT_EQ(db_one(db_, "SELECT actor_id||'|'||target||'|'||outcome FROM auth_audit WHERE id=" + id),
            std::to_string(clerk_.id) + "|#5|#5 有薪資紀錄，不能刪除");

  auto listed = server_.get("/api/users/delete-refusals", clerk_.headers(false));
  EXPECT_EQ(listed.status, "200 OK");
  EXPECT_EQ(listed.body, R"({"ok":true,"refusals":[{"id":)" + id + R"(,"reason":"#5 有薪資紀錄，不能刪除","user_no":5}]})");
  // since excludes the given id itself, so the screen can pass the last refusal it showed and get
  // only newer ones.
  EXPECT_EQ(server_.get("/api/users/delete-refusals?since=" + id, clerk_.headers(false)).body,
            R"({"ok":true,"refusals":[]})");
  // Another account without the people word does not read them.
  auto viewer = auth::test::make_caller(db_, "viewer", "attendance");
  EXPECT_EQ(server_.get("/api/users/delete-refusals", viewer.headers(false)).status, "403 Forbidden");
}

TEST_F(PersonDeleteRoutes, BothDeletesOfAPersonWithPayrollAnswerWhyAndKeepThePerson) {
  ASSERT_TRUE(db_.exec("INSERT INTO payroll_items(month,user_no,kind,label,amount,created_by) "
                       "VALUES('2026-01',5,'bonus','獎金',100,1)"));
  // The single and the batch route must give the same reason; person 3 in the batch is deletable
  // but is kept along with person 5.
  for (const auto& [path, body] : std::vector<std::pair<std::string, std::string>>{
           {"/api/user/delete", "user_no=5&name=p"}, {"/api/users/batch-delete", "user_nos=3%2C5"}}) {
    auto reply = post(path, body);
    EXPECT_EQ(reply["ok"], false) << path;
    EXPECT_EQ(reply["msg"], "#5 有薪資紀錄，不能刪除") << path;
  }
  EXPECT_EQ(db_one(db_, "SELECT COUNT(*) FROM users"), "2");
  EXPECT_EQ(db_one(db_, "SELECT COUNT(*) FROM pending_user_deletes"), "0");
}

}  // namespace
}  // namespace vorn::people
