// The apply worker inside serve, against the simulator over TCP on a real database file: ten queued people
// reach one E controller as a batch of nine and one of one within moments, all proven; serve killed while a
// write waits for its read-back leaves that item in review after the restart, with nothing sent again, and the
// re-check route then finds it matching.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "../auth/auth_server.h"
#include "controller/device_addresses.h"
#include "core/database.h"
#include "support/background_program.h"
#include "support/http_client.h"
#include "support/sim_harness.h"
#include "support/temp_dir.h"
#include "sync/plan.h"
#include "sync/recovery.h"
#include "platform/environment.h"

namespace vorn::app {
namespace {

using test::Background;

std::string one(const std::string& path, const std::string& sql) {
  auto db = core::open_database(path);
  if (!db) return "<no database>";
  auto text = db->query_text(sql);
  return text && *text ? **text : "<none>";
}

// Waits (in real time: serve is another process) until the query gives want, for at most 15 s.
bool wait_for(const std::string& path, const std::string& sql, const std::string& want) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  while (std::chrono::steady_clock::now() < until) {
    if (one(path, sql) == want) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

int batches_of(test::SimHarness& h, int count) {
  int n = 0;
  for (const sim::SimFrame& f : h.sim().requests()) n += f.func == 0x83 && !f.data.empty() && f.data[0] == count;
  return n;
}

void add_person(core::Db& db, int user_no) {
  ASSERT_TRUE(db.run("INSERT INTO users(user_no,card_tag,name,alias) VALUES(?1,?2,?3,'名')", user_no, 4000 + user_no,
                     "人員" + std::to_string(user_no)));
  ASSERT_TRUE(db.run("INSERT INTO person_identity(user_no) VALUES(?1)", user_no));
  ASSERT_TRUE(db.run("INSERT INTO user_access(user_no,mode,zone,group_id) VALUES(?1,1,0,(SELECT id FROM "
                     "access_groups WHERE builtin='all'))",
                     user_no));
}

void queue_person(core::Db& db, const std::string& key, int user_no) {
  auto controllers = controller::list_device_addresses(db).value();
  auto plan = sync::load_person_apply_plan(db, controllers, static_cast<std::uint32_t>(user_no));
  ASSERT_TRUE(plan) << plan.error().message;
  auto done = db.run("INSERT INTO apply_items(job_id,user_no,device_key,fingerprint) VALUES(1,?1,?2,?3)", user_no, key,
                     sync::compute_apply_fingerprint(*plan, *sync::find_plan_entry(*plan, key)));
  ASSERT_TRUE(done) << done.error().message;
}

// The controller on the simulator and apply job 1.
void add_site(core::Db& db, const std::string& address) {
  ASSERT_TRUE(db.run("INSERT INTO configured_devices(device_key,address,node,name,model) VALUES(?1,?2,1,'大門','E')",
                     address + "@1", address));
  ASSERT_TRUE(db.run("INSERT INTO apply_jobs(id,label) VALUES(1,'同步卡機：全部')"));
}

TEST(ApplyServe, BatchesQueuedPeopleAndLeavesAKilledWriteInReview) {
  test::TempDir dir;
  const std::string path = dir.file("t.db");
  test::SimHarness h({1}, sim::Series::E, 300);
  const std::string key = h.address() + "@1";
  {
    auto db = core::open_database(path).value();
    add_site(db, h.address());
    for (int p = 1; p <= 11; ++p) add_person(db, p);
    for (int p = 1; p <= 10; ++p) queue_person(db, key, p);
  }
  const std::string port = std::to_string(test::free_port());
  {
    Background serve({"serve", path, "127.0.0.1:" + port});
    serve.read_until("Web 介面啟動");
    ASSERT_TRUE(wait_for(path, "SELECT COUNT(*) FROM apply_items WHERE state='verified'", "10"))
        << one(path, "SELECT group_concat(state||':'||msg,'; ') FROM apply_items");
    EXPECT_EQ(batches_of(h, 9), 1);
    EXPECT_EQ(batches_of(h, 1), 1);

    // Person 11: the write is applied, its read-back is held unanswered, and serve dies right then.
    h.sim().clear_log();
    h.sim().inject(test::fault_on(sim::FaultKind::Silence, 0x87, sim::FaultMatch::any, -1, 1));
    std::atomic<bool> held{false};
    std::atomic<bool> wrote{false};
    h.sim().set_request_hook([&](const sim::SimFrame& f) {
      if (f.func == 0x83) wrote = true;
      if (f.func == 0x87 && wrote) held = true;
    });
    auto db = core::open_database(path).value();
    queue_person(db, key, 11);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (!held && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(held);
    serve.kill_now();
  }
  h.sim().set_request_hook(nullptr);
  EXPECT_EQ(one(path, "SELECT state FROM apply_items WHERE user_no=11"), "running");
  h.sim().clear_faults();
  h.sim().clear_log();

  Background again({"serve", path, "127.0.0.1:" + port});
  again.read_until("Web 介面啟動");
  ASSERT_TRUE(wait_for(path, "SELECT state||'|'||msg FROM apply_items WHERE user_no=11",
                       "review|" + std::string(sync::kRestartWriteText)));
  // Two supervisor passes later still nothing was written.
  std::this_thread::sleep_for(std::chrono::milliseconds(2 * sync::kSupervisorPassMs));
  EXPECT_EQ(batches_of(h, 1), 0);

  auto db = core::open_database(path).value();
  const auth::test::Caller admin = auth::test::make_caller(db, "admin", "access");
  auto headers = admin.headers(true);
  headers.emplace_back("Origin", "http://127.0.0.1:" + port);
  headers.emplace_back("Content-Type", "application/x-www-form-urlencoded");
  const auto reply = test::send_raw(static_cast<std::uint16_t>(std::stoi(port)),
                                    test::build_request(static_cast<std::uint16_t>(std::stoi(port)), "POST",
                                                        "/api/apply/reconcile", headers, "job=1&device=" + key));
  EXPECT_EQ(reply.status, "200 OK");
  EXPECT_EQ(reply.body, "{\"ok\":true,\"msg\":\"讀回核對：1 筆相符；0 筆不同（未寫入，需要時再按套用）；0 筆無法讀取（仍需處理）\"}");
  EXPECT_EQ(one(path, "SELECT state FROM apply_items WHERE user_no=11"), "verified");
  EXPECT_EQ(batches_of(h, 1), 0);
}

// serve stopped by a crash point at each step of an item, then started again on the same file: the item is never
// carried out a second time, and nothing the step had not stored counts as done.
TEST(ApplyServe, ACrashAtEachStepOfAnItemIsRepairedWithoutAResend) {
  struct Case {
    std::string point, kind;
    std::string after;  // state|msg after the restart
  };
  const std::vector<Case> cases{
      {"apply_claimed", "person", "review|" + std::string(sync::kRestartWriteText)},
      {"apply_sent", "person", "review|" + std::string(sync::kRestartWriteText)},
      {"apply_clear_proven", "clear", "failed|" + std::string(sync::kRestartClearText)},
      {"apply_item_done", "clock", "review|" + std::string(sync::kRestartWriteText)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.point);
    test::TempDir dir;
    const std::string path = dir.file("t.db");
    test::SimHarness h({1}, sim::Series::E, 300);
    const std::string key = h.address() + "@1";
    {
      auto db = core::open_database(path).value();
      add_site(db, h.address());
      if (c.kind == "person") {
        add_person(db, 3);
        queue_person(db, key, 3);
      } else {
        ASSERT_TRUE(db.run("INSERT INTO pending_clear(person_id,user_no,device_key) VALUES(9,3,?1)", key));
        ASSERT_TRUE(db.run("INSERT INTO apply_items(job_id,user_no,device_key,fingerprint,kind) VALUES(1,3,?1,?2,?2)",
                           key, c.kind));
      }
    }
    const std::string port = std::to_string(test::free_port());
    platform::set_environment_variable("VORN_CRASH_POINT", c.point);
    {
      Background crashing({"serve", path, "127.0.0.1:" + port});
      platform::unset_environment_variable("VORN_CRASH_POINT");
      ASSERT_TRUE(crashing.ended_within(15000));
    }
    const int sent = batches_of(h, 1);
    h.sim().clear_log();
    Background again({"serve", path, "127.0.0.1:" + port});
    again.read_until("Web 介面啟動");
    ASSERT_TRUE(wait_for(path, "SELECT state||'|'||msg FROM apply_items", c.after))
        << one(path, "SELECT state||'|'||msg FROM apply_items");
    std::this_thread::sleep_for(std::chrono::milliseconds(2 * sync::kSupervisorPassMs));
    EXPECT_EQ(batches_of(h, 1), 0);
    EXPECT_EQ(sent, c.point == "apply_claimed" || c.kind != "person" ? 0 : 1);
    if (c.kind == "clear") {
      EXPECT_EQ(one(path, "SELECT state FROM pending_clear"), "pending");
    }
  }
}

}  // namespace
}  // namespace vorn::app
