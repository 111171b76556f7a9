// The fingerprint routes over real HTTP with the program's route table: a preflight of 10,000 people to two
// fingerprint controllers fits the route's body cap, a capture batch and its cancel write their audit rows with
// the change, and the item pages of a job that does not exist answer the read failure.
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

// Both simulated stations are registered as controllers before a test starts, and keys_[0] and
// keys_[1] are stations 1 and 2 in that order, so a form can name a controller by its key.
class FingerprintHttp : public ::testing::Test {
 protected:
  void SetUp() override {
    admin_ = make_caller(db_, "installer", "access");
    for (std::uint8_t s : {1, 2}) {
      sim_.sim().with_station(s, [](sim::Station& st) { st.set_reader_mode(3, 0); });
      keys_.push_back(controller::format_device_key(sim_.address(), s));
      ASSERT_TRUE(db_.run("INSERT INTO configured_devices(device_key,address,node,name,model) VALUES(?1,?2,?3,'指紋機','E')",
                          keys_.back(), sim_.address(), static_cast<int>(s)));
    }
  }
  // Only the parsed JSON comes back, so a test that must see the status line calls server_
  // directly, as the item page check does.
  nlohmann::json post(const std::string& path, const std::string& form) {
    return json_of(server_.post(path, form, admin_.headers(true)));
  }

  vorn::test::SimHarness sim_{{1, 2}, sim::Series::E, 100};
  AuthServer server_;
  // Built from server_, so it has to stay declared after it: members are initialised in
  // declaration order.
  core::Db db_ = server_.db();
  Caller admin_;
  std::vector<std::string> keys_;
};

TEST_F(FingerprintHttp, TenThousandPeopleFitAndBatchesAuditWithTheirChange) {
  std::string users;
  // 55536 to 65535 is 10,000 positions of five digits each; with 9,999 commas the list is 59,999
  // characters before it is percent-encoded.
  for (int p = 55536; p < 65536; ++p) {
    if (!users.empty()) users += ',';
    users += std::to_string(p);
  }
  auto plan = post("/api/fingerprint/batch/preflight",
                   "users=" + web::percent_encode(users) + "&targets=" + web::percent_encode(keys_[0] + "," + keys_[1]));
  ASSERT_EQ(plan["ok"], true) << plan.dump();
  EXPECT_EQ(plan["operations"], 20000);
  // 10,000 people times two controllers is 20,000 operations. The users table has been given no
  // row yet and every operation counts as skipped, while the issue list stops at 30 entries.
  EXPECT_EQ(plan["skipped"], 20000);
  EXPECT_EQ(plan["issues"].size(), 30u);

  ASSERT_TRUE(db_.run("INSERT INTO users(user_no,card_tag,name) VALUES(5,55,'甲')"));
  auto captured = post("/api/fingerprint/capture", "source=" + web::percent_encode(keys_[0]) + "&users=5");
  ASSERT_EQ(captured["ok"], true) << captured.dump();
  const std::string id = std::to_string(captured["id"].get<int>());
  // A missing audit row becomes an empty string, so the comparison fails with a readable message
  // instead of dereferencing an empty optional.
  EXPECT_EQ(db_.query_text("SELECT outcome FROM auth_audit WHERE action='fingerprint_capture'").value().value_or(""),
            "job=" + id + ";people=1");
  auto cancelled = post("/api/fingerprint/batch/cancel", "id=" + id);
  // One person on one controller made one item, and it is still unsent when the cancel arrives.
  EXPECT_EQ(cancelled["msg"], "已取消 1 筆尚未送出的項目");
  EXPECT_EQ(db_.query_text("SELECT outcome FROM auth_audit WHERE action='fingerprint_batch_cancel'").value().value_or(""),
            "items=1");

  auto jobs = json_of(server_.get("/api/fingerprint/batch/jobs", admin_.headers(false)));
  EXPECT_EQ(jobs["jobs"][0]["label"], "讀取並保存 · 1 位 × 1 台");
  auto missing = server_.get("/api/fingerprint/batch/items?id=999", admin_.headers(false));
  EXPECT_EQ(missing.status, "500 Internal Server Error");
  EXPECT_EQ(missing.body, R"({"ok":false,"msg":"資料讀取失敗，請稍後重試"})");
  // The cancelled capture left no template in the vault.
  EXPECT_EQ(json_of(server_.get("/api/fingerprint/vault", admin_.headers(false)))["templates"].size(), 0u);
}

}  // namespace
}  // namespace vorn::app
