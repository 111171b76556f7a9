// The apply thread inside the service, run in this process against the fake cloud on loopback: a whole install up
// to the updater's start, each refusal with its text and what it leaves, the reuse of a staged file, the
// Authorization rule of the download, and the route's refusals.
#include <gtest/gtest.h>

#include "../auth/auth_server.h"
#include "cloud/cloud_client.h"
#include "cloud/cloud_state.h"
#include "cloud/manifest.h"
#include "cloud/update_check.h"
#include "cloud/update_install.h"
#include "controller/maintenance.h"
#include "core/database.h"
#include "core/settings.h"
#include "fake_cloud/fake_cloud.h"
#include "platform/environment.h"
#include "platform/process.h"
#include "platform/service_mode.h"
#include "support/db_fixture.h"
#include "support/temp_dir.h"
#include "update_world.h"

namespace vorn::cloud {
namespace {

namespace fs = std::filesystem;
using update_test::dev_signature;
using update_test::manifest_text;

// A program that answers "version" as the offered release does (unless VORN_FAKE_RELEASE says otherwise).
const std::string& good_program() { return update_test::program_bytes("vorn_fake_release"); }

// Runs whole installs on the test's own thread. SetUp links a fresh database to the fake cloud and
// stores an offer for a good program; each test then changes the offer, the database or the stubs
// in `system`, calls install() and compares the text it returns, the run rows and what `started`
// recorded.
struct InstallFixture : ::testing::Test {
  fake_cloud::FakeCloud fake;
  test::TempDir dir;
  std::string db_path = dir.file("vorn.db");
  // Built from db_path, which is itself built from dir, so these members must keep their order of
  // declaration.
  fs::path folder = update_dir(db_path);
  fake_cloud::Site site;
  struct Started {
    fs::path program;
    std::vector<std::string> args;
    // What the updater would find the moment it starts.
    std::string phase;
    int progress = 0;
    bool maintenance = false;
    std::string run_state;
  };
  // One entry per call of the start_updater stub in SetUp. An empty list therefore shows that an
  // install stopped before it reached the updater.
  std::vector<Started> started;
  InstallSystem system;

  void SetUp() override {
    // The variable belongs to the whole process, so TearDown unsets it again, along with the fake
    // release's behaviour that single tests set.
    platform::set_environment_variable("VORN_ACCESS_CLOUD_URL", fake.base());
    ASSERT_TRUE(core::open_database(db_path));
    site = fake.add_site("owner@example.com");
    CloudState state;
    state.site_id = site.site_id;
    state.secret = site.secret;
    state.status = "active";
    ASSERT_TRUE(save_cloud_state(db_path, state));
    // A fixed address is enough because no updater really runs to use it; the first test looks for
    // it again among the updater's arguments.
    system.listener_address = [] { return std::optional<std::string>("127.0.0.1:7010"); };
    // Starts no process. It takes a snapshot of phase, progress, maintenance flag and newest run
    // row at the moment of the hand-over, since install() finds phase and progress cleared
    // afterwards. The initializer follows the field order of Started.
    system.start_updater = [this](const fs::path& program, const std::vector<std::string>& args) -> Result<int> {
      auto db = core::open_database(db_path).value();
      started.push_back({program, args, update_phase().value_or(""), update_progress.load(), controller::maintenance_active(),
                         test::db_one(db, "SELECT state FROM update_runs ORDER BY id DESC LIMIT 1")});
      return 42;
    };
    // Checks that the handle from start_updater arrives here, then returns at once. To the install
    // this looks like an updater that ended without replacing the program, so even a complete run
    // in these tests ends with "更新程式提前結束，未更換版本".
    system.wait_updater = [](int handle) { EXPECT_EQ(handle, 42); };
    offer(good_program());
  }
  void TearDown() override {
    platform::unset_environment_variable("VORN_ACCESS_CLOUD_URL");
    platform::unset_environment_variable("VORN_FAKE_RELEASE");
  }

  // Offers the bytes at the path on the fake cloud (stored as the check stores a verified offer).
  std::string offer(const std::string& bytes, const std::string& url_path = "/files/next.exe", int rollout = 100,
                    std::optional<std::string> url = std::nullopt) {
    fake.set_file(url_path, std::make_shared<const std::string>(bytes));
    // The manifest is made from the bytes, while the address in it may differ from where the fake
    // cloud serves them; the credentials test uses that. The signature covers exactly this text,
    // so both settings are written together.
    const std::string text = manifest_text(bytes, url.value_or(fake.base() + url_path), VORN_NEXT_VERSION, rollout);
    auto db = core::open_database(db_path).value();
    EXPECT_TRUE(core::set_setting(db, "update_manifest", text));
    EXPECT_TRUE(core::set_setting(db, "update_signature", dev_signature(text)));
    return text;
  }
  // One install on this thread, as the apply thread runs it; its text is the stored last error.
  std::string install(std::string_view trigger = "manual") {
    // run_update_apply expects the running flag to be taken by its caller and gives it back
    // itself. The checks after the call hold for successes and refusals alike: flag free, no
    // phase, progress 0.
    controller::exchange_update_running(true);
    run_update_apply(db_path, trigger, system);
    EXPECT_FALSE(controller::update_running());
    EXPECT_FALSE(update_phase());
    EXPECT_EQ(update_progress.load(), 0);
    auto db = core::open_database(db_path).value();
    return core::get_setting(db, "update_last_error").value().value_or("<none>");
  }
  std::vector<std::string> runs() {
    auto db = core::open_database(db_path).value();
    // Columns are joined with "|", so a run with an empty detail ends in a bare "|".
    return test::db_rows(db, "SELECT from_version,to_version,trigger,state,detail FROM update_runs ORDER BY id");
  }
  void exec(const std::string& sql) {
    auto db = core::open_database(db_path).value();
    ASSERT_TRUE(db.exec(sql));
  }
};

TEST_F(InstallFixture, AnInstallStagesEverythingRecordsTheRunAndStartsTheUpdaterWithItsFiveArguments) {
  const std::string text = offer(good_program());
  // The expected ending of a complete install here, because the stubbed updater returns at once.
  EXPECT_EQ(install(), "更新程式提前結束，未更換版本");
  ASSERT_EQ(started.size(), 1u);
  const Started& s = started[0];
  EXPECT_EQ(s.program, folder / "helper.exe");
  const fs::path self = platform::own_program_path().value();
  EXPECT_EQ(s.args, (std::vector<std::string>{"update-apply", db_path, "127.0.0.1:7010", "1", self.string()}));
  EXPECT_EQ(s.phase, "正在安裝，服務即將重新啟動");
  EXPECT_EQ(s.progress, 95);
  EXPECT_TRUE(s.maintenance);
  // The run row must exist before the updater starts, as the stub reads it from the database at
  // that moment.
  EXPECT_EQ(s.run_state, "applying");
  EXPECT_FALSE(controller::maintenance_active());  // the failure ending gave the flag back

  EXPECT_EQ(test::read_bytes(folder / "staged.exe"), good_program());
  EXPECT_EQ(test::read_bytes(folder / "staged.manifest"), text);
  EXPECT_EQ(test::read_bytes(folder / "staged.sig"), dev_signature(text));
  // The helper is a copy of the running program, here the test executable, and not of the offered
  // release; the sizes are compared, not the bytes.
  EXPECT_EQ(fs::file_size(folder / "helper.exe"), fs::file_size(self));
  EXPECT_FALSE(fs::exists(folder / "staged.part"));
  // An updater that ends early leaves the row at "applying" with no detail; the error text goes to
  // the stored last error alone.
  EXPECT_EQ(runs(), (std::vector<std::string>{std::string("0.2.157|") + VORN_NEXT_VERSION + "|manual|applying|"}));

  // The download went to the cloud's own address with the site's credentials.
  auto asked = fake.requests_to("/files/next.exe");
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].header("Authorization"), "Bearer " + site.site_id + "." + site.secret);

  // A staged file that still matches the offer is used again without a download.
  EXPECT_EQ(install(), "更新程式提前結束，未更換版本");
  // The count is still the one request from the first install, while `started` has grown to two:
  // the second run went all the way without fetching the file.
  EXPECT_EQ(fake.requests_to("/files/next.exe").size(), 1u);
  EXPECT_EQ(started.size(), 2u);
}

TEST_F(InstallFixture, EveryRefusalHasItsTextAndLeavesNoRunRow) {
  struct Case {
    const char* name;
    std::function<void(InstallFixture&)> arrange;
    const char* text;
    const char* trigger = "manual";
  };
  // The offered program answers its self-test as the behaviour says (see fake_release.cpp).
  auto release_that = [](const char* behaviour) {
    // The lambda keeps the pointer, not a copy of the text, which works because the callers pass
    // string literals.
    return [behaviour](InstallFixture&) { platform::set_environment_variable("VORN_FAKE_RELEASE", behaviour); };
  };
  const std::vector<Case> cases = {
      {"no offer", [](InstallFixture& f) { f.exec("DELETE FROM app_settings WHERE key='update_manifest'"); },
       "還沒有可安裝的版本"},
      {"the offer is the blocked version",
       [](InstallFixture& f) {
         f.exec(std::string("INSERT OR REPLACE INTO app_settings(key,value) VALUES('update_blocked_version','") +
                VORN_NEXT_VERSION + "')");
       },
       "這個版本不符合安裝條件"},
      {"the rollout leaves this site out of an automatic install",
       [](InstallFixture& f) { f.offer(good_program(), "/files/next.exe", 0); }, "這個版本不符合安裝條件", "auto"},
      {"the new program names another version", release_that("says:0.2.157"), "新版自我檢查失敗（回報 0.2.157）"},
      {"the new program ends with 1", release_that("fails"), "新版自我檢查失敗（回報 " VORN_NEXT_VERSION "）"},
      {"the new program prints no UTF-8", release_that("garbled"), "新版自我檢查失敗（回報 ）"},
      {"the new program hangs",
       [](InstallFixture& f) {
         platform::set_environment_variable("VORN_FAKE_RELEASE", "hangs");
         // The hanging program sleeps for 30 seconds; three polls instead of 150 let the self-test
         // give up without the test waiting that long.
         f.system.self_test_polls = 3;
       },
       "新版自我檢查逾時"},
      {"a person is being written to a controller",
       [](InstallFixture& f) {
         // A row in state "running" stands for a write in progress; no controller is needed.
         f.exec("INSERT INTO apply_items(job_id,user_no,device_key,fingerprint,state) VALUES(1,1,'d','f','running')");
       },
       "有人員資料正在寫入卡機，稍後再試"},
  };
  // Each round first undoes what earlier cases arranged. The folder goes so that no staged file is
  // reused, the offer is stored anew because cases delete it or set its rollout to 0, and the poll
  // count returns to 150 after the hanging case.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(folder);
    platform::unset_environment_variable("VORN_FAKE_RELEASE");
    offer(good_program());
    exec("DELETE FROM app_settings WHERE key='update_blocked_version'; DELETE FROM apply_items");
    system.self_test_polls = 150;
    // Must come after the reset above, which would otherwise wipe out the arranged state.
    c.arrange(*this);
    EXPECT_EQ(install(c.trigger), c.text);
    // Neither the run rows nor `started` are cleared between rounds, so these two checks also
    // cover the cases before.
    EXPECT_TRUE(runs().empty());
    EXPECT_TRUE(started.empty());
    EXPECT_FALSE(controller::maintenance_active());
    EXPECT_FALSE(fs::exists(folder / "helper.exe"));
  }
  // The same excluded offer installs from the route's manual trigger.
  exec("DELETE FROM apply_items");
  // With a rollout of 0 the automatic trigger was refused above; the manual one ignores the share
  // and goes through.
  offer(good_program(), "/files/next.exe", 0);
  EXPECT_EQ(install("manual"), "更新程式提前結束，未更換版本");
  EXPECT_EQ(started.size(), 1u);
}

TEST_F(InstallFixture, AFlagHeldByARestoreIsBusyWorkAndStaysTaken) {
  // The test plays the restore by taking the flag itself. The install may give back a flag it
  // took, as the first test shows, but not one held by other work.
  ASSERT_TRUE(controller::try_begin_maintenance());
  EXPECT_EQ(install(), "目前有維護作業進行中，稍後再試");
  EXPECT_TRUE(controller::maintenance_active());
  EXPECT_TRUE(runs().empty());
  controller::end_maintenance();
}

TEST_F(InstallFixture, WithoutAListenerOrAStartableUpdaterTheRunRowTellsWhereItStopped) {
  system.listener_address = [] { return std::optional<std::string>(); };
  EXPECT_EQ(install(), "尚未取得管理頁位址，稍後再試");
  // The missing address is noticed after the row was written, so the row stays at "applying".
  EXPECT_EQ(runs(), (std::vector<std::string>{std::string("0.2.157|") + VORN_NEXT_VERSION + "|manual|applying|"}));

  system.listener_address = [] { return std::optional<std::string>("127.0.0.1:7010"); };
  system.start_updater = [](const fs::path&, const std::vector<std::string>&) -> Result<int> {
    // The message of this failure is expected twice, behind the same prefix: as the stored last
    // error and as the detail of the run row, which here becomes "failed".
    return fail("No such file or directory (os error 2)");
  };
  EXPECT_EQ(install("auto"), "無法啟動更新程式：No such file or directory (os error 2)");
  EXPECT_EQ(runs().back(), std::string("0.2.157|") + VORN_NEXT_VERSION +
                               "|auto|failed|無法啟動更新程式：No such file or directory (os error 2)");
}

TEST_F(InstallFixture, OnlyTheCloudsOwnAddressGetsTheSiteCredentials) {
  const std::string bearer = "Bearer " + site.site_id + "." + site.secret;
  struct Case {
    std::string url;
    bool sent;
  };
  // The addresses that must get nothing are near misses. If the base ended in port 5000, adding
  // "0" would give port 50000, which still begins with the base text. The others are the base
  // without a path, the same machine under the name localhost, and the base inside another host's
  // path.
  for (const Case& c : {Case{fake.base() + "/files/next.exe", true}, Case{fake.base() + "0/files/next.exe", false},
                        Case{fake.base(), false},
                        Case{"http://localhost:" + std::to_string(fake.port()) + "/files/next.exe", false},
                        Case{"https://files.example/" + fake.base(), false}}) {
    auto header = update_download_authorization(db_path, c.url);
    EXPECT_EQ(header, c.sent ? std::optional<std::string>(bearer) : std::nullopt) << c.url;
  }
  // A file on another address is fetched without the header.
  offer(good_program(), "/files/next.exe", 100, "http://localhost:" + std::to_string(fake.port()) + "/files/next.exe");
  EXPECT_EQ(install(), "更新程式提前結束，未更換版本");
  auto asked = fake.requests_to("/files/next.exe");
  // One logged request proves that the download took place, so the empty header below means it was
  // sent without credentials.
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].header("Authorization"), "");
  // Without a cloud link nothing is sent.
  fs::remove(cloud_state_path(db_path));
  EXPECT_FALSE(update_download_authorization(db_path, fake.base() + "/files/next.exe"));
}

// This program trusts the development key, so a check against the fake cloud on loopback asks a local
// development source: with nothing published there the check says the source is waiting, not that no release
// exists; with a release it is offered as anywhere.
TEST(UpdateCheckRoute, ADevelopmentSourceWithNothingPublishedSaysItIsWaiting) {
  fake_cloud::FakeCloud fake;
  platform::set_environment_variable("VORN_ACCESS_CLOUD_URL", fake.base());
  auth::test::AuthServer server;
  auto db = server.db();
  auto admin = auth::test::make_caller(db, "admin", "system");
  const fake_cloud::Site site = fake.add_site("owner@example.com");
  CloudState state;
  state.site_id = site.site_id;
  state.secret = site.secret;
  state.status = "active";
  // The link is saved beside the server's own database, since that is the one the route reads.
  ASSERT_TRUE(save_cloud_state(server.db_path(), state));

  auto waiting = server.post("/api/update/check", "", admin.headers(true));
  EXPECT_EQ(waiting.status, "200 OK");
  EXPECT_EQ(waiting.body, R"({"ok":true,"msg":"本機開發更新來源目前待命，發佈時會自動啟動。"})");
  // Waiting is no failure: the stored error is an empty text.
  EXPECT_EQ(core::get_setting(db, "update_last_error").value(), "");

  // No file is put at this address; the check answers from the manifest and its signature alone.
  const std::string text = manifest_text("x", fake.base() + "/files/next.exe");
  fake.set_update_offer(std::make_pair(text, dev_signature(text)));
  auto offered = server.post("/api/update/check", "", admin.headers(true));
  EXPECT_EQ(offered.status, "200 OK");
  EXPECT_TRUE(auth::test::json_of(offered)["msg"].get<std::string>().starts_with("已取得版本資訊：最新版本 ")) << offered.body;
  platform::unset_environment_variable("VORN_ACCESS_CLOUD_URL");
}

TEST(UpdateInstallRoute, OutsideTheServiceNothingStartsAndASecondInstallIsRefused) {
  auth::test::AuthServer server;
  auto db = server.db();
  auto admin = auth::test::make_caller(db, "admin", "system");
  auto r = server.post("/api/update/install", "", admin.headers(true));
  EXPECT_EQ(r.status, "200 OK");  // every refusal is told by ok false
  EXPECT_EQ(auth::test::json_of(r)["ok"], false);
  EXPECT_EQ(auth::test::json_of(r)["msg"], "只有以 Windows 服務執行時才能自動更新");
  EXPECT_FALSE(controller::update_running());
  auto clerk = auth::test::make_caller(db, "clerk", "people");
  EXPECT_EQ(server.post("/api/update/install", "", clerk.headers(true)).status, "403 Forbidden");

  // Gets the next request past the service refusal seen above, so that it meets the running flag.
  // Both flags are process-wide and are reset at the end.
  platform::set_running_as_service(true);
  // The exchange returns the former value, so this line takes the flag and proves it was free in
  // one step.
  ASSERT_FALSE(controller::exchange_update_running(true));  // an install in hand
  auto second = server.post("/api/update/install", "", admin.headers(true));
  EXPECT_EQ(second.status, "200 OK");
  EXPECT_EQ(auth::test::json_of(second)["msg"], "更新已在進行中");
  // The refused request must leave the flag with the install that holds it.
  EXPECT_TRUE(controller::update_running());
  controller::exchange_update_running(false);
  platform::set_running_as_service(false);
}

}  // namespace
}  // namespace vorn::cloud
