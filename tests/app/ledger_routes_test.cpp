// The ledger scan over real HTTP against the simulator over TCP, on a real database file: the capacity code
// decides the scan's size, steps store ten positions at a time and the last one completes the scan, a batch that
// raced another change is refused and dropped, and an H controller or a bad id is refused without a read.
#include <gtest/gtest.h>

#include "../auth/auth_server.h"
#include "support/sim_harness.h"

namespace vorn::app {
namespace {

using auth::test::AuthServer;
using auth::test::json_of;
using auth::test::make_caller;

class LedgerRoutes : public ::testing::Test {
 protected:
  void SetUp() override {
    db_.emplace(server_.db());
    admin_ = make_caller(*db_, "admin", "access,devices");
    key_ = sim_.address() + "@1";
    ASSERT_TRUE(db_->run("INSERT INTO configured_devices(device_key,address,node,name,model) VALUES(?1,?2,1,'大門','E')",
                         key_, sim_.address()));
  }
  vorn::test::HttpResponse post(const std::string& path, const std::string& form) {
    return server_.post(path, form, admin_.headers(true));
  }
  std::string one(const std::string& sql) {
    auto text = db_->query_text(sql);
    return text && *text ? **text : "<none>";
  }
  void set_capacity_code(std::uint8_t code) {
    sim_.sim().with_station(1, [&](sim::Station& s) { s.param_blocks[25][3] = code; });
  }
  int reads() {
    int n = 0;
    for (const sim::SimFrame& f : sim_.sim().requests()) n += f.func == 0x87;
    return n;
  }

  test::SimHarness sim_;
  AuthServer server_;
  std::optional<core::Db> db_;
  auth::test::Caller admin_;
  std::string key_;
};

TEST_F(LedgerRoutes, CapacityCodesDecideTheScanAndUnknownOnesCreateNothing) {
  for (auto [code, capacity] : {std::pair{0, 16384}, {1, 32768}, {2, 65536}}) {
    set_capacity_code(static_cast<std::uint8_t>(code));
    auto r = json_of(post("/api/ledger/start", "device=" + key_));
    ASSERT_TRUE(r["ok"]) << r.dump();
    EXPECT_EQ(r["capacity"], capacity);
  }
  // Each start superseded the one before.
  EXPECT_EQ(one("SELECT group_concat(state||':'||capacity) FROM device_scans"),
            "superseded:16384,superseded:32768,reading:65536");
  set_capacity_code(3);
  EXPECT_EQ(post("/api/ledger/start", "device=" + key_).body, R"({"ok":false,"msg":"未知設備容量，不推測掃描範圍"})");
  EXPECT_EQ(one("SELECT COUNT(*) FROM device_scans"), "3");
  EXPECT_EQ(post("/api/ledger/step", "id=1").body, R"({"ok":false,"msg":"掃描已停止，請重新開始"})");

  sim_.sim().clear_log();
  EXPECT_EQ(json_of(post("/api/ledger/start", "device=10.9.9.9:1621@1"))["msg"], "卡機不在目前設定內");
  ASSERT_TRUE(db_->run("UPDATE configured_devices SET model='H'"));
  EXPECT_EQ(json_of(post("/api/ledger/start", "device=" + key_))["msg"],
            "此卡機為 H 系列（VK-110H/120H），此功能的指令格式尚未驗證，未傳送");
  EXPECT_TRUE(sim_.sim().requests().empty());
  sim_.sim().inject(test::fault_on(sim::FaultKind::Silence, 0x12, sim::FaultMatch::any, -1));
  ASSERT_TRUE(db_->run("UPDATE configured_devices SET model='E'"));
  EXPECT_EQ(json_of(post("/api/ledger/start", "device=" + key_))["msg"], "無法讀取設備容量，未開始掃描");
}

TEST_F(LedgerRoutes, StepsStoreTheTableAndTheLastOneCompletesIt) {
  sim_.sim().with_station(1, [](sim::Station& s) {
    s.users[3] = {};
    s.users[3][7] = 0x2A;  // card 42
    s.users[16383] = {};
    s.users[16383][11] = 0x07;  // PIN 7
  });
  auto started = json_of(post("/api/ledger/start", "device=" + key_));
  ASSERT_TRUE(started["ok"]);
  const std::string id = "id=" + std::to_string(started["id"].get<int>());
  auto first = post("/api/ledger/step", id);
  EXPECT_EQ(first.body, R"({"ok":true,"scans":[{"id":1,"device":")" + key_ +
                            R"(","state":"reading","read":10,"capacity":16384}],"pending_clear":[]})");
  EXPECT_EQ(one("SELECT group_concat(user_no||':'||card_tag) FROM device_slots WHERE card_tag!=0"), "3:42");
  EXPECT_EQ(one("SELECT COUNT(*) FROM device_slots"), "10");

  // At the end of the table a step reads only what is left, and completes the scan.
  ASSERT_TRUE(db_->run("UPDATE device_scans SET next_slot=16380"));
  sim_.sim().clear_log();
  auto last = json_of(post("/api/ledger/step", id));
  EXPECT_EQ(last["scans"][0]["state"], "complete");
  EXPECT_EQ(last["scans"][0]["read"], 16384);
  EXPECT_EQ(sim_.sim().requests().back().data, (std::vector<std::uint8_t>{0x3F, 0xFC, 4}));
  EXPECT_EQ(one("SELECT COUNT(*)||'|'||MAX(user_no)||'|'||(finished_at IS NOT NULL) FROM device_slots, device_scans "
                "WHERE scan_id=id AND user_no>=16380"),
            "4|16383|1");
  EXPECT_EQ(one("SELECT pin FROM device_slots WHERE user_no=16383"), "7");
  EXPECT_EQ(post("/api/ledger/step", id).body, R"({"ok":false,"msg":"掃描已停止，請重新開始"})");
  // Stop is ok for a scan that already ended and for an id of no row; the complete scan stays complete.
  EXPECT_EQ(post("/api/ledger/stop", id).body, R"({"ok":true,"msg":"已停止讀取；沒讀完的資料不會使用"})");
  EXPECT_EQ(post("/api/ledger/stop", "id=99").body, R"({"ok":true,"msg":"已停止讀取；沒讀完的資料不會使用"})");
  EXPECT_EQ(one("SELECT state FROM device_scans"), "complete");
}

TEST_F(LedgerRoutes, ARacingChangeDropsTheBatchAndBadIdsReadNothing) {
  auto started = json_of(post("/api/ledger/start", "device=" + key_));
  const std::string id = "id=" + std::to_string(started["id"].get<int>());
  // Another step commits while this one waits for the controller's answer.
  const std::string path = server_.db_path();
  sim_.sim().set_request_hook([&](const sim::SimFrame& f) {
    if (f.func != 0x87) return;
    auto other = core::open_database(path).value();
    (void)other.run("UPDATE device_scans SET next_slot=10");
  });
  EXPECT_EQ(post("/api/ledger/step", id).body, R"({"ok":false,"msg":"Query is not read-only"})");
  sim_.sim().set_request_hook(nullptr);
  EXPECT_EQ(one("SELECT state||'|'||next_slot FROM device_scans"), "reading|10");
  EXPECT_EQ(one("SELECT COUNT(*) FROM device_slots"), "0");

  sim_.sim().clear_log();
  for (const char* bad : {"id=0", "id=-3", "id=12a", ""}) {
    EXPECT_EQ(post("/api/ledger/step", bad).body, R"({"ok":false,"msg":"掃描編號無效"})") << bad;
    EXPECT_EQ(post("/api/ledger/stop", bad).body, R"({"ok":false,"msg":"掃描編號無效"})") << bad;
  }
  EXPECT_EQ(post("/api/ledger/step", "id=99").body, R"({"ok":false,"msg":"掃描編號無效"})");
  EXPECT_EQ(reads(), 0);

  // A failed read ends the scan; a stop ends another; a step after either is refused.
  sim_.sim().inject(test::fault_on(sim::FaultKind::Silence, 0x87, sim::FaultMatch::any, -1));
  EXPECT_EQ(post("/api/ledger/step", id).body, R"({"ok":false,"msg":"卡機讀取失敗；沒讀完的資料不會使用"})");
  EXPECT_EQ(one("SELECT state FROM device_scans"), "failed");
  sim_.sim().clear_faults();
  auto again = json_of(post("/api/ledger/start", "device=" + key_));
  const std::string id2 = "id=" + std::to_string(again["id"].get<int>());
  EXPECT_EQ(json_of(post("/api/ledger/stop", id2))["ok"], true);
  EXPECT_EQ(post("/api/ledger/step", id2).body, R"({"ok":false,"msg":"掃描已停止，請重新開始"})");

  // A step after the controller left the configuration leaves the scan reading.
  auto third = json_of(post("/api/ledger/start", "device=" + key_));
  ASSERT_TRUE(db_->run("UPDATE configured_devices SET retired_at=datetime('now')"));
  EXPECT_EQ(json_of(post("/api/ledger/step", "id=" + std::to_string(third["id"].get<int>())))["msg"],
            "卡機不在目前設定內");
  EXPECT_EQ(one("SELECT state FROM device_scans WHERE id=" + std::to_string(third["id"].get<int>())), "reading");
}

}  // namespace
}  // namespace vorn::app
