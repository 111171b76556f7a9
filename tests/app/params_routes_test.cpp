// The parameter routes over real HTTP with the program's route table, against the controller simulator: the
// parallel read, a verified write and a dropped acknowledgement with the router's audit rows, a snapshot that
// keeps no secrets, and the doors-held list for the remote right.
#include <gtest/gtest.h>

#include "../auth/auth_server.h"
#include "controller/address.h"
#include "support/sim_harness.h"
#include "web/reply.h"

namespace vorn::app {
namespace {

using auth::test::AuthServer;
using auth::test::Caller;
using auth::test::json_of;
using auth::test::make_caller;

// Each test gets its own simulator, server and database. SetUp registers the simulator's node 1 as
// a configured device under key_, the key the requests then pass as their device.
class ParamsRoutes : public ::testing::Test {
 protected:
  void SetUp() override {
    admin_ = make_caller(db_, "installer", "devices,remote");
    key_ = controller::format_device_key(sim_.address(), 1);
    ASSERT_TRUE(db_.run("INSERT INTO configured_devices(device_key,address,node,name,model) VALUES(?1,?2,1,'大門','E')",
                        key_, sim_.address()));
  }
  // Only the parsed body is returned, so a test using this helper judges a reply by its JSON
  // members and not by its HTTP status.
  nlohmann::json get(const std::string& target) { return json_of(server_.get(target, admin_.headers(false))); }
  nlohmann::json post(const std::string& path, const std::string& form) {
    return json_of(server_.post(path, form, admin_.headers(true)));
  }
  // The newest row wins by id, so after a second write to the same route the caller sees that
  // write's outcome and not the first one's. With no matching row the result is an empty string,
  // which fails the comparison in the test.
  std::string last_result_audit(const std::string& target) {
    return db_.query_text("SELECT outcome FROM auth_audit WHERE action='result' AND target=?1 ORDER BY id DESC LIMIT 1",
                          target)
        .value()
        .value_or("");
  }

  // The order of these members matters: they are built from top to bottom and destroyed in
  // reverse. db_ is opened from server_, so it must come after it, and the simulator outlives
  // both.
  vorn::test::SimHarness sim_{{1}, sim::Series::E, 100};
  AuthServer server_;
  core::Db db_ = server_.db();
  Caller admin_;
  std::string key_;
};

TEST_F(ParamsRoutes, ReadWriteAndDroppedAcknowledgement) {
  auto all = get("/api/params");
  ASSERT_EQ(all["controllers"].size(), 1u);
  EXPECT_EQ(all["controllers"][0]["device"], key_);
  EXPECT_EQ(all["controllers"][0]["relay_main"], 5.0);

  // Only main differs from what the controller holds: 5 becomes 8, while wg, alarm and lift repeat
  // the current 5, 30 and 0. The reply quotes the values from before the write, hence 5.0 in the
  // message and 8.0 in the read that follows.
  const std::string relay = "device=" + web::percent_encode(key_) + "&kind=relay&main=8&wg=5&alarm=30&lift=0";
  auto ok = post("/api/params/apply", relay);
  EXPECT_EQ(ok["ok"], true);
  EXPECT_EQ(ok["msg"], "開門時間（原值 主5.0s/WG5.0s/警報30.0s/電梯0.0s）：已讀回核對相符");
  EXPECT_EQ(last_result_audit("/api/params/apply"), "ok");
  EXPECT_EQ(get("/api/params")["controllers"][0]["relay_main"], 8.0);

  // The fault is set only after the first write has gone through, and the same form is sent again,
  // so the different result comes from the silence. Without an acknowledgement the reply is not
  // ok, says that nothing was read back, and the audit row becomes "not_completed".
  sim_.sim().inject(vorn::test::fault_on(sim::FaultKind::Silence, 0x20, sim::FaultMatch::writes));
  auto dropped = post("/api/params/apply", relay);
  EXPECT_EQ(dropped["ok"], false);
  EXPECT_TRUE(dropped["msg"].get<std::string>().ends_with("：寫入未取得 ACK，未讀回")) << dropped["msg"];
  EXPECT_EQ(last_result_audit("/api/params/apply"), "not_completed");
}

TEST_F(ParamsRoutes, SnapshotKeepsNoSecretsAndDoorsHeldAnswer) {
  auto saved = post("/api/params/snapshot/save", "device=" + web::percent_encode(key_) + "&name=" +
                                                     web::percent_encode("開幕前"));
  EXPECT_EQ(saved["msg"], "已讀回「大門」目前參數並存為快照：開幕前");
  auto list = get("/api/params/snapshots");
  ASSERT_EQ(list["snapshots"].size(), 1u);
  EXPECT_EQ(list["snapshots"][0]["name"], "開幕前");
  EXPECT_FALSE(list["snapshots"][0]["data"].contains("edit_password"));
  // The live read does contain edit_password, so its absence from the snapshot means it was left
  // out on saving, not that the controller has no such field.
  EXPECT_EQ(get("/api/params")["controllers"][0].contains("edit_password"), true);

  EXPECT_EQ(get("/api/door/held"), (nlohmann::json{{"doors", nlohmann::json::array()}, {"ok", true}}));
  EXPECT_EQ(get("/api/params/duty?device=" + web::percent_encode(key_))["records"], 7);
}

}  // namespace
}  // namespace vorn::app
