#pragma once
// The update's kill suite, shared by the run under the stand-in service manager and the one under the Windows
// Service Control Manager: the updater is started as the install starts it, ended at one of its crash points as a
// power cut would end it, and run again. The program file is always one whole program, the database the live one
// or the kept copy, and the run row ends in one of its states. A site gives the installed program and its kept
// copy, runs the updater, reads the database and probes the service.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "core/database.h"
#include "cloud/update_install.h"
#include "core/settings.h"
#include "platform/files.h"
#include "support/db_fixture.h"
#include "support/run_program.h"
#include "update_world.h"

namespace vorn::update_test {

struct KillCase {
  const char* crash_point;
  const char* release;             // the staged program
  const char* program_after_kill;  // what the program file holds after the kill
  const char* state_after_rerun;
};

inline void PrintTo(const KillCase& c, std::ostream* os) { *os << c.crash_point; }

inline const auto kKillCases =
    ::testing::Values(KillCase{"update_apply.database_copied", "vorn_access_next", "vorn_access_updtest", "success"},
                      KillCase{"update_apply.program_swapped", "vorn_access_bad", "vorn_access_bad", "rolled_back"},
                      KillCase{"restore_file.copied", "vorn_access_bad", "vorn_access_updtest", "rolled_back"});

inline std::string kill_case_name(const ::testing::TestParamInfo<KillCase>& info) {
  std::string name = info.param.crash_point;
  for (char& ch : name) {
    if (ch == '.') ch = '_';
  }
  return name;
}

inline std::string run_state(const std::string& db_path, std::int64_t run) {
  auto db = core::open_database_plain(db_path).value();
  return test::db_one(db, "SELECT state FROM update_runs WHERE id=" + std::to_string(run));
}

// A run row of an update under way, as the install leaves it for the updater.
inline std::int64_t insert_applying_run(const std::string& db_path) {
  auto db = core::open_database_plain(db_path).value();
  EXPECT_TRUE(db.run("INSERT INTO update_runs(from_version,to_version,trigger,started_at) VALUES('0.2.157',?1,'manual',?2)",
                     std::string(VORN_NEXT_VERSION), static_cast<std::int64_t>(core::unix_now())));
  return db.last_insert_rowid();
}

// Runs the updater as the install starts it, from helper.exe, with an optional crash point.
inline test::ProgramRun run_updater(const std::string& db_path, std::uint16_t port, const fs::path& program,
                                    std::int64_t run_id, const std::string& crash_point = "") {
  const fs::path helper = cloud::update_dir(db_path) / "helper.exe";
  install_program("vorn_access_updtest", helper);
  std::vector<std::string> env;
  if (!crash_point.empty()) env.push_back("VORN_CRASH_POINT=" + crash_point);
  return test::run_program(platform::path_utf8(helper),
                           {"update-apply", db_path, "127.0.0.1:" + std::to_string(port), std::to_string(run_id),
                            platform::path_utf8(program)},
                           "", "", env);
}

inline std::string integrity(const std::string& db_path) {
  auto db = core::open_database_plain(db_path).value();
  return test::db_one(db, "PRAGMA integrity_check");
}

// The case against a site whose service runs the installed update-test program on its port.
template <typename Site>
void kill_and_run_again(Site& site, const KillCase& c) {
  {
    auto db = core::open_database(site.db_path).value();
    ASSERT_TRUE(core::set_setting(db, "marker", "live"));
  }
  stage_update(cloud::update_dir(site.db_path), program_bytes(c.release));
  const std::int64_t run = insert_applying_run(site.db_path);

  auto killed = run_updater(site.db_path, site.port, site.program, run, c.crash_point);
  EXPECT_EQ(killed.exit_code, test::kCrashPointExit) << killed.err;
  EXPECT_TRUE(holds_program(site.program, c.program_after_kill));
  EXPECT_FALSE(fs::exists(site.program.parent_path() / "vorn-access.new"));
  EXPECT_EQ(integrity(site.db_path), "ok");
  EXPECT_EQ(site.setting("marker"), "live");
  EXPECT_EQ(run_state(site.db_path, run), "applying");

  auto again = run_updater(site.db_path, site.port, site.program, run);
  EXPECT_EQ(again.exit_code, 0) << again.err;
  EXPECT_EQ(run_state(site.db_path, run), c.state_after_rerun);
  const bool success = std::string(c.state_after_rerun) == "success";
  EXPECT_TRUE(holds_program(site.program, success ? c.release : "vorn_access_updtest"));
  EXPECT_TRUE(holds_program(site.prev, "vorn_access_updtest"));
  EXPECT_EQ(integrity(site.db_path), "ok");
  EXPECT_EQ(site.setting("marker"), "live");
  ASSERT_TRUE(site.wait_healthy());
  EXPECT_EQ(site.health_version(), success ? VORN_NEXT_VERSION : "0.2.157");
}

}  // namespace vorn::update_test
