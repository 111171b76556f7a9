// The branch registry over real HTTP with the program's route table: creating with its code and stored hash, the
// name rules, unknown ids with their audit targets, the switch while unregistered, ids never reused, and the list.
#include <gtest/gtest.h>

#include <regex>

#include "../auth/auth_server.h"
#include "branch/links.h"
#include "branch/registry.h"
#include "cloud/cloud_state.h"
#include "web/reply.h"

namespace vorn::app {
namespace {

using auth::test::AuthServer;
using auth::test::Caller;
using auth::test::json_of;
using auth::test::make_caller;
using nlohmann::json;

// Sends branch requests to a test server and checks the replies against the branches table, the
// audit rows and the registry of live links. The fixture posts as one administrator and keeps the
// HTTP status beside the returned JSON, so a test must read last_status_ before its next post;
// list() leaves it alone. Two tests put links into the registry directly, with no branch host
// connecting, and then watch the close flag that the routes set. They remove those links by serial
// themselves, because the registry is not part of the fixture.
class BranchRoutes : public ::testing::Test {
 protected:
  void SetUp() override { admin_ = make_caller(db_, "admin", "system,devices"); }

  json post(const std::string& path, const std::string& form) {
    auto r = server_.post(path, form, admin_.headers(true));
    last_status_ = r.status;
    return json_of(r);
  }
  json list() { return json_of(server_.get("/api/branches", admin_.headers(false))); }
  json create(const std::string& name) { return post("/api/branches/create", "name=" + web::percent_encode(name)); }
  std::vector<std::string> audit(const std::string& action) {
    std::vector<std::string> out;
    // Rows come oldest first, so back() on the result is the latest entry for that action.
    auto stmt = db_.prepare("SELECT target||'|'||outcome FROM auth_audit WHERE action=?1 ORDER BY id");
    EXPECT_TRUE(stmt && stmt->bind(1, action));
    while (stmt && stmt->step().value_or(false)) out.push_back(stmt->text(0));
    return out;
  }

  AuthServer server_;
  // Must stay below server_: members are built in order of declaration, and this handle is opened
  // from the server. On teardown it is closed first.
  core::Db db_ = server_.db();
  Caller admin_;
  std::string last_status_;
};

TEST_F(BranchRoutes, CreateGivesACodeWhoseHashAloneIsStored) {
  json made = create(" 台中店 ");
  ASSERT_EQ(last_status_, "200 OK") << made.dump();
  EXPECT_EQ(made["id"], 1);
  EXPECT_EQ(made["valid_minutes"], 30);
  EXPECT_EQ(made["msg"], "分店已新增，請在 30 分鐘內到分店主機輸入配對碼");
  const std::string code = made["code"];
  // The pattern leaves out I, L, O, 0 and 1, characters that are easily mistaken for one another
  // when a code is typed by hand.
  EXPECT_TRUE(std::regex_match(code, std::regex("[A-HJKMNP-Z2-9]{4}-[A-HJKMNP-Z2-9]{4}"))) << code;
  EXPECT_EQ(made["pair"], code);  // not registered with the cloud service: the bare code
  auto stored = db_.query_text("SELECT pair_hash FROM branches WHERE id=1");
  ASSERT_TRUE(stored && *stored);
  std::string lower = code;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // Lower case and outer spaces give the same hash as the code shown, so a code typed that way
  // still matches.
  EXPECT_EQ(**stored, branch::branch_sha256_hex(branch::normalize_pairing_code(" " + lower + " ")));
  // The space, the dash and the three-byte Chinese character are all dropped, and the letters left
  // are raised to upper case.
  EXPECT_EQ(branch::normalize_pairing_code("ab cd-Ef\xE4\xB8\x80gh"), "ABCDEFGH");
  // The target is built from the form's fields. A create sends no id, hence branch=0 although the
  // new branch has id 1; the name appears without its outer spaces.
  EXPECT_EQ(audit("branch_create"), (std::vector<std::string>{"branch=0 name=台中店|ok"}));

  // A new code replaces the old one's hash.
  json again = post("/api/branches/code", "id=1");
  EXPECT_EQ(again["msg"], "已產生新的配對碼，舊的配對碼作廢");
  EXPECT_NE(again["code"], made["code"]);
  auto replaced = db_.query_text("SELECT pair_hash FROM branches WHERE id=1");
  // Together with the changed reply above, this shows that the old code's hash is overwritten and
  // not kept beside the new one.
  EXPECT_NE(**replaced, **stored);

  json l = list();
  EXPECT_EQ(l["ok"], true);
  EXPECT_EQ(l["registered"], false);
  EXPECT_EQ(l["enabled"], false);
  EXPECT_EQ(l["host"], "");
  ASSERT_EQ(l["branches"].size(), 1u);
  const json& b = l["branches"][0];
  EXPECT_EQ(b["name"], "台中店");
  EXPECT_EQ(b["paired"], false);
  EXPECT_EQ(b["online"], false);
  EXPECT_GT(b["pair_code_valid_until"].get<std::int64_t>(), 0);
  // An expired code still stored lists as no valid code.
  ASSERT_TRUE(db_.exec("UPDATE branches SET pair_expires=1"));
  EXPECT_EQ(list()["branches"][0]["pair_code_valid_until"], 0);
}

TEST_F(BranchRoutes, NamesAreCheckedAndRefusalsChangeNothing) {
  const std::string forty_chinese = [] {
    std::string s;
    for (int i = 0; i < 40; ++i) s += "店";
    return s;
  }();
  // Forty characters at three bytes each make 120 bytes, so acceptance proves that the limit
  // counts characters, not bytes.
  EXPECT_EQ(create(forty_chinese)["ok"], true);
  struct Case {
    std::string name;
    std::string msg;
  };
  // The first two are one character too long, in mixed and in plain ASCII text. The blank name is
  // empty once trimmed, and the last repeats the branch just created.
  const Case cases[] = {
      {forty_chinese + "a", "分店名稱請輸入 1～40 個字"},
      {std::string(41, 'a'), "分店名稱請輸入 1～40 個字"},
      {"   ", "分店名稱請輸入 1～40 個字"},
      {forty_chinese, "已經有同名的分店"},
  };
  for (const auto& c : cases) {
    json r = create(c.name);
    EXPECT_EQ(last_status_, "400 Bad Request") << c.name;
    EXPECT_EQ(r["msg"], c.msg) << c.name;
  }
  EXPECT_EQ(db_.query_int("SELECT COUNT(*) FROM branches")->value_or(-1), 1);
  // The id is 2, so the four refused creates used up no number.
  EXPECT_EQ(create("高雄店")["id"], 2);
  EXPECT_EQ(post("/api/branches/rename", "id=2&name=" + web::percent_encode(forty_chinese))["msg"], "已經有同名的分店");
  // Renaming a branch to its present name is allowed: the duplicate check does not count the
  // branch itself.
  EXPECT_EQ(post("/api/branches/rename", "id=2&name=" + web::percent_encode("高雄店"))["msg"], "已改名");
  // The value "true" switches the branch off; of the two values tried here, only "1" enables it.
  EXPECT_EQ(post("/api/branches/enable", "id=2&enabled=true")["msg"], "已停用，分店主機已斷線");
  EXPECT_EQ(db_.query_int("SELECT enabled FROM branches WHERE id=2")->value_or(-1), 0);
  EXPECT_EQ(post("/api/branches/enable", "id=2&enabled=1")["msg"], "已啟用");
}

TEST_F(BranchRoutes, UnknownIdsAndTheSwitchWhileUnregistered) {
  for (const char* action : {"code", "rename", "enable", "unpair", "delete"}) {
    // The name x is valid, so the rename can fail only because of the id.
    json r = post(std::string("/api/branches/") + action, "id=99&name=x");
    EXPECT_EQ(last_status_, "400 Bad Request") << action;
    EXPECT_EQ(r["msg"], "找不到這家分店") << action;
  }
  EXPECT_EQ(audit("branch_delete"), (std::vector<std::string>{"branch=99 name=x|failed"}));
  // An empty form is handled as id 0, which no branch has, and the refusal is still audited.
  EXPECT_EQ(post("/api/branches/unpair", "")["msg"], "找不到這家分店");
  EXPECT_EQ(audit("branch_unpair").back(), "branch=0 name=|failed");
  json sw = post("/api/branches/switch", "enabled=1");
  EXPECT_EQ(last_status_, "400 Bad Request");
  EXPECT_EQ(sw["msg"], "尚未註冊雲端服務");
  EXPECT_EQ(audit("branch_link_on"), (std::vector<std::string>{"branch=0 name=|failed"}));
}

TEST_F(BranchRoutes, NoIdIsUsedTwiceAndTheHostJoinsThePairText) {
  EXPECT_EQ(create("A")["id"], 1);
  EXPECT_EQ(create("B")["id"], 2);
  // Deleting the highest id is the telling case: numbering by the largest remaining id plus one
  // would hand out 2 again, but C must get 3.
  EXPECT_EQ(post("/api/branches/delete", "id=2")["msg"], "已刪除");
  EXPECT_EQ(create("C")["id"], 3);
  {
    // The lock is held only for this block, so it is free again before the next request reaches
    // the server.
    std::lock_guard guard(cloud::cloud_state_lock());
    cloud::CloudState state;
    state.site_id = "s1";
    state.secret = "k1";
    state.remote_host = "hq.example.net";
    ASSERT_TRUE(cloud::save_cloud_state(server_.db_path(), state));
  }
  json d = create("D");
  EXPECT_EQ(d["id"], 4);
  // Once a remote host is saved, the pair text is host, slash and code; before that it was the
  // bare code.
  EXPECT_EQ(d["pair"], "hq.example.net/" + d["code"].get<std::string>());
  json on = post("/api/branches/switch", "enabled=1");
  EXPECT_EQ(on["msg"], "分店連線開啟中，連線需要幾秒鐘");
  json l = list();
  EXPECT_EQ(l["registered"], true);
  EXPECT_EQ(l["enabled"], true);
  EXPECT_EQ(l["host"], "hq.example.net");
  // A live link shows in the list, and switching branch links off asks every link to close.
  branch::BranchLink link;
  link.app = "2.3.0";
  link.serial = branch::next_link_serial();
  link.connected_at = 1234;
  // The registry's entry and this local link share the close flag, which is why the test can later
  // read the request through its own object.
  branch::register_branch_link(4, link);
  const json shown = list()["branches"][2];  // ids 1, 3 and 4
  EXPECT_EQ(shown["online"], true);
  EXPECT_EQ(shown["online_since"], 1234);
  EXPECT_EQ(shown["app_version"], "2.3.0");
  EXPECT_GT(shown["last_seen"].get<std::int64_t>(), 0);
  EXPECT_EQ(post("/api/branches/switch", "enabled=0")["msg"], "分店連線已關閉，分店主機都會斷線");
  EXPECT_TRUE(link.close_requested->load());
  EXPECT_EQ(list()["enabled"], false);
  branch::remove_branch_link(4, link.serial);
}

TEST_F(BranchRoutes, DisableUnpairAndDeleteEndTheLink) {
  ASSERT_EQ(create("A")["id"], 1);
  // Delete has to come last, since the other two need the branch to exist. Each turn registers a
  // fresh link, because the flag of the previous one is already set.
  for (const char* action : {"enable", "unpair", "delete"}) {
    branch::BranchLink link;
    link.serial = branch::next_link_serial();
    branch::register_branch_link(1, link);
    // With enabled=0 the enable route disables the branch, and the audit below records it as
    // branch_disable. Its name is empty there because the form sends none.
    json r = post(std::string("/api/branches/") + action, "id=1&enabled=0");
    EXPECT_EQ(r["ok"], true) << action << r.dump();
    EXPECT_TRUE(link.close_requested->load()) << action;
    branch::remove_branch_link(1, link.serial);
  }
  EXPECT_EQ(audit("branch_disable"), (std::vector<std::string>{"branch=1 name=|ok"}));
}

}  // namespace
}  // namespace vorn::app
