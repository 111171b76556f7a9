// The lift routes over real HTTP with the program's route table: save, page, export and delete with their audit
// rows; the write's three outcomes (offline, busy, queued) with the rows each leaves; and the read against the
// H-series simulator, which lists exactly the differing positions and changes nothing.
#include <gtest/gtest.h>
#include <fmt/format.h>

#include "../auth/auth_server.h"
#include "controller_sim/simulator.h"
#include "core/base64.h"
#include "core/big5.h"
#include "support/sim_harness.h"
#include "web/reply.h"

namespace vorn::app {
namespace {

using auth::test::AuthServer;
using auth::test::Caller;
using auth::test::json_of;
using auth::test::make_caller;

// The write and read fixtures below derive from this one and call its SetUp first, because their
// own saves already need the account made there.
class LiftRoutes : public ::testing::Test {
 protected:
  void SetUp() override { admin_ = make_caller(db_, "admin", "access"); }

  vorn::test::HttpResponse post(const std::string& path, const std::string& form) {
    return server_.post(path, form, admin_.headers(true));
  }
  nlohmann::json post_json(const std::string& path, const std::string& form) { return json_of(post(path, form)); }
  nlohmann::json get_json(const std::string& target) { return json_of(server_.get(target, admin_.headers(false))); }
  // The JSON travels as one form field, so it is percent-encoded; a raw '&' or '+' inside it would
  // otherwise be read as form syntax.
  nlohmann::json save(const std::string& data) {
    return post_json("/api/lifts/save", "data=" + vorn::web::percent_encode(data));
  }

  std::vector<std::string> rows(const std::string& query) {
    std::vector<std::string> out;
    auto stmt = db_.prepare(query);
    EXPECT_TRUE(stmt) << query;
    while (stmt && stmt->step().value_or(false)) {
      std::string line;
      for (int i = 0; i < stmt->column_count(); ++i) {
        if (i) line += '|';
        // NULL is spelled out so that a column that was never set differs from one that holds an
        // empty string.
        line += stmt->is_null(i) ? "NULL" : stmt->text(i);
      }
      out.push_back(line);
    }
    return out;
  }
  // A failed ASSERT leaves only this helper, not the test that called it; the SQL text in the
  // message shows which statement failed.
  void exec(const std::string& sql) { ASSERT_TRUE(db_.exec(sql)) << sql; }
  // The audit rows of one action: target|outcome.
  std::vector<std::string> audit(const std::string& action) {
    return rows("SELECT target||'|'||outcome FROM auth_audit WHERE action='" + action + "' ORDER BY id");
  }

  AuthServer server_;
  core::Db db_ = server_.db();
  Caller admin_;
};

TEST_F(LiftRoutes, SaveListExportAndDeleteAreAuditedAndRefusalsAreNot) {
  exec("INSERT INTO configured_devices(device_key,address,node,name,model) VALUES('h:1@3','h:1',3,'電梯卡機','H')");
  exec("INSERT INTO users(user_no,name,lift_floors) VALUES(1,'王','')");

  // A refused save is still a 200 reply; only ok and msg tell the caller that nothing was stored.
  auto bad = post("/api/lifts/save", "data=abc");
  EXPECT_EQ(bad.status, "200 OK");
  EXPECT_EQ(bad.body, R"({"ok":false,"msg":"資料格式錯誤"})");
  EXPECT_EQ(json_of(post("/api/lifts/save", ""))["msg"], "資料格式錯誤");
  EXPECT_EQ(save(R"({"name":"A","device_key":"h:1@3","boards":3,"floors":[{"name":"1F","relay":1}]})")["msg"],
            "H 系列卡機每人只有 32 路，樓控板最多 2 片");
  EXPECT_TRUE(audit("lift_save").empty());

  // A null id creates a car, and the reply carries its new number. The person's floors are sent as
  // 2F, 1F but come back as 1F,2F, so the stored order is that of the car's floor list.
  auto ok = post("/api/lifts/save",
                 "data=" + vorn::web::percent_encode(R"({"id":null,"name":"一號梯","device_key":"h:1@3",)"
                                                     R"("floors":[{"name":"1F","relay":1},{"name":"2F","relay":2}],)"
                                                     R"("users":{"1":["2F","1F"]}})"));
  EXPECT_EQ(ok.body, R"({"id":1,"msg":"已儲存電梯設定；人員樓層要「同步卡機」才寫入","ok":true})");
  EXPECT_EQ(audit("lift_save"), (std::vector<std::string>{"電梯 #1|ok"}));
  auto page = get_json("/api/lifts");
  EXPECT_EQ(page["cars"][0]["series"], "H");
  EXPECT_EQ(page["users"][0]["floors"], "1F,2F");
  EXPECT_EQ(page["floors"], nlohmann::json::parse(R"(["1F","2F"])"));

  // An id that is no number and an id that matches no car give different messages; neither leaves
  // an audit row.
  EXPECT_EQ(get_json("/api/lifts/export?id=abc")["msg"], "電梯編號無效");
  EXPECT_EQ(get_json("/api/lifts/export?id=2")["msg"], "找不到這部電梯，請重新整理");
  EXPECT_TRUE(audit("lift_export").empty());
  auto file = get_json("/api/lifts/export?id=1");
  EXPECT_EQ(file["ok"], true);
  EXPECT_EQ(file["name"], "LiftFloor01.txt");
  EXPECT_EQ(file["mime"], "text/plain");
  // The file travels as base64 around Big5 bytes, so both layers are undone before the text is
  // compared.
  auto bytes = core::base64_decode(file["b64"].get<std::string>());
  ASSERT_TRUE(bytes);
  const std::string text = core::big5_decode(std::string(bytes->begin(), bytes->end()));
  // The node 3 in the first line is the one from the key h:1@3. The third relay has no name in
  // this car, so the floor line fills it with FL3.
  EXPECT_TRUE(
      text.starts_with("EANF,01,一號梯,0,3,0,1,  #Elevator ID,Name,Area,Node,Subnode,Flags\r\nL0116,1F,2F,FL3,"))
      << text;
  EXPECT_TRUE(text.ends_with("\r\nU00001,1F,2F,\r\n")) << text;
  EXPECT_EQ(audit("lift_export"), (std::vector<std::string>{"電梯 #1|LiftFloor01.txt"}));

  EXPECT_EQ(post_json("/api/lifts/delete", "id=x1")["msg"], "電梯編號無效");
  EXPECT_EQ(post_json("/api/lifts/delete", "id=0")["msg"], "找不到這部電梯，請重新整理");
  // %2B1 decodes to "+1", which is accepted as car 1. The two refusals before it must have left
  // the car in place for this delete to succeed.
  EXPECT_EQ(post("/api/lifts/delete", "id=%2B1").body,
            R"({"ok":true,"msg":"已刪除電梯設定；卡機上的樓層資料不會自動清除"})");
  EXPECT_EQ(audit("lift_delete"), (std::vector<std::string>{"電梯 #1|ok"}));

  // The word access is needed.
  auto clerk = make_caller(db_, "clerk", "attendance");
  EXPECT_EQ(server_.get("/api/lifts", clerk.headers(false)).status, "403 Forbidden");
}

TEST_F(LiftRoutes, ASaveOfManyPeoplePassesTheBodyCap) {
  exec("INSERT INTO configured_devices(device_key,address,node,name,model) VALUES('e:1@1','e:1',1,'卡機','E')");
  // Creates positions 1 to 3000 in one statement, so that each person named in the save exists.
  exec(
      "WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x+1 FROM n WHERE x<3000) "
      "INSERT INTO users(user_no,name) SELECT x,'人員'||x FROM n");
  std::string users;
  for (int u = 1; u <= 3000; ++u) {
    if (u > 1) users += ',';
    // Each person adds an entry such as "5":["1F","2F"], which grows further once quotes and
    // brackets are percent-encoded.
    users += fmt::format("\"{}\":[\"1F\",\"2F\"]", u);
  }
  const std::string data =
      R"({"name":"A","device_key":"e:1@1","floors":[{"name":"1F","relay":1},{"name":"2F","relay":2}],"users":{)" +
      users + "}}";
  // Guards the test itself: if the form were not above 65,536 bytes, the save would pass without
  // showing anything about a larger body cap.
  ASSERT_GT(vorn::web::percent_encode(data).size(), 65536u);
  EXPECT_EQ(save(data)["ok"], true);
  EXPECT_EQ(rows("SELECT COUNT(*) FROM users WHERE lift_floors='1F,2F'"), (std::vector<std::string>{"3000"}));
}

// Car 1 sits on an H controller and car 2 on an E controller. The tests name the cars by these
// ids, so the order of the two saves matters.
class LiftWrite : public LiftRoutes {
 protected:
  void SetUp() override {
    LiftRoutes::SetUp();
    exec(
        "INSERT INTO configured_devices(device_key,address,node,name,model) VALUES('h:1@1','h:1',1,'甲','H'),"
        "('e:1@2','e:1',2,'乙','E')");
    ASSERT_EQ(save(R"({"name":"A","device_key":"h:1@1","floors":[{"name":"1F","relay":1}]})")["id"], 1);
    ASSERT_EQ(save(R"({"name":"B","device_key":"e:1@2","floors":[{"name":"1F","relay":1}]})")["id"], 2);
  }
  // Jobs, items and run devices in one string, so a single comparison with "0/0/0" proves that a
  // refusal left nothing in the three tables.
  std::string counts() {
    return rows(
               "SELECT (SELECT COUNT(*) FROM apply_jobs)||'/'||(SELECT COUNT(*) FROM apply_items)||'/'||"
               "(SELECT COUNT(*) FROM apply_run_devices)")
        .front();
  }
};

TEST_F(LiftWrite, QueuedBusyAndOfflineEachLeaveTheirJobAndRunRow) {
  // In a form '+' is a space, so the list reads "5", " 3 ", "5". Trimmed, sorted and without the
  // duplicate it becomes 3,5, which is two people. The list takes the place of the range 9 to 9.
  auto queued = post("/api/lifts/write", "id=1&from=9&to=9&remember=0&users=5,+3+,5");
  EXPECT_EQ(queued.body, R"({"ok":true,"job":1,"queued":1,"msg":"寫入中：2 位用戶…"})");
  // There is one item for the whole list: user_no holds the lowest position, lift_to the highest,
  // and lift_users the list itself.
  EXPECT_EQ(rows("SELECT job_id,user_no,device_key,fingerprint,state,msg,kind,lift_to,lift_users FROM apply_items"),
            (std::vector<std::string>{"1|3|h:1@1|range|queued||lift|5|3,5"}));
  // The same first position while that item is queued: busy; a whole-controller item makes any range busy.
  auto busy = post_json("/api/lifts/write", "id=1&from=3&to=3&remember=0&users=3");
  EXPECT_EQ(busy["queued"], 0);
  EXPECT_EQ(busy["msg"], "電梯樓層已有進行中的寫入，請稍候");
  // Position 0 stands for the whole controller. The range 700 to 800 does not touch the queued
  // positions 3 and 5, so only this row can make the next write busy.
  exec(
      "INSERT INTO apply_items(job_id,user_no,device_key,fingerprint,state,kind) "
      "VALUES(99,0,'h:1@1','x','running','lift')");
  EXPECT_EQ(post_json("/api/lifts/write", "id=1&from=700&to=800")["msg"], "電梯樓層已有進行中的寫入，請稍候");
  // Taken out again so that the last count of items covers only what the writes themselves queued.
  exec("DELETE FROM apply_items WHERE job_id=99");
  // A link in transport error: offline.
  exec("INSERT INTO event_transport_health(source_device,state) VALUES('h:1@1','transport_error')");
  auto offline = post_json("/api/lifts/write", "id=1&from=800&to=700&remember=1");
  // The ends 800 and 700 are swapped into order. This is job 4 because the two busy attempts also
  // received a job each.
  EXPECT_EQ(offline,
            nlohmann::json::parse(R"({"ok":true,"job":4,"queued":0,"msg":"電梯卡機離線，未寫入；連線後再寫入"})"));

  // Every accepted request leaves a job, even if it queued nothing, so the history shows the
  // attempt and its people.
  EXPECT_EQ(rows("SELECT id,label FROM apply_jobs ORDER BY id"),
            (std::vector<std::string>{"1|電梯寫入：2 位用戶", "2|電梯寫入：用戶 3", "3|電梯寫入：用戶 700～800",
                                      "4|電梯寫入：用戶 700～800"}));
  // Each job has one row for its controller: queued for the first, nothing for the two busy ones
  // and offline for the last, with the reason in msg.
  EXPECT_EQ(rows("SELECT job_id,device_key,status,pending,msg FROM apply_run_devices ORDER BY job_id"),
            (std::vector<std::string>{
                "1|h:1@1|queued|0|", "2|h:1@1|nothing|0|電梯樓層已有進行中的寫入，未重複排入",
                "3|h:1@1|nothing|0|電梯樓層已有進行中的寫入，未重複排入",
                "4|h:1@1|offline|0|卡機離線，已略過（待套用）：尚未傳送；恢復連線後請再按「同步卡機」。"}));
  // The single item belongs to job 1; the busy and offline writes added none.
  EXPECT_EQ(rows("SELECT COUNT(*) FROM apply_items"), (std::vector<std::string>{"1"}));
  // The audit row separates the outcomes as well: busy counts as a controller without change,
  // offline as one that is still waiting.
  EXPECT_EQ(audit("lift_write"),
            (std::vector<std::string>{"電梯 #1 2 位用戶|已排入 1 台", "電梯 #1 用戶 3|已排入 0 台；1 台無變更",
                                      "電梯 #1 用戶 700～800|已排入 0 台；1 台無變更",
                                      "電梯 #1 用戶 700～800|已排入 0 台；1 台離線待套用"}));
  // Only a write with remember 1 and no list keeps its range.
  EXPECT_EQ(rows("SELECT value FROM app_settings WHERE key='lift_range'"), (std::vector<std::string>{"700-800"}));
}

TEST_F(LiftWrite, RefusalsQueueNothingAndLeaveNoJob) {
  std::string many;
  // Makes 5,001 entries that cycle through 1 to 1000, so the list is too long by its entries
  // although it names only 1,000 different people.
  for (int i = 0; i < 5001; ++i) {
    if (i) many += ',';
    many += std::to_string(1 + i % 1000);
  }
  struct Case {
    std::string form;
    const char* msg;
  };
  // The cases cover the required numbers, the list, the 1 to 1023 limits, the car and its series.
  // An empty entry spoils a list, whether at its end or in the middle, and a listed position of
  // 1024 is refused although the range beside it is valid.
  const Case cases[] = {
      {"id=1&from=1", "請填寫入範圍"},
      {"id=&from=1&to=2", "請填寫入範圍"},
      {"id=1&from=x&to=2", "請填寫入範圍"},
      {"id=1&from=1&to=2&users=1,2,", "用戶清單無效"},
      {"id=1&from=1&to=2&users=1,,2", "用戶清單無效"},
      {"id=1&from=1&to=2&users=" + many, "用戶清單無效"},
      {"id=1&from=0&to=5", "範圍要在 1～1023"},
      {"id=1&from=1&to=1024&remember=1", "範圍要在 1～1023"},
      {"id=1&from=1&to=2&users=1024", "範圍要在 1～1023"},
      {"id=9&from=1&to=2", "找不到這部電梯，請重新整理"},
      {"id=2&from=1&to=2", "E 系列電梯樓層尚未真機驗證，不能寫入或讀回（設定已存電腦）"},
  };
  for (const Case& c : cases) {
    auto r = post_json("/api/lifts/write", c.form);
    // The message shows only the first 60 characters, since one of the forms carries the list of
    // 5,001 entries.
    EXPECT_EQ(r["ok"], false) << c.form.substr(0, 60);
    EXPECT_EQ(r["msg"], c.msg) << c.form.substr(0, 60);
  }
  EXPECT_EQ(counts(), "0/0/0");
  EXPECT_TRUE(audit("lift_write").empty());
  // One refused case asked to remember its range, 1 to 1024; a refusal must not store it.
  EXPECT_TRUE(rows("SELECT value FROM app_settings WHERE key='lift_range'").empty());
  // 5,000 positions are still one list.
  EXPECT_EQ(post_json("/api/lifts/write", "id=1&from=1&to=2&users=" + many.substr(0, many.rfind(',')))["msg"],
            "寫入中：1000 位用戶…");
}

// Car 1 belongs to a simulated H controller reached over TCP and car 2 to an E controller that
// exists only as a row. The controller's memory is filled before the snapshot in eeprom_ is taken,
// so a later difference can come only from the request under test.
class LiftRead : public LiftRoutes {
 protected:
  void SetUp() override {
    LiftRoutes::SetUp();
    exec("INSERT INTO configured_devices(device_key,address,node,name,model) VALUES('" + sim_.address() + "@1','" +
         sim_.address() + "',1,'電梯','H'),('e:1@2','e:1',2,'乙','E')");
    key_ = sim_.address() + "@1";
    ASSERT_EQ(save(R"({"name":"A","device_key":")" + key_ +
                   R"(","floors":[{"name":"1F","relay":1},{"name":"2F","relay":2}]})")["id"],
              1);
    ASSERT_EQ(save(R"({"name":"B","device_key":"e:1@2","floors":[{"name":"1F","relay":1}]})")["id"], 2);
    // Each person receives an access row in the built-in group; the expected floors come from
    // lift_floors, where 1F is relay 1 with mask 1 and 2F is relay 2 with mask 2.
    exec(
        "INSERT INTO users(user_no,name,lift_floors) VALUES(3,'甲','1F'),(5,'乙',''),(9,'丙','1F,2F'),(20,'丁',''),"
        "(21,'戊','1F');"
        "INSERT INTO user_access(user_no,mode,zone,group_id) SELECT user_no,1,0,(SELECT id FROM access_groups "
        "WHERE builtin='all') FROM users");
    // The controller: 3 matches, 5 has floors the computer does not expect, 9 lacks its floors, 15 holds floors
    // but no person, 21 differs outside the range asked.
    sim_.sim().with_station(1, [](sim::Station& st) {
      // A person's floors are a 32-bit mask at 9472 + 4 * position, low byte first. Position 9
      // starts at 9508, and its mask 0x100 sets the byte at 9509.
      auto put = [&](unsigned position, std::uint32_t mask) {
        for (int i = 0; i < 4; ++i) st.eeprom[9472 + 4 * position + i] = static_cast<std::uint8_t>(mask >> (8 * i));
      };
      put(3, 1);
      put(5, 2);
      put(15, 7);
      put(21, 0);
      put(9, 0x100);
    });
    // A copy of the whole memory, not just of the positions above, so a write anywhere in it would
    // be noticed.
    eeprom_ = sim_.sim().with_station(1, [](sim::Station& st) { return st.eeprom; });
  }
  std::vector<std::uint8_t> functions() { return sim_.functions(); }

  vorn::test::SimHarness sim_{{1}, sim::Series::H};
  std::string key_;
  decltype(sim::Station::eeprom) eeprom_;
};

TEST_F(LiftRead, AReadListsExactlyTheDifferingPeopleAndChangesNothing) {
  // The ends are given in reverse and are swapped; the remembered range below reads 1-20.
  auto r = post("/api/lifts/read", "id=1&from=20&to=1");
  // Position 3 matches and is left out. Position 5 expects 0 and holds 2; position 9 expects 1 + 2
  // = 3 and holds 256. Position 15 has floors but no person, and 21 lies outside the range
  // although its block is read.
  EXPECT_EQ(r.body, R"({"ok":true,"rows":[{"user_no":5,"name":"乙","pc":0,"device":2},)"
                    R"({"user_no":9,"name":"丙","pc":3,"device":256}],"read":3})");
  // Positions are read in blocks of eight, so 1 to 20 needs the blocks 0 to 7, 8 to 15 and 16 to
  // 23: three requests and no write.
  EXPECT_EQ(functions(), (std::vector<std::uint8_t>{0x12, 0x12, 0x12}));
  EXPECT_EQ(sim_.sim().with_station(1, [](sim::Station& st) { return st.eeprom; }), eeprom_);
  EXPECT_EQ(rows("SELECT value FROM app_settings WHERE key='lift_range'"), (std::vector<std::string>{"1-20"}));
  EXPECT_TRUE(rows("SELECT * FROM lift_applied").empty());
  // From 10 to 12 reads one block; from 7 to 9 two; remember 0 keeps the stored range.
  sim_.sim().clear_log();
  EXPECT_EQ(post_json("/api/lifts/read", "id=1&from=10&to=12&remember=0")["read"], 1);
  // 7 is the last position of the first block and 8 and 9 are in the second, so three people cost
  // two reads, while 10 to 12 fit into one.
  EXPECT_EQ(post_json("/api/lifts/read", "id=1&from=7&to=9&remember=0")["read"], 2);
  EXPECT_EQ(rows("SELECT value FROM app_settings WHERE key='lift_range'"), (std::vector<std::string>{"1-20"}));
}

TEST_F(LiftRead, AFailedBlockEndsTheReadAndRefusalsSendNothing) {
  // The first block is still answered and the second is refused, so the message names positions 8
  // to 15. The reply contains no rows from the block that did succeed.
  sim_.sim().inject(vorn::test::fault_on(sim::FaultKind::Nack, 0x12, sim::FaultMatch::any, -1, 1));
  EXPECT_EQ(post("/api/lifts/read", "id=1&from=1&to=20").body, R"({"ok":false,"msg":"讀取第 8～15 位樓層失敗"})");
  sim_.sim().clear_faults();
  // Clears the requests of the failed read, so the empty log at the end speaks only for the
  // refusals that follow.
  sim_.sim().clear_log();
  EXPECT_EQ(post_json("/api/lifts/read", "id=2&from=1&to=20")["msg"],
            "E 系列電梯樓層尚未真機驗證，不能寫入或讀回（設定已存電腦）");
  EXPECT_EQ(post_json("/api/lifts/read", "id=1&from=1")["msg"], "請填讀回範圍");
  EXPECT_EQ(post_json("/api/lifts/read", "id=1&from=0&to=3")["msg"], "範圍要在 1～1023");
  // The simulator would still answer; the stored transport error alone makes the read stop before
  // it sends anything.
  exec("INSERT INTO event_transport_health(source_device,state) VALUES('" + key_ + "','transport_error')");
  EXPECT_EQ(post_json("/api/lifts/read", "id=1&from=1&to=20")["msg"], "電梯卡機離線或目前無法連線，未讀回");
  EXPECT_TRUE(functions().empty());
}

}  // namespace
}  // namespace vorn::app
