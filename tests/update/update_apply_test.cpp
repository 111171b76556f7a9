// update-apply as a state table: a real database and real files in a temp folder, the service and the health
// probe replaced by scripted answers, the probe pauses on a manual clock. Each row names what fails and checks
// the run row, the files left, the settings and how often the service and the probe were asked.
#include <gtest/gtest.h>

#include <deque>

#include "app/update_apply.h"
#include "cloud/update_install.h"
#include "core/database.h"
#include "core/settings.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "support/db_fixture.h"
#include "support/run_program.h"
#include "support/temp_dir.h"
#include "update_world.h"

namespace vorn::app {
namespace {

namespace fs = std::filesystem;
using update_test::stage_update;
using update_test::write_file;

const std::string kOld = "old program\n";
// 5000 filler bytes and 12 of text make 5012, against the 12 bytes of the old program.
const std::string kNew = std::string(5000, 'n') + "new program\n";

// Left as it is, the script describes a service that stops and starts at once and a new version
// that is never healthy, which leads to a roll-back.
struct Script {
  std::deque<bool> probes;         // answers in turn; false when used up
  // Must hold at least one answer, as the index is capped at size minus one. {false} fails each
  // call.
  std::vector<bool> stops{true};   // answers in turn; the last repeats
  std::vector<bool> starts{true};  // the same
  // Stands in for what the started program does. In a roll-back, start 1 is the new version and
  // start 2 comes after the attempt to restore the old one.
  std::function<void(int start)> on_start;  // called with the start's number (1-based) before it answers
  int stop_calls = 0, start_calls = 0, probe_calls = 0;
};

// The members build on one another in this order: the temp folder gives db_path, and db_path gives
// the update folder.
struct ApplyFixture : ::testing::Test {
  test::TempDir dir;
  std::string db_path = dir.file("data/vorn.db");
  fs::path program = dir.path() / "install" / "vorn-access.exe";
  fs::path folder = cloud::update_dir(db_path);
  platform::ManualClock clock;
  Script script;
  std::int64_t run_id = 0;

  // Leaves the state the updater expects: a database with an open run row, the old program in
  // place and the new one staged with its manifest and signature. The marker tells later whether
  // the database was put back.
  void SetUp() override {
    fs::create_directories(dir.path() / "data");
    auto db = core::open_database(db_path).value();
    ASSERT_TRUE(core::set_setting(db, "marker", "before"));
    ASSERT_TRUE(db.run("INSERT INTO update_runs(from_version,to_version,trigger,started_at) VALUES('0.2.157',?1,'manual',1)",
                       std::string(VORN_NEXT_VERSION)));
    run_id = db.last_insert_rowid();
    write_file(program, kOld, true);
    stage_update(folder, kNew);
    platform::set_clock(&clock);
  }
  // The clock is installed by address, so it must be taken out before the fixture is destroyed.
  // Tests that run several cases also call this by hand to prepare the next one, then install the
  // clock again. It resets neither the database nor the files.
  void TearDown() override { platform::set_clock(nullptr); }

  UpdaterSystem system() {
    UpdaterSystem s;
    // call counts from 1. With {false}, call 2 gives min(1, 0) = 0, so the single answer is used
    // again.
    auto pick = [](const std::vector<bool>& answers, int call) {
      return answers[std::min<std::size_t>(call - 1, answers.size() - 1)];
    };
    s.stop_service = [this, pick]() -> Result<void> {
      ++script.stop_calls;
      if (pick(script.stops, script.stop_calls)) return {};
      return fail("服務沒有在 30 秒內停止");
    };
    s.start_service = [this, pick]() -> Result<void> {
      ++script.start_calls;
      // Runs before the answer is picked, so what the program did stands even when the start is
      // then reported as failed.
      if (script.on_start) script.on_start(script.start_calls);
      if (pick(script.starts, script.start_calls)) return {};
      return fail("服務沒有在 30 秒內啟動");
    };
    // Each probe must ask for the new version, so a probe of the restored old one would fail the
    // test here.
    s.probe_health = [this](std::string_view address, std::string_view version) {
      ++script.probe_calls;
      EXPECT_EQ(address, "127.0.0.1:7010");
      EXPECT_EQ(version, VORN_NEXT_VERSION);
      if (script.probes.empty()) return false;
      bool answer = script.probes.front();
      script.probes.pop_front();
      return answer;
    };
    return s;
  }
  UpdateOutcome apply() { return apply_staged_update({db_path, "127.0.0.1:7010", run_id, program}, system()); }
  // The last character is 1 once finished_at is set, so "success ... 1" also proves that the run
  // was closed.
  std::string row() {
    auto db = core::open_database(db_path).value();
    return test::db_one(db, "SELECT state||' '||detail||' '||(finished_at IS NOT NULL) FROM update_runs WHERE id=" +
                                std::to_string(run_id));
  }
  std::optional<std::string> setting(const std::string& key) {
    auto db = core::open_database(db_path).value();
    return core::get_setting(db, key).value();
  }
  // Opens a connection of its own, as the running service would. A failed ASSERT here leaves this
  // function only, not the calling test.
  void set_marker(const std::string& value) {
    auto db = core::open_database(db_path).value();
    ASSERT_TRUE(core::set_setting(db, "marker", value));
  }
  // Directory order is unspecified, hence the sort. The names carry seconds of ten digits, so text
  // order is time order and the last copy is the newest.
  std::vector<std::string> before_copies() {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) {
      const std::string n = e.path().filename().string();
      if (n.starts_with("before-")) names.push_back(n);
    }
    std::sort(names.begin(), names.end());
    return names;
  }
};

TEST_F(ApplyFixture, ThreeHealthyProbesInARowProveTheNewVersionAndOnlyTheThreeNewestCopiesStay) {
  for (const char* old : {"before-1767000001-0.2.150.sqlite", "before-1767000002-0.2.151.sqlite",
                          "before-1767000003-0.2.152.sqlite", "before-1767000004-0.2.153.sqlite",
                          "before-1767000005-0.2.154.sqlite"})
    write_file(folder / old, "x");
  // Has the prefix but not the form of a copy, so it must neither be deleted nor take one of the
  // three places.
  write_file(folder / "before-notes.txt", "kept: not a copy");
  // Two healthy, one failure, then three healthy: the counter starts again.
  script.probes = {true, true, false, true, true, true};
  // The probation mark has to be in the database before the new version starts, and is gone again
  // after success.
  script.on_start = [this](int) { EXPECT_TRUE(setting("update_probation_until").has_value()); };
  const UpdateOutcome out = apply();
  EXPECT_EQ(out, (UpdateOutcome{"success", std::string("已更新到 ") + VORN_NEXT_VERSION}));
  EXPECT_EQ(row(), std::string("success 已更新到 ") + VORN_NEXT_VERSION + " 1");
  // The healthy streak runs 1, 2, 0, 1, 2, 3, so the sixth probe decides. Five pauses of 3 s lie
  // before it, which gives the 15 s taken off the copy's name below.
  EXPECT_EQ(script.probe_calls, 6);
  EXPECT_EQ(script.stop_calls, 1);
  EXPECT_EQ(script.start_calls, 1);
  EXPECT_EQ(test::read_bytes(program), kNew);
  fs::path prev = program;
  // replace_extension changes prev itself, so vorn-access.exe becomes vorn-access.prev.
  EXPECT_EQ(test::read_bytes(prev.replace_extension("prev")), kOld);
  EXPECT_FALSE(fs::exists(folder / "staged.exe"));
  EXPECT_FALSE(fs::exists(program.parent_path() / "vorn-access.new"));
  EXPECT_FALSE(setting("update_probation_until"));
  // The copy of this update was made before the probes' 15 s of pauses.
  const std::vector<std::string> kept = {
      "before-1767000004-0.2.153.sqlite", "before-1767000005-0.2.154.sqlite",
      "before-" + std::to_string(clock.unix_ms() / 1000 - 15) + "-" + VORN_NEXT_VERSION + ".sqlite", "before-notes.txt"};
  EXPECT_EQ(before_copies(), kept);
}

TEST_F(ApplyFixture, FailuresBeforeTheSwapLeaveTheOldProgramAndSayWhy) {
  struct Case {
    const char* name;
    std::function<void(ApplyFixture&)> arrange;
    const char* state;
    const char* detail_start;
    int stops, starts;
  };
  // The first four cases fail the check of the staged files, before the service is touched, hence
  // 0 stops and 0 starts. The last two fail later and must start the service again. For the copy
  // failure, a folder takes the exact name the copy would get, built from the manual clock's
  // current second.
  const std::vector<Case> cases = {
      {"staged file one byte short",
       [](ApplyFixture& f) { write_file(f.folder / "staged.exe", kNew.substr(1), true); }, "failed",
       "更新檔驗證失敗，未更換：更新檔與簽章內容不符，已拒絕", 0, 0},
      {"signature of another text",
       [](ApplyFixture& f) { write_file(f.folder / "staged.sig", update_test::dev_signature("other")); }, "failed",
       "更新檔驗證失敗，未更換：", 0, 0},
      {"no manifest", [](ApplyFixture& f) { fs::remove(f.folder / "staged.manifest"); }, "failed",
       "更新清單無法驗證：", 0, 0},
      {"manifest without a version",
       [](ApplyFixture& f) { write_file(f.folder / "staged.manifest", "format=1\nproduct=vorn-access\n"); }, "failed",
       "更新清單無法驗證：", 0, 0},
      {"the service does not stop", [](ApplyFixture& f) { f.script.stops = {false}; }, "failed",
       "無法停止服務，未更換：服務沒有在 30 秒內停止", 1, 1},
      {"the database cannot be copied",
       [](ApplyFixture& f) { fs::create_directories(f.folder / ("before-" + std::to_string(f.clock.unix_ms() / 1000) +
                                                              "-" + VORN_NEXT_VERSION + ".sqlite")); },
       "failed", "備份目標已存在，拒絕覆寫：", 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one fixture and one run row. The script and the staged files are renewed
    // before arrange, which may then spoil either of them.
    TearDown();
    script = Script();
    stage_update(folder, kNew);
    c.arrange(*this);
    platform::set_clock(&clock);
    const UpdateOutcome out = apply();
    EXPECT_EQ(out.state, c.state);
    EXPECT_TRUE(out.detail.starts_with(c.detail_start)) << out.detail;
    if (std::string(c.name) == "the database cannot be copied") {
      EXPECT_TRUE(out.detail.ends_with("；已啟動原版本"));
    }
    EXPECT_EQ(row(), out.state + " " + out.detail + " 1");
    EXPECT_EQ(script.stop_calls, c.stops);
    EXPECT_EQ(script.start_calls, c.starts);
    EXPECT_EQ(script.probe_calls, 0);
    EXPECT_EQ(test::read_bytes(program), kOld);
    // A failure before the swap says nothing about the new version itself, so it must not be
    // blocked.
    EXPECT_FALSE(setting("update_blocked_version"));
  }
}

TEST_F(ApplyFixture, AStagedFileChangedAfterItsCheckNeverTakesTheProgramsName) {
  // The staged file is swapped for other bytes while the service stops, after the first check.
  UpdaterSystem s = system();
  // Kept as a copy, because s.stop_service is replaced next. Calling it through s inside the new
  // function would recurse without end.
  auto stop = s.stop_service;
  s.stop_service = [&, stop]() {
    // The same 5012 bytes in length, so a size check alone would let it through. Only a second
    // check of the content, after the stop, can refuse it.
    write_file(folder / "staged.exe", std::string(kNew.size(), 'x'), true);
    return stop();
  };
  const UpdateOutcome out = apply_staged_update({db_path, "127.0.0.1:7010", run_id, program}, s);
  EXPECT_EQ(out, (UpdateOutcome{"failed", "更新檔與簽章內容不符，已拒絕；已啟動原版本"}));
  EXPECT_EQ(test::read_bytes(program), kOld);
  EXPECT_FALSE(fs::exists(program.parent_path() / "vorn-access.new"));
  // The service was already stopped when the second check failed, so the old program has to be
  // started again.
  EXPECT_EQ(script.start_calls, 1);
}

TEST_F(ApplyFixture, AVersionThatNeverProvesItselfIsRolledBackWithTheDatabaseAndBlocked) {
  // The new version writes to the database while it runs; the roll-back takes that back.
  script.on_start = [this](int n) {
    // Only start 1 writes. Start 2 is the restored old version, and a write there would hide
    // whether the database came back.
    if (n == 1) set_marker("written by new");
  };
  const UpdateOutcome out = apply();
  const std::string detail = std::string(VORN_NEXT_VERSION) + " 啟動檢查未通過，已還原舊版與資料庫，不會再自動安裝此版";
  EXPECT_EQ(out, (UpdateOutcome{"rolled_back", detail}));
  EXPECT_EQ(row(), "rolled_back " + detail + " 1");
  EXPECT_EQ(script.probe_calls, 30);
  // The figure is the manual clock's starting time. 30 probes with a 3 s pause after each make 90
  // 000 ms.
  EXPECT_EQ(clock.unix_ms() - 1'767'225'600'000, 30 * 3000);
  // One stop before the swap and one before the roll-back; one start for the new version and one
  // for the old.
  EXPECT_EQ(script.stop_calls, 2);
  EXPECT_EQ(script.start_calls, 2);
  EXPECT_EQ(test::read_bytes(program), kOld);
  EXPECT_EQ(setting("marker"), "before");
  // The database was put back from a copy made before the new version ran, so the block must be
  // written after that or it would be lost with the rest.
  EXPECT_EQ(setting("update_blocked_version"), VORN_NEXT_VERSION);
  EXPECT_FALSE(fs::exists(folder / "staged.exe"));
  EXPECT_FALSE(fs::exists(db_path + ".restoring"));
  EXPECT_EQ(before_copies().size(), 1u);
}

TEST_F(ApplyFixture, RollBackOutcomesWhenTheNewVersionCannotStartOrTheOldOneCannotComeBack) {
  {
    SCOPED_TRACE("the new version does not start, nor does the restored one");
    // One false answers both starts: that of the new version and that of the restored one.
    script.starts = {false};
    const UpdateOutcome out = apply();
    EXPECT_EQ(out, (UpdateOutcome{"rollback_failed", "已還原舊版，但服務無法啟動，請人工檢查"}));
    EXPECT_EQ(script.probe_calls, 0);
    EXPECT_EQ(test::read_bytes(program), kOld);
    EXPECT_EQ(setting("update_blocked_version"), VORN_NEXT_VERSION);
  }
  {
    SCOPED_TRACE("the old program's copy is gone when the roll-back needs it");
    TearDown();
    script = Script();
    stage_update(folder, kNew);
    platform::set_clock(&clock);
    // No probe ran in the first part, so the clock has not moved. Without this step the second
    // copy would meet the first one's name and be refused.
    clock.advance_ms(1000);  // a copy of its own name
    fs::path prev = program;
    prev.replace_extension("prev");
    // The swap has made the .prev file by start 1, so this is the moment to take it away.
    script.on_start = [&](int n) {
      if (n == 1) {
        fs::remove(prev);
        set_marker("written by new");
      }
    };
    const UpdateOutcome out = apply();
    EXPECT_EQ(out.state, "rollback_failed");
    EXPECT_TRUE(out.detail.starts_with("還原未完成：無法複製新版：")) << out.detail;
    const auto copies = before_copies();
    ASSERT_FALSE(copies.empty());
    EXPECT_TRUE(out.detail.ends_with("；資料庫備份在 " + (folder / copies.back()).string())) << out.detail;
    EXPECT_EQ(setting("marker"), "written by new");  // the database is not restored without the old program
    EXPECT_EQ(test::read_bytes(program), kNew);
    // The second start comes after the failed roll-back, with the new program still in place, so
    // that the service is not left stopped.
    EXPECT_EQ(script.start_calls, 2);
  }
}

// The old service's process may still hold the database for a moment after it reports stopped: the removal of
// its log and the rename of the restored copy over it wait as the program's swap does, and a log that never goes
// keeps the restored copy out of place (it would be read as the copy's own).
TEST_F(ApplyFixture, TheRollBacksRemovalsAndRenameOverTheDatabaseWaitWhileTheFileIsStillHeld) {
  struct Case {
    const char* name;
    int log_refusals;     // removals of the -wal refused before the holder ends
    int rename_refusals;  // renames over the database refused after that
    const char* state;
    const char* detail_start;
  };
  // 1000 stands for a refusal that outlasts the retries, which end after 20. An empty detail_start
  // matches any text.
  const Case cases[] = {
      {"held for a while", 3, 2, "rolled_back", ""},
      {"the log never goes", 1000, 0, "rollback_failed", "還原未完成：無法還原資料庫：held"},
      {"the rename never goes through", 0, 1000, "rollback_failed", "還原未完成：無法還原資料庫：held"},
  };
  const fs::path database = platform::utf8_path(db_path);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    script = Script();
    stage_update(folder, kNew);
    write_file(program, kOld, true);
    // A case that ends in rollback_failed leaves "written by new" behind, so the marker is set
    // back before the next copy is made.
    set_marker("before");
    platform::set_clock(&clock);
    clock.advance_ms(1000);  // a copy of its own name
    // The new version writes while it runs and is still holding the file when the roll-back begins.
    std::optional<core::Db> held;
    script.on_start = [&](int n) {
      if (n != 1) return;
      set_marker("written by new");
      // SQLite removes the log when the last connection closes. This one stays open beyond the
      // hook, so the roll-back meets a -wal that is still in use.
      held.emplace(core::open_database(db_path).value());
      ASSERT_TRUE(core::set_setting(*held, "held", "1"));
    };
    int log_calls = 0, rename_calls = 0;
    // An empty string lets the removal go ahead; other text becomes its error. With 3 refusals,
    // calls 1 to 3 fail, and call 4 closes the held connection and passes.
    platform::set_remove_fault([&](const fs::path& path) {
      if (path != platform::path_plus(database, "-wal")) return std::string();
      if (log_calls++ < c.log_refusals) return std::string("held");
      held.reset();  // the old process has ended
      return std::string();
    });
    // Only renames onto the database are refused, so the program's own swap is not slowed and adds
    // nothing to the time measured.
    platform::set_rename_fault([&](const fs::path& target) {
      if (target != database) return std::string();
      return ++rename_calls <= c.rename_refusals ? std::string("held") : std::string();
    });
    const std::int64_t before = clock.steady_ms();
    const UpdateOutcome out = apply();
    // Both hooks refer to locals of this loop pass, so they must be gone before it ends. The held
    // connection is closed before the database is read again.
    platform::set_remove_fault(nullptr);
    platform::set_rename_fault(nullptr);
    held.reset();
    EXPECT_EQ(out.state, c.state) << out.detail;
    EXPECT_TRUE(out.detail.starts_with(c.detail_start)) << out.detail;
    const int refusals = std::min(c.log_refusals, 20) + std::min(c.rename_refusals, 20);
    // 90 s of probing plus 500 ms for each refusal: 3 + 2 gives 92 500 ms, and a case stuck at 20
    // gives 100 000 ms.
    EXPECT_EQ(clock.steady_ms() - before, 30 * 3000 + refusals * 500) << log_calls << " " << rename_calls;
    EXPECT_EQ(test::read_bytes(program), kOld);
    // The old program is back in each case, but the database only if its log could be removed and
    // the rename went through.
    EXPECT_EQ(setting("marker"), std::string(c.state) == "rolled_back" ? "before" : "written by new");
  }
}

TEST_F(ApplyFixture, ARunAgainAfterOneThatEndedPastTheSwapKeepsTheOldProgramsCopy) {
  fs::path prev = program;
  prev.replace_extension("prev");
  // What a run killed right after the swap leaves: the old program kept, the new one in place, staged.exe still there.
  write_file(prev, kOld, true);
  // The program now equals the staged file. Were it copied to .prev once more, the only old
  // program would be lost and the roll-back would restore the new one.
  write_file(program, kNew, true);
  const UpdateOutcome out = apply();
  EXPECT_EQ(out.state, "rolled_back");
  EXPECT_EQ(test::read_bytes(program), kOld);
  EXPECT_EQ(test::read_bytes(prev), kOld);
}

TEST(UpdateApplyCommand, ARunIdThatIsNoNumberEndsBeforeAnythingIsReadOrChanged) {
  test::TempDir dir;
  auto run = test::run_program("vorn_access", {"update-apply", dir.file("t.db"), "127.0.0.1:7010", "abc",
                                               dir.file("vorn-access.exe")});
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(run.err, "錯誤: invalid digit found in string\n");
  // An empty folder shows that not even the database file was created at the path given.
  EXPECT_TRUE(fs::is_empty(dir.path()));
  // Too few arguments: the usage.
  EXPECT_EQ(test::run_program("vorn_access", {"update-apply", "a", "b", "1"}).exit_code, 1);
}

TEST(UpdaterHelpers, ReplaceFileRetriesWhileTheTargetIsHeldAndLeavesNoStagingFileWhenItGivesUp) {
  test::TempDir dir;
  platform::ManualClock clock;
  platform::set_clock(&clock);
  const fs::path source = dir.path() / "staged.exe";
  const fs::path target = dir.path() / "vorn-access.exe";
  write_file(source, "new", true);
  write_file(target, "old", true);
  // Five renames are refused and the sixth goes through, so the manual clock moves by 5 * 500 =
  // 2500 ms without real waiting.
  int refusals = 5;
  platform::set_rename_fault([&](const fs::path&) { return refusals-- > 0 ? std::string("Text file busy") : std::string(); });
  ASSERT_TRUE(updater::replace_file(source, target));
  EXPECT_EQ(test::read_bytes(target), "new");
  EXPECT_EQ(clock.steady_ms() - 1'000'000, 5 * 500);

  write_file(source, "newer", true);
  platform::set_rename_fault([](const fs::path&) { return std::string("Text file busy"); });
  auto refused = updater::replace_file(source, target);
  // The hook and the clock are taken out before the next ASSERT, which would leave the test on
  // failure with the clock still pointing at a local.
  platform::set_rename_fault(nullptr);
  platform::set_clock(nullptr);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "無法更換執行檔：Text file busy");
  EXPECT_EQ(test::read_bytes(target), "new");
  EXPECT_FALSE(fs::exists(dir.path() / "vorn-access.new"));
  // No extension: ".new" is appended.
  write_file(dir.path() / "plain", "p");
  // The source is still there after the earlier successful call, so replace_file works from a copy
  // of it and does not move it.
  ASSERT_TRUE(updater::replace_file(source, dir.path() / "plain"));
  EXPECT_EQ(test::read_bytes(dir.path() / "plain"), "newer");
}

}  // namespace
}  // namespace vorn::app
