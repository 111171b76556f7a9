// Remote door commands on a real database against the controller simulator: each outcome with its door_commands
// row and the router's audit outcome, the refusals that write and send nothing, and the status reads that feed
// the doors-held record.
#include <nlohmann/json.hpp>

#include "controller/address.h"
#include "controller/protocol.h"
#include "devices/door_routes.h"
#include "devices/held_doors.h"
#include "held_doors_reset.h"
#include "platform/clock.h"
#include "route_fixture.h"
#include "support/sim_harness.h"
#include "web/reply.h"

namespace vorn::devices {
namespace {

using nlohmann::json;
using sim::FaultKind;
using test::fault_on;
using test::SimHarness;

std::string form(std::initializer_list<std::pair<std::string, std::string>> fields) {
  std::string out;
  for (const auto& [k, v] : fields) out += (out.empty() ? "" : "&") + k + "=" + web::percent_encode(v);
  return out;
}

class DoorCommands : public test::RouteFixture {
 protected:
  void SetUp() override {
    RouteFixture::SetUp();
    platform::set_clock(&clock_);
    test::forget_all_held_doors();
  }
  void TearDown() override {
    test::forget_all_held_doors();
    platform::set_clock(nullptr);
    RouteFixture::TearDown();
  }
  std::string open_body(const std::string& body) { return call(handle_door_open, "POST", "/api/door/open", body).body; }
  // state and detail of the newest row, none without a row.
  std::optional<std::pair<std::string, std::string>> last_row() {
    auto stmt = db_->prepare("SELECT state,detail,door,actor_name FROM door_commands ORDER BY id DESC LIMIT 1");
    EXPECT_TRUE(stmt);
    auto row = stmt->step();
    if (!row || !*row) return std::nullopt;
    EXPECT_EQ(stmt->text(3), "admin");
    return std::make_pair(stmt->text(0), stmt->text(1));
  }
  std::string last_door() { return *db_->query_text("SELECT door FROM door_commands ORDER BY id DESC LIMIT 1").value(); }
  std::int64_t rows() { return db_->query_int("SELECT COUNT(*) FROM door_commands").value().value_or(-1); }

  platform::ManualClock clock_;
};

controller::Bytes overflow_stream() {
  controller::Bytes flood;
  const controller::Bytes other = controller::encode_frame(0, 0x03, controller::Bytes{2, 0, 0, 0, 0});
  while (flood.size() <= 4200) flood.insert(flood.end(), other.begin(), other.end());
  return flood;
}

TEST_F(DoorCommands, OutcomeTable) {
  struct Case {
    const char* what;
    sim::Series series;
    const char* action;
    const char* port;
    std::optional<sim::Fault> fault;
    bool stop = false;
    // expected
    bool ok;
    const char* state;
    const char* msg_part;     // in the reply's msg
    const char* detail_part;  // in the row's detail ("" for an empty detail)
    const char* door;
    const char* audit;
    std::optional<bool> held;  // the doors-held observation left behind
  };
  sim::Fault e_hold_ignored = fault_on(FaultKind::AckNotApplied, 0x21);
  sim::Fault overflow = fault_on(FaultKind::RawReply, 0x21);
  overflow.bytes = overflow_stream();
  const Case cases[] = {
      {"E pulse", sim::Series::E, "", "", {}, false, true, "confirmed", "已送出遠端開門（主門）", "", "主門", "ok", {}},
      {"E pulse WG", sim::Series::E, "open", "1", {}, false, true, "confirmed", "已送出遠端開門（WG）", "", "WG", "ok", {}},
      {"E pulse silent", sim::Series::E, "", "0", fault_on(FaultKind::Silence, 0x21), false, true, "sent_unconfirmed",
       "沒拿到卡機回覆，命令可能已送達：請先確認現場門鎖，不要連續重試（", "沒有收到回應", "主門", "sent_unconfirmed", {}},
      {"E hold", sim::Series::E, "hold", "", {}, false, true, "confirmed", "已送出「常開」，讀回狀態相符", "", "主門・常開",
       "ok", true},
      {"E hold not applied", sim::Series::E, "hold", "", e_hold_ignored, false, true, "sent_unconfirmed",
       "「常開」命令已送出且卡機有回覆，但讀回主門仍是上鎖；結果不明，不可自動重送", "仍是上鎖", "主門・常開",
       "sent_unconfirmed", {}},
      {"E close", sim::Series::E, "close", "", {}, false, true, "confirmed", "已送出「關門」，讀回狀態相符", "",
       "主門・關門", "ok", false},
      {"E arm", sim::Series::E, "arm", "", {}, false, true, "sent_unconfirmed", "「警戒」命令已送出且卡機有回覆；E 系列",
       "保全｜啟用", "主門・警戒", "sent_unconfirmed", {}},
      {"E disarm silent", sim::Series::E, "disarm", "", fault_on(FaultKind::Silence, 0x21), false, true,
       "sent_unconfirmed", "「解除警戒」命令已送出、卡機未回覆；", "保全｜解除", "主門・解除警戒", "sent_unconfirmed", {}},
      {"E pulse closed port", sim::Series::E, "", "", {}, true, false, "failed", "", "", "主門", "not_completed", {}},
      {"E hold closed port", sim::Series::E, "hold", "", {}, true, false, "failed", "", "", "主門・常開", "not_completed",
       {}},
      {"H pulse", sim::Series::H, "", "", {}, false, true, "confirmed", "H 系列單門開門命令已送出", "", "主門", "ok", {}},
      {"H pulse silent", sim::Series::H, "", "", fault_on(FaultKind::Silence, 0x21), false, true, "sent_unconfirmed",
       "H 系列單門開門命令已送出", "逾時未收到可核對的回覆", "主門", "sent_unconfirmed", {}},
      {"H pulse overflow", sim::Series::H, "", "", overflow, false, true, "sent_unconfirmed", "H 系列單門開門命令已送出",
       "超過安全上限", "主門", "sent_unconfirmed", {}},
      {"H pulse early close", sim::Series::H, "", "", fault_on(FaultKind::Close, 0x21), false, true,
       "sent_unconfirmed", "H 系列單門開門命令已送出", "連線結束前未收到可核對的回覆", "主門", "sent_unconfirmed", {}},
      {"H pulse closed port", sim::Series::H, "", "", {}, true, false, "failed", "", "", "主門", "not_completed", {}},
      {"H hold", sim::Series::H, "hold", "", {}, false, true, "confirmed", "已送出「常開」，讀回狀態相符", "",
       "主門・常開", "ok", true},
      {"H arm", sim::Series::H, "arm", "", {}, false, true, "confirmed", "已送出「警戒」，讀回狀態相符", "", "主門・警戒",
       "ok", false},
      {"H hold not applied", sim::Series::H, "hold", "", e_hold_ignored, false, true, "sent_unconfirmed",
       "「常開」命令已送出，但讀回狀態不符（狀態位元組 0x00）；結果不明，不可自動重送", "0x00", "主門・常開",
       "sent_unconfirmed", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SimHarness h({1}, c.series, 100);
    controllers_.clear();
    ASSERT_TRUE(db_->run("DELETE FROM configured_devices"));
    const std::string key = configure(h.address(), 1, c.series == sim::Series::E ? "E" : "H");
    forget_door_held_state(key);
    if (c.fault) h.sim().inject(*c.fault);
    if (c.stop) h.sim().stop();
    const std::string body = open_body(form({{"device", key}, {"action", c.action}, {"port", c.port}}));
    const json reply = json::parse(body);
    EXPECT_EQ(reply["ok"], c.ok) << body;
    const std::string msg = reply["msg"];
    EXPECT_NE(msg.find(c.msg_part), std::string::npos) << msg;
    auto row = last_row();
    ASSERT_TRUE(row);
    EXPECT_EQ(row->first, c.state);
    if (std::string_view(c.detail_part).empty() && row->first == "confirmed") {
      EXPECT_EQ(row->second, "");
    } else {
      EXPECT_NE(row->second.find(c.detail_part), std::string::npos) << row->second;
    }
    EXPECT_EQ(last_door(), c.door);
    EXPECT_EQ(web::result_audit_outcome(body), c.audit) << body;
    if (c.state == std::string("sent_unconfirmed")) {
      EXPECT_EQ(reply["confirmed"], false);
    }
    if (!c.ok) {
      EXPECT_EQ(row->second, msg);  // a command that never left names the link's error
    }
    // One command frame, never resent.
    int commands = 0;
    for (const auto& f : h.sim().requests())
      if (f.func == 0x21 && !f.data.empty() && f.data[0] != 0x00) ++commands;
    EXPECT_EQ(commands, c.stop ? 0 : 1);
    const auto seen = held_door_observations();
    if (c.held) {
      ASSERT_TRUE(seen.contains(key));
      EXPECT_EQ(seen.at(key).held, *c.held);
    } else {
      EXPECT_FALSE(seen.contains(key));
    }
  }
  // The E pulse's detail holds only the link's error, the reply the whole advice.
  EXPECT_EQ(db_->query_int("SELECT COUNT(*) FROM door_commands WHERE detail LIKE '沒拿到%'").value().value_or(-1), 0);
}

TEST_F(DoorCommands, RefusalsWriteAndSendNothing) {
  SimHarness e({1}, sim::Series::E, 100);
  SimHarness h({1}, sim::Series::H, 100);
  const std::string ekey = configure(e.address(), 1, "E");
  const std::string hkey = configure(h.address(), 1, "H");
  const std::string unknown = controller::format_device_key(e.address(), 2);
  ASSERT_TRUE(db_->run("INSERT INTO configured_devices(device_key,address,node,name,model) VALUES(?1,?2,2,'側門','')",
                       unknown, e.address()));
  controllers_.push_back({e.address(), 2});
  const struct {
    std::string body;
    const char* msg;
  } cases[] = {
      {form({{"device", ekey}, {"port", "2"}}), "門別無效；未開門"},
      {form({{"device", ekey}, {"action", "open"}, {"port", " 1"}}), "門別無效；未開門"},
      {form({{"device", hkey}, {"port", "1"}}), "H 系列目前只支援主門單次脈衝；未送出命令"},
      {form({{"device", ekey}, {"action", "unlock"}}), "操作無效；未送出命令"},
      {form({{"device", "10.9.9.9:5000#1"}}), "指定卡機不在目前設定內"},
      {form({{"port", "0"}}), "指定卡機不在目前設定內"},
      {form({{"device", unknown}}), "設備型號未確認；遠端操作未送出"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    const json reply = json::parse(open_body(c.body));
    EXPECT_EQ(reply["ok"], false);
    EXPECT_EQ(reply["msg"], c.msg);
  }
  EXPECT_EQ(rows(), 0);
  EXPECT_TRUE(e.sim().requests().empty());
  EXPECT_TRUE(h.sim().requests().empty());

  // The status read of a controller the router no longer lists (retired) is refused the same way.
  controllers_.clear();
  const json retired = json::parse(call(handle_door_status, "GET", "/api/door/status?device=" +
                                                                       web::percent_encode(ekey)).body);
  EXPECT_EQ(retired["msg"], "指定卡機不在目前設定內");
  EXPECT_TRUE(e.sim().requests().empty());
}

TEST_F(DoorCommands, StatusReadsFeedTheHeldRecord) {
  SimHarness e({1}, sim::Series::E, 100);
  SimHarness h({1}, sim::Series::H, 100);
  const std::string ekey = configure(e.address(), 1, "E");
  const std::string hkey = configure(h.address(), 1, "H");
  forget_door_held_state(ekey);
  forget_door_held_state(hkey);
  auto status = [&](const std::string& key) {
    return json::parse(call(handle_door_status, "GET", "/api/door/status?device=" + web::percent_encode(key)).body);
  };
  json es = status(ekey);
  ASSERT_EQ(es["ok"], true) << es.dump();
  EXPECT_EQ(es["status"]["main_relay"], true);
  EXPECT_EQ(held_door_observations().at(ekey).held, false);

  // An open E relay proves nothing (a pulse may be running): the record keeps what it had.
  e.sim().with_station(1, [](sim::Station& s) { s.io[2] &= 0xFE; });
  forget_door_held_state(ekey);
  es = status(ekey);
  EXPECT_EQ(es["status"]["main_relay"], false);
  EXPECT_FALSE(held_door_observations().contains(ekey));

  h.sim().with_station(1, [](sim::Station& s) { s.h_status = 0x50; });
  json hs = status(hkey);
  ASSERT_EQ(hs["ok"], true) << hs.dump();
  EXPECT_EQ(hs["status"], json::parse(R"({"h":true,"raw":80,"latched":true,"armed":true})"));
  EXPECT_EQ(held_door_observations().at(hkey).held, true);

  h.sim().inject(fault_on(FaultKind::Silence, 0x21, sim::FaultMatch::any, -1));
  hs = status(hkey);
  EXPECT_EQ(hs["ok"], false);
  EXPECT_FALSE(std::string(hs["msg"]).empty());
  EXPECT_EQ(rows(), 0);  // status reads are not commands
}

TEST_F(DoorCommands, ReplyStandsWhenTheRowCannotBeUpdated) {
  SimHarness e({1}, sim::Series::E, 100);
  const std::string key = configure(e.address(), 1, "E");
  // The outcome's update fails (the trigger stands in for a database that cannot be written after sending).
  ASSERT_TRUE(db_->run("CREATE TRIGGER no_outcome BEFORE UPDATE ON door_commands BEGIN SELECT RAISE(ABORT,'x'); END"));
  const json reply = json::parse(open_body(form({{"device", key}})));
  EXPECT_EQ(reply["ok"], true);
  EXPECT_EQ(reply["msg"], "已送出遠端開門（主門）");
  EXPECT_EQ(last_row()->first, "sending");
}

TEST_F(DoorCommands, InsertFailureSendsNothing) {
  SimHarness e({1}, sim::Series::E, 100);
  const std::string key = configure(e.address(), 1, "E");
  ASSERT_TRUE(db_->run("CREATE TRIGGER no_insert BEFORE INSERT ON door_commands BEGIN SELECT RAISE(ABORT,'x'); END"));
  EXPECT_EQ(json::parse(open_body(form({{"device", key}})))["msg"], "無法寫入開門紀錄；未送出命令");
  EXPECT_EQ(json::parse(open_body(form({{"device", key}, {"action", "hold"}})))["msg"], "無法寫入操作紀錄；未送出命令");
  EXPECT_TRUE(e.sim().requests().empty());
}

}  // namespace
}  // namespace vorn::devices
