// The branch host: its pairing record, the supervisor's waits, the reading of relayed requests, and the link
// itself against the head office's real endpoint on loopback (pairing through the branch-host route, exchanges
// with a controller simulator on the "branch network", 64 exchanges at once and the 65th refused, a renamed
// branch, refusals, heartbeats, and unpairing that closes the link).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "branch/host_link.h"
#include "branch/host_routes.h"
#include "branch/host_state.h"
#include "branch/links.h"
#include "branch/registry.h"
#include "branch/wire.h"
#include "cloud/cloud_state.h"
#include "cloud/remote_state.h"
#include "controller/clock.h"
#include "controller/exchange.h"
#include "core/base64.h"
#include "core/database.h"
#include "endpoint_server.h"
#include "host_link_fixture.h"
#include "loopback_pair.h"
#include "platform/clock.h"
#include "platform/socket.h"
#include "loopback_listener.h"
#include "support/db_fixture.h"
#include "support/file_bytes.h"
#include "support/http_client.h"
#include "support/http_fixture.h"
#include "support/sim_harness.h"

namespace vorn::branch {
namespace {

using testkit::Endpoint;
using testkit::HostLink;

// Drives the branch host from its single parts up to the whole link. The plain tests feed text,
// JSON and scripted outcomes to the pairing record, the supervisor and the parsers; BranchHostPc
// calls the routes against a head office with canned answers; the HostLink tests run
// connect_head_office against the real endpoint. These last follow one order: create the branch,
// pair with its code, start the link, wait until the table shows it. The link's phase and its
// restart flag belong to no object, so what one test leaves there would be seen by the next unless
// it is reset.
const std::string kToken(64, 'c');

// Waits up to 500 * 10 ms = 5 s. The predicate runs once more after it first held, so it must be
// harmless to repeat and its condition must last.
template <typename Pred>
bool eventually(Pred pred) {
  for (int i = 0; i < 500 && !pred(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return pred();
}

std::string file_text(const std::filesystem::path& p) {
  // Binary mode keeps line ends as they were written, which the exact comparison below needs. A
  // missing file reads as empty text.
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(HostState, OnlyAWholeRecordWithA64CharacterTokenCounts) {
  test::TempDir dir;
  const std::string db = dir.file("b.db");
  HostState s{"https://hq.example:8443", kToken, 7, "台中店", 1767225600};
  ASSERT_TRUE(save_host_state(db, s));
  const auto path = host_state_path(db);
  // The bytes are compared whole: member order, two-space indent and no newline at the end.
  EXPECT_EQ(file_text(path), "{\n  \"hq\": \"https://hq.example:8443\",\n  \"token\": \"" + kToken +
                                 "\",\n  \"branch_id\": 7,\n  \"branch_name\": \"台中店\",\n  \"paired_at\": 1767225600\n}");
  // Where posix_mode() gives no mode, the check is skipped.
  if (auto mode = test::posix_mode(path)) {
    EXPECT_EQ(*mode & 0777, 0600u);  // it holds the bearer token
  }
  EXPECT_FALSE(std::filesystem::exists(dir.file("branch_host.json.tmp")));
  auto back = load_host_state(db);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->branch_name, "台中店");
  EXPECT_EQ(back->branch_id, 7);

  const std::string good = host_state_json(s);
  struct Row {
    const char* name;
    std::string text;
    bool paired;
  };
  // Apart from the first and the last, the rows alter one thing in a short record. substr(1)
  // leaves 63 characters of the token, and the x before the closing quote makes 65. An empty
  // branch name still counts as paired while a missing one does not, and an unknown member is
  // ignored.
  const std::vector<Row> rows{
      {"whole", good, true},
      {"unknown member", R"({"hq":"https://a","token":")" + kToken + R"(","branch_id":1,"branch_name":"","paired_at":0,"x":1})", true},
      {"63 characters", R"({"hq":"https://a","token":")" + kToken.substr(1) + R"(","branch_id":1,"branch_name":"","paired_at":0})", false},
      {"65 characters", R"({"hq":"https://a","token":")" + kToken + R"(x","branch_id":1,"branch_name":"","paired_at":0})", false},
      {"empty hq", R"({"hq":"","token":")" + kToken + R"(","branch_id":1,"branch_name":"","paired_at":0})", false},
      {"missing name", R"({"hq":"https://a","token":")" + kToken + R"(","branch_id":1,"paired_at":0})", false},
      {"id as text", R"({"hq":"https://a","token":")" + kToken + R"(","branch_id":"1","branch_name":"","paired_at":0})", false},
      {"not JSON", "hq=https://a", false},
  };
  for (const Row& r : rows) EXPECT_EQ(read_host_state(r.text).has_value(), r.paired) << r.name;
}

TEST(HostSupervisor, WaitsGrowToSixtySecondsAndRefusalsWaitAMinute) {
  test::TempDir dir;
  const std::string db = dir.file("b.db");
  std::vector<std::uint64_t> waits;
  std::int64_t clock = 0;
  std::vector<std::pair<LinkOutcome, std::int64_t>> script;  // outcome, how long the connection lasted
  SupervisorHooks hooks;
  // The hooks stand in for sleeping, time and the network: waits are recorded, not slept, and the
  // clock moves just by what the script says.
  hooks.wait = [&](std::uint64_t s) { waits.push_back(s); };
  hooks.now_ms = [&] { return clock; };
  hooks.connect = [&](const HostState&, const std::string&) {
    // This has to be a copy, because the entry is erased on the next line. front() also needs an
    // entry to be there, so the script must hold one for each paired turn.
    auto [outcome, lasted] = script.front();
    script.erase(script.begin());
    clock += lasted;
    return outcome;
  };
  // The caller keeps the back-off and passes it to each turn, so the growth of the waits lives
  // here between calls.
  std::uint64_t backoff = 0;
  // Not paired: "off", a 5 s wait, no attempt.
  supervisor_turn(db, backoff, hooks);
  EXPECT_EQ(branch_host_status().phase, "off");
  // From here on the record exists, so a turn takes its next outcome from the script.
  ASSERT_TRUE(save_host_state(db, {"https://hq.example", kToken, 1, "n", 0}));
  const LinkOutcome fail{LinkEnd::retry, "連不上總公司"};
  // Nine entries for the nine turns below. The fourth one moves the clock by 60 000 ms, which is
  // what lets the waits start over.
  script = {{fail, 0}, {fail, 0}, {fail, 0}, {fail, 60'000}, {fail, 0},
            {{LinkEnd::refused, "總公司沒有開啟分店連線（或網址不是總公司）"}, 0}, {fail, 0}, {{LinkEnd::restart, ""}, 0},
            {fail, 0}};
  for (int i = 0; i < 5; ++i) supervisor_turn(db, backoff, hooks);
  EXPECT_EQ(branch_host_status().phase, "retry");
  // The detail joins the outcome's text with the wait just chosen, here the second one after the
  // restart of the growth.
  EXPECT_EQ(branch_host_status().detail, "連不上總公司；2 秒後重新連線");
  supervisor_turn(db, backoff, hooks);
  EXPECT_EQ(branch_host_status().phase, "refused");
  EXPECT_EQ(branch_host_status().detail, "總公司沒有開啟分店連線（或網址不是總公司）（60 秒後再試）");
  // It waits 60 s like the refusal and not 1 s: an ordinary failure does not undo the long wait.
  supervisor_turn(db, backoff, hooks);  // an ordinary failure right after a refusal
  supervisor_turn(db, backoff, hooks);  // restart: at once, back-off forgotten
  supervisor_turn(db, backoff, hooks);
  // 1, 2, 4; a link that lasted a minute starts over at 1, then 2; the refusal's 60, then 60 again; then 1.
  EXPECT_EQ(waits, (std::vector<std::uint64_t>{5, 1, 2, 4, 1, 2, 60, 60, 1}));
}

TEST(HostRelayRequest, EachFaultIsAnsweredAtOnceWithItsText) {
  const std::string pkt = core::base64_encode(std::string_view("\x7e\x01"));
  // Starts from a valid message and lays the changes over it: null removes a member, any other
  // value replaces it. So {"id", nullptr} tests a missing id and not a null one.
  auto req = [&](nlohmann::json over) {
    nlohmann::json m{{"t", "x"}, {"id", 9}, {"addr", "192.168.1.20:1621"}, {"pkt", pkt}, {"ms", 1000}, {"until", "std"}};
    for (auto& [k, v] : over.items()) {
      if (v.is_null()) m.erase(k);
      else m[k] = v;
    }
    return read_relay_request(m);
  };
  struct Row {
    const char* name;
    nlohmann::json change;
    std::string msg;  // empty: accepted
    // The id the answer must carry. The first two rows expect 0 because their message holds no
    // usable one.
    std::uint64_t id = 9;
  };
  // Numbers given as text are refused, and a missing packet has its own text, apart from one that
  // is not Base64. After h_open: a number is required; 0 passes and 300 does not. An address must
  // be an IP with a port, and IPv6 goes in brackets.
  const std::vector<Row> rows{
      {"no id", {{"id", nullptr}}, "缺少編號", 0},
      {"negative id", {{"id", -1}}, "缺少編號", 0},
      {"no addr", {{"addr", nullptr}}, "缺少卡機位址"},
      {"host name", {{"addr", "door.local:1621"}}, "卡機位址不是 IP:Port"},
      {"no port", {{"addr", "192.168.1.20"}}, "卡機位址不是 IP:Port"},
      {"v6 with brackets", {{"addr", "[fe80::1]:1621"}}, ""},
      {"not Base64", {{"pkt", "***"}}, "封包格式錯誤"},
      {"empty packet", {{"pkt", nullptr}}, "封包是空的"},
      {"ms 0", {{"ms", 0}}, "缺少逾時"},
      {"ms as text", {{"ms", "100"}}, "缺少逾時"},
      {"h_open:300", {{"until", "h_open:300"}}, "不認得的收取方式"},
      {"h_open:", {{"until", "h_open:"}}, "不認得的收取方式"},
      {"h_open:0", {{"until", "h_open:0"}}, ""},
      {"short", {{"until", "short"}}, ""},
      {"no until", {{"until", nullptr}}, "不認得的收取方式"},
  };
  for (const Row& r : rows) {
    auto got = req(r.change);
    if (r.msg.empty()) {
      EXPECT_TRUE(got.has_value()) << r.name;
      continue;
    }
    ASSERT_FALSE(got.has_value()) << r.name;
    // The error is itself the JSON answer to the head office. With sent false it tells that
    // nothing went to the controller.
    EXPECT_EQ(got.error()["msg"], r.msg) << r.name;
    EXPECT_EQ(got.error()["kind"], "invalid_input") << r.name;
    EXPECT_EQ(got.error()["sent"], false) << r.name;
    EXPECT_EQ(got.error()["id"], r.id) << r.name;
  }
  // A timeout that is too long is cut and not refused: 45000 becomes 30000.
  auto capped = req({{"ms", 45000}, {"until", "h_open:7"}});
  ASSERT_TRUE(capped);
  EXPECT_EQ(capped->timeout_ms, 30000);
  EXPECT_EQ(capped->mode, controller::ReplyMode::h_open(7));
}

TEST(PairingText, HostAndCodeAreReadForgivingly) {
  struct Row {
    std::string text;
    std::string hq, code, error;
  };
  const std::string example = "請貼上總公司畫面上的整串配對碼，例如 hq.example.com/ABCD-EFGH";
  const std::vector<Row> rows{
      {"hq.example.com/ABCD-EFGH", "https://hq.example.com", "ABCD-EFGH", ""},
      {"  https://HQ.Example.com/abcd-efgh/ ", "https://hq.example.com", "ABCD-EFGH", ""},
      {"hq.example.com:8443/ABCDEFGH", "https://hq.example.com:8443", "ABCD-EFGH", ""},
      {"hq.example.com/AB CD--EF GH", "https://hq.example.com", "ABCD-EFGH", ""},
      {"http://localhost:7010/ABCD-EFGH", "http://localhost:7010", "ABCD-EFGH", ""},
      {"http://127.0.0.1/ABCD-EFGH", "http://127.0.0.1", "ABCD-EFGH", ""},
      {"http://hq.example.com/ABCD-EFGH", "", "", "總公司網址必須是 https"},
      {"http://hq.example.com:80/ABCD-EFGH", "", "", "總公司網址必須是 https"},
      {"hq.example.com/ABCD-EFG", "", "", example},
      {"hq.example.com/ABCD-EFGHJ", "", "", example},
      {"ABCD-EFGH", "", "", example},
      {"/ABCD-EFGH", "", "", example},
      {"user@hq.example.com/ABCD-EFGH", "", "", example},
      {"hq example.com/ABCD-EFGH", "", "", example},
      {"hq.example.com/x/ABCD-EFGH", "", "", example},
  };
  for (const Row& r : rows) {
    auto got = parse_pairing_text(r.text);
    // An empty error marks a row that must be read successfully.
    if (r.error.empty()) {
      ASSERT_TRUE(got) << r.text << ": " << got.error().message;
      EXPECT_EQ(got->hq, r.hq) << r.text;
      EXPECT_EQ(got->code, r.code) << r.text;
    } else {
      ASSERT_FALSE(got) << r.text;
      EXPECT_EQ(got.error().message, r.error) << r.text;
    }
  }
}

// A branch host PC: its own database (no controllers) and data folder.
class BranchHostPc : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = dir_.file("branch.db");
    auto db = core::open_database(path_);
    ASSERT_TRUE(db);
    db_.emplace(std::move(*db));
    // The phase outlives a test, so one left by an earlier link is cleared here.
    set_link_phase("off");
  }
  web::HttpReply call(const std::string& method, const std::string& path, const std::string& text = "") {
    web::FormFields f;
    // Without text the form has no such field at all, which is how the status and unpair calls are
    // made.
    if (!text.empty()) f["text"] = text;
    return branch_host_api(path_, *db_, method, path, f, 1);
  }
  nlohmann::json status() { return nlohmann::json::parse(call("GET", "/api/branch-host").body); }
  std::string one(const std::string& q) { return test::db_one(*db_, q); }

  test::TempDir dir_;
  std::string path_;
  std::optional<core::Db> db_;
};

TEST_F(BranchHostPc, StatusOfAPcNeverPaired) {
  const auto s = status();
  EXPECT_EQ(s["ok"], true);
  EXPECT_EQ(s["paired"], false);
  EXPECT_EQ(s["hq"], "");
  EXPECT_EQ(s["branch_name"], "");
  EXPECT_EQ(s["paired_at"], 0);
  EXPECT_EQ(s["phase"], "off");
  // A round trip not yet measured is shown as null, so that it cannot be taken for 0 ms.
  EXPECT_TRUE(s["rtt_ms"].is_null());
  EXPECT_EQ(s["heartbeat_secs"], 15);
  // An unknown path and a known path with the wrong method are both answered 404.
  EXPECT_EQ(call("POST", "/api/branch-host/other").status, "404 Not Found");
  EXPECT_EQ(call("GET", "/api/branch-host/pair").status, "404 Not Found");

  // Writing the record directly makes the PC count as paired without a head office.
  ASSERT_TRUE(save_host_state(path_, {"https://hq.example", kToken, 3, "台中店", 5}));
  set_link_phase("connected");
  // The number is looked for in the raw body, since parsing would lose how it was written. 12.25
  // is exact in binary and therefore a true tie: it goes up to 12.3, where rounding to even would
  // give 12.2. A whole 3.0 is written as 3.
  for (auto [rtt, shown] : {std::pair{12.24, "12.2"}, {12.25, "12.3"}, {3.0, "3"}}) {
    set_link_rtt(rtt);
    const std::string body = call("GET", "/api/branch-host").body;
    EXPECT_NE(body.find(std::string("\"rtt_ms\":") + shown + ","), std::string::npos) << body;
  }
  const auto paired = status();
  // The address is shown without its scheme.
  EXPECT_EQ(paired["hq"], "hq.example");
  EXPECT_EQ(paired["phase"], "connected");
  EXPECT_EQ(paired["branch_name"], "台中店");
  // The bearer token must not appear in what the status route hands out.
  EXPECT_EQ(call("GET", "/api/branch-host").body.find(kToken), std::string::npos);
}

TEST_F(BranchHostPc, PairingRefusalsChangeNothing) {
  std::string answer;
  // The handler refers to answer, so assigning it changes what the head office replies to the next
  // request.
  test::HttpFixture hq([&](const std::string&) { return test::json_body(answer); });
  const std::string text = "http://127.0.0.1:" + std::to_string(hq.port()) + "/ABCD-EFGH";
  const std::string token63(63, 'a');
  struct Row {
    const char* name;
    std::string reply;
    std::string msg;
  };
  const std::vector<Row> rows{
      {"refused without error", R"({"ok":false})", "配對失敗"},
      {"refused with error", R"({"ok":false,"error":"配對碼錯誤或已過期"})", "配對碼錯誤或已過期"},
      {"another version", R"({"ok":true,"proto":2,"token":")" + kToken + R"(","branch_id":1,"name":"a"})",
       "總公司的版本和這台不相容，請先把兩台更新到同一版"},
      {"short token", R"({"ok":true,"proto":1,"token":")" + token63 + R"(","branch_id":1,"name":"a"})",
       "總公司回傳的權杖格式不對"},
      {"not JSON", "<html>", "總公司沒有回應分店配對（可能沒開啟分店連線，或網址不是總公司）"},
  };
  for (const Row& r : rows) {
    answer = r.reply;
    const auto reply = call("POST", "/api/branch-host/pair", text);
    EXPECT_EQ(reply.status, "400 Bad Request") << r.name;
    EXPECT_EQ(reply.body, web::json_ok_msg(false, r.msg)) << r.name;
    // The record is looked for after each refusal, since a leftover file would make the PC count
    // as paired.
    EXPECT_FALSE(std::filesystem::exists(host_state_path(path_))) << r.name;
  }
  // The code goes out as the parser wrote it, capitals with one hyphen.
  EXPECT_EQ(hq.requests().back().body, R"({"code":"ABCD-EFGH"})");
  // The attempt goes to port 1, where no listener is expected, so the connection itself fails and
  // the text names the address tried.
  EXPECT_EQ(call("POST", "/api/branch-host/pair", "http://127.0.0.1:1/ABCD-EFGH").body,
            web::json_ok_msg(false, "連不上總公司（http://127.0.0.1:1）。請確認網址正確、這台可以上網、總公司已開啟分店連線"));

  // A retired controller does not count; an active one does.
  answer = R"({"ok":true,"proto":1,"token":")" + kToken + R"(","branch_id":4,"name":"高雄店"})";
  // The head office's answer is now a good one, so the next two refusals come from the PC's own
  // state. Of the two controllers the first is retired and the second, with NULL, is active.
  ASSERT_TRUE(db_->run("INSERT INTO configured_devices(device_key,address,node,name,retired_at) "
                       "VALUES('10.0.0.5:1621@1','10.0.0.5:1621',1,'a',5),('10.0.0.6:1621@1','10.0.0.6:1621',1,'b',NULL)"));
  EXPECT_EQ(call("POST", "/api/branch-host/pair", text).body,
            web::json_ok_msg(false, "這台已經設定了卡機，不能當分店主機。分店主機只負責轉送，請用一台沒有設定卡機的電腦"));
  // With both retired the controller check passes and the head-office check is reached.
  ASSERT_TRUE(db_->run("UPDATE configured_devices SET retired_at=9"));
  cloud::CloudState head_office;
  // A saved cloud state with branch links enabled makes this PC a head office. Removing the file
  // below lifts that again.
  head_office.site_id = "s";
  head_office.secret = "k";
  head_office.branch_enabled = true;
  ASSERT_TRUE(cloud::save_cloud_state(path_, head_office));
  EXPECT_EQ(call("POST", "/api/branch-host/pair", text).body,
            web::json_ok_msg(false, "這台開著「分店連線」（是總公司），不能同時當分店主機"));
  std::filesystem::remove(cloud::cloud_state_path(path_));

  // Cleared first, so that the true read after the call was set by the pairing.
  branch_link_wake.store(false);
  const auto ok = call("POST", "/api/branch-host/pair", text);
  EXPECT_EQ(ok.body, web::json_ok_msg(true, "已和總公司配對為「高雄店」，正在連線"));
  EXPECT_TRUE(branch_link_wake.load());
  const auto saved = load_host_state(path_);
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->hq, "http://127.0.0.1:" + std::to_string(hq.port()));
  EXPECT_EQ(saved->branch_id, 4);
  EXPECT_EQ(call("POST", "/api/branch-host/pair", text).body,
            web::json_ok_msg(false, "這台已經是分店主機；要換總公司請先解除配對"));

  EXPECT_EQ(call("POST", "/api/branch-host/unpair").body, web::json_ok_msg(true, "已解除配對，這台不再連到總公司"));
  // exchange() reads the flag and clears it in one step, so the unpairing does not reach into
  // later tests.
  EXPECT_TRUE(branch_link_restart.exchange(false));
  EXPECT_EQ(call("POST", "/api/branch-host/unpair").body, web::json_ok_msg(false, "這台沒有配對"));
  // one() takes the first row, the unpairing that worked; the second attempt is the last row, with
  // an empty target because no record was left to name a head office.
  EXPECT_EQ(one("SELECT target||'|'||outcome FROM auth_audit WHERE action='branch_host_unpair' ORDER BY id"),
            saved->hq + "|ok");
  EXPECT_EQ(test::db_rows(*db_, "SELECT target||'|'||outcome FROM auth_audit WHERE action='branch_host_unpair' "
                                "ORDER BY id").back(),
            "|failed");
  // The audit must name the head office without storing the token.
  EXPECT_EQ(one("SELECT COUNT(*) FROM auth_audit WHERE target LIKE '%" + kToken + "%'"), "0");
}

// A controller that accepts and never answers, until released.
class SilentController {
 public:
  SilentController() {
    std::uint16_t port = 0;
    // Port 0 lets the system choose, and the choice comes back in port. The backlog of 128 leaves
    // room for the 64 connections that arrive together.
    fd_ = tools::listen_on_loopback(0, 128, port);
    address_ = "127.0.0.1:" + std::to_string(port);
    thread_ = std::thread([this] {
      testkit::accept_until(fd_, stopping_, [this](platform::SocketHandle c) {
        // The accept thread adds to held_ while the test's thread may be in release(), so both
        // take the lock.
        std::lock_guard g(m_);
        held_.push_back(c);
      });
    });
  }
  // The thread is joined before the handles are closed, so nothing is added to held_ any more and
  // no lock is needed.
  ~SilentController() {
    stopping_ = true;
    thread_.join();
    for (platform::SocketHandle c : held_) platform::close_socket(c);
    platform::close_socket(fd_);
  }
  // Ends every held connection from this side (the exchanges read the end of the stream).
  void release() {
    std::lock_guard g(m_);
    // Just the sending side is shut, so the peer reads the end of the stream while the handle
    // stays valid for the destructor. That also allows release() to be called repeatedly.
    for (platform::SocketHandle c : held_) platform::shutdown_send(c);
  }
  const std::string& address() const { return address_; }

 private:
  platform::SocketHandle fd_ = platform::kNoSocket;
  std::string address_;
  std::mutex m_;
  std::vector<platform::SocketHandle> held_;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

TEST_F(HostLink, PairsLinksAndRelaysExchangesToTheBranchNetwork) {
  auto made = create_branch(db(), "台中店");
  ASSERT_TRUE(made);
  pair(made->code);
  // A name changed at the head office after pairing reaches the file with the next welcome.
  HostState s = *load_host_state(branch_path_);
  // Puts an outdated name in the record but keeps token and id, so a correct name afterwards can
  // have come from the welcome alone.
  s.branch_name = "舊名";
  ASSERT_TRUE(save_host_state(branch_path_, s));
  start_link();
  ASSERT_TRUE(eventually([&] { return online(made->id); }));
  // The table belongs to the head office's side and the phase to the branch host's; they change on
  // different threads and are awaited one by one.
  EXPECT_TRUE(eventually([] { return branch_host_status().phase == "connected"; }));
  EXPECT_EQ(load_host_state(branch_path_)->branch_name, "台中店");
  EXPECT_EQ(load_host_state(branch_path_)->token, s.token);

  test::SimHarness sim;
  // The prefix sends the call through the branch's link: for id 1 the address reads b1/ followed
  // by the simulator's own. The clock is then read as from a local controller.
  const std::string remote = "b" + std::to_string(made->id) + "/" + sim.address();
  auto clock = controller::read_clock(remote, 1);
  ASSERT_TRUE(clock) << clock.error().message;

  // 64 exchanges with a controller that does not answer are worked on at once; the 65th is refused at once.
  SilentController silent;
  std::vector<std::thread> waiting;
  // Sized beforehand so that each thread writes its own element without a lock. The initial
  // failure makes an exchange that did not run show up in the check below.
  std::vector<Result<controller::RawExchange>> results(64, fail(""));
  const controller::Bytes packet{0x7e, 0x01};
  for (int i = 0; i < 64; ++i)
    waiting.emplace_back([&, i] {
      results[i] = branch_exchange(static_cast<std::uint64_t>(made->id), silent.address(), packet, 20000,
                                   controller::ReplyMode::standard());
    });
  // The extra request may go out just when all 64 are under way; sooner it could still find a
  // place.
  ASSERT_TRUE(eventually([] { return testing::relay_in_flight() == 64; }));
  auto refused = branch_exchange(static_cast<std::uint64_t>(made->id), silent.address(), packet, 20000,
                                 controller::ReplyMode::standard());
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().message.find("分店主機同時處理的請求太多"), std::string::npos) << refused.error().message;
  EXPECT_EQ(controller::link_kind(refused.error()), controller::LinkKind::other);
  // The release is repeated inside the predicate, because a connection accepted after one pass
  // over held_ is reached by a later one.
  ASSERT_TRUE(eventually([&] {
    silent.release();
    return testing::relay_in_flight() == 0;
  }));
  for (auto& t : waiting) t.join();
  for (const auto& r : results) {
    ASSERT_TRUE(r) << r.error().message;
    // A stream ended by the controller is a successful exchange with its own end mark, not an
    // error. It comes well before the 20 s timeout.
    EXPECT_EQ(r->end, controller::ExchangeEnd::eof);
  }

  // Unpairing closes the link with 1000; the head office takes the branch off its table.
  const auto r = branch_host_api(branch_path_, *branch_db_, "POST", "/api/branch-host/unpair", {}, 1);
  EXPECT_EQ(r.status, "200 OK");
  // The unpairing has raised the restart flag, so the link ends without stop_link(). The join also
  // makes outcome_, written by that thread, ready to read.
  link_.join();
  EXPECT_EQ(outcome_.end, LinkEnd::restart);
  EXPECT_TRUE(eventually([&] { return !online(made->id); }));
  EXPECT_EQ(branch_host_status().phase, "off");
  // stop_link() returns early once the thread is joined, so the flag is cleared here in its place.
  branch_link_restart.store(false);
}

// The real clock, except that each reading of the fine monotonic clock is 1234 µs after the one before: the
// round trip from a ping to its pong reads 1.234 ms.
class FineStepClock : public platform::Clock {
 public:
  FineStepClock() { platform::set_clock(this); }
  // The global clock must not keep pointing at this object after its end.
  ~FineStepClock() override { platform::set_clock(nullptr); }
  std::int64_t unix_ms() override { return real_.unix_ms(); }
  std::int64_t unix_us() override { return real_.unix_us(); }
  std::int64_t steady_ms() override { return real_.steady_ms(); }
  // The readings run 1234, 2468, 3702 and so on, so two taken one after the other differ by 1234
  // however much time has passed.
  std::int64_t steady_us() override { return 1234 * ++readings_; }
  void sleep_ms(std::int64_t ms) override { real_.sleep_ms(ms); }

 private:
  // Initialised before the constructor's body installs this object, so it refers to the clock in
  // use until then. Taken later, it would be this object, and the calls passed on would recurse.
  platform::Clock& real_ = platform::clock();
  // Atomic because the link's thread reads the clock as well as the test's.
  std::atomic<std::int64_t> readings_{0};
};

TEST_F(HostLink, HeartbeatsMeasureTheRoundTripAndRefusalsEndTheAttempt) {
  // Pings every 30 ms instead of the default interval bring a measured round trip within the wait.
  testing::set_host_link_timings({.heartbeat_ms = 30});
  auto made = create_branch(db(), "台南店");
  ASSERT_TRUE(made);
  pair(made->code);
  {
    // Must outlive the link's thread, which reads it; that is why the link is stopped before this
    // block ends.
    FineStepClock clock;
    start_link();
    ASSERT_TRUE(eventually([&] { return online(made->id); }));
    EXPECT_TRUE(eventually([] { return branch_host_status().rtt.has_value(); }));
    // Finer than whole milliseconds, and shown with its decimal.
    EXPECT_EQ(branch_host_status().rtt, 1.234);
    const auto shown = branch_host_api(branch_path_, *branch_db_, "GET", "/api/branch-host", {}, 1);
    // The status keeps the full 1.234, and the route rounds it to one decimal.
    EXPECT_NE(shown.body.find(R"("rtt_ms":1.2,)"), std::string::npos) << shown.body;
    stop_link();
  }

  // A token the head office does not know: 401; branch links switched off there: 404.
  HostState stranger = *load_host_state(branch_path_);
  // The right length but unknown to the head office, so the refusal comes from there and not from
  // a check of the record. The call runs on the test's own thread, since a refused attempt returns
  // by itself.
  stranger.token = std::string(64, 'f');
  LinkOutcome o = connect_head_office(stranger, branch_path_);
  EXPECT_EQ(o.end, LinkEnd::refused);
  EXPECT_EQ(o.text, "總公司不接受這台：可能已在總公司解除配對、停用或刪除這家分店。請到總公司確認，必要時重新配對");
  // The endpoint now takes the host's address for a foreign one and answers 404, which the branch
  // host cannot tell from branch links being switched off.
  cloud::publish_remote_host("elsewhere.example");
  o = connect_head_office(*load_host_state(branch_path_), branch_path_);
  EXPECT_EQ(o.end, LinkEnd::refused);
  EXPECT_EQ(o.text, "總公司沒有開啟分店連線（或網址不是總公司）");

  struct Row {
    std::string hq;
    std::string text;
  };
  // The first two fail on the scheme, the third on a name that cannot be resolved, with its odd
  // port kept in the text, and the last on the connection.
  const std::vector<Row> rows{
      {"ftp://hq.example", "總公司網址格式不對"},
      {"hq.example", "總公司網址格式不對"},
      {"https://no-such-host.invalid:x", "找不到總公司（no-such-host.invalid:x），請確認這台可以上網"},
      {"http://127.0.0.1:1", "連不上總公司"},
  };
  for (const Row& r : rows) {
    HostState bad = stranger;
    bad.hq = r.hq;
    o = connect_head_office(bad, branch_path_);
    // These count as retry and not as refused, so the supervisor would wait 1, 2, 4 seconds and so
    // on instead of a minute.
    EXPECT_EQ(o.end, LinkEnd::retry) << r.hq;
    EXPECT_EQ(o.text, r.text) << r.hq;
  }
}

}  // namespace
}  // namespace vorn::branch
