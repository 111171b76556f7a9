// uninstall-check, update-block, installer-probation, reset-admin and build-info as the installer and an
// administrator meet them: the built program, its output, its exit code and what it wrote.
#include <gtest/gtest.h>

#include <filesystem>

#include "core/database.h"
#include "core/settings.h"
#include "platform/files.h"
#include "platform/process.h"
#include "support/file_bytes.h"
#include "support/run_program.h"
#include "support/temp_dir.h"
#include "sqlite3_program.h"

namespace vorn::app {
namespace {

using test::run_program;

// The folder is also the program's working directory, so a bare name such as "t.db" in an argument
// list and a path built from dir mean the same file. dir is declared before db_path because
// db_path's initializer reads it.
struct Fixture {
  test::TempDir dir;
  std::string db_path = dir.file("t.db");
  // Opening the database once here gives the program an existing t.db with its tables, since the
  // commands under test refuse to create one. EXPECT_TRUE is used because a gtest ASSERT returns
  // from its function and does not compile in a constructor.
  Fixture() {
    auto db = core::open_database(db_path);
    EXPECT_TRUE(db) << db.error().message;
  }
  // A fresh connection per call. In a line such as f.db().exec(...) it is a temporary that ends
  // with the statement, so the child process started next does not meet a connection the test
  // still holds.
  core::Db db() {
    auto db = core::open_database(db_path);
    EXPECT_TRUE(db) << db.error().message;
    return std::move(*db);
  }
  test::ProgramRun run(std::vector<std::string> args, const std::string& input = "") {
    return run_program("vorn_access", args, input, dir.path().string());
  }
  // An absent key and a failed read both come back as nullopt. A test that expects nullopt is
  // therefore best paired with one that reads a stored value through the same helper, as the tests
  // below do.
  std::optional<std::string> setting(const char* key) {
    auto d = db();
    return core::get_setting(d, key).value_or(std::nullopt);
  }
};

TEST(UninstallCheck, SafeOnlyWhenEveryClearIsVerified) {
  Fixture f;
  // One clear is still queued and one is verified, so the count of 1 in the refusal shows that
  // verified rows are left out of it.
  ASSERT_TRUE(f.db().exec("INSERT INTO pending_clear(person_id,user_no,device_key,state) VALUES(1,5,'k','queued'),"
                          "(2,6,'k','verified')"));
  auto run = f.run({"uninstall-check", "t.db"});
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "錯誤: 仍有 1 筆卡機撤權尚未讀回核對；請先完成核對後再移除。\n");

  // With no WHERE clause both rows become verified. Nothing is outstanding then, and the answer
  // moves from the error stream with exit code 1 to standard output with exit code 0.
  ASSERT_TRUE(f.db().exec("UPDATE pending_clear SET state='verified'"));
  run = f.run({"uninstall-check", "t.db"});
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.out, "沒有待核對的卡機撤權，可以安全移除服務。\n");
}

TEST(UninstallCheck, AMissingFileIsAnErrorAndIsNotCreated) {
  Fixture f;
  auto run = f.run({"uninstall-check", "missing.db"});
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(run.err, "錯誤: unable to open database file\n");
  EXPECT_FALSE(std::filesystem::exists(f.dir.path() / "missing.db"));

  {
    // open_raw yields a database without the program's tables, and creating t gives the file real
    // content. The block closes it before the run. A missing pending_clear table has to surface as
    // an error, because reading it as zero outstanding clears would permit the removal.
    auto bare = core::Db::open_raw(f.dir.file("bare.db"), core::kOpenFlags);
    ASSERT_TRUE(bare && bare->exec("CREATE TABLE t(x)"));
  }
  run = f.run({"uninstall-check", "bare.db"});
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(run.err, "錯誤: no such table: pending_clear\n");
}

TEST(UpdateBlock, StoresTheVersionTextUnchanged) {
  Fixture f;
  // Too few parts, too many parts, a leading letter and a trailing space. The message repeats the
  // argument as given, so the last case expects the space before the newline.
  for (const char* bad : {"1.2", "1.2.3.4", "v1.2.3", "1.2.3 "}) {
    auto run = f.run({"update-block", "t.db", bad});
    EXPECT_EQ(run.exit_code, 1) << bad;
    EXPECT_EQ(run.err, std::string("錯誤: 版本格式不正確：") + bad + "\n");
  }
  // Read before the first accepted version, so it proves that none of the four refusals stored
  // anything.
  EXPECT_EQ(f.setting("update_blocked_version"), std::nullopt);
  // The plus sign and the leading zero pass the number check, yet the text is stored as typed and
  // is not rewritten to 1.2.3. The next run shows that a later version replaces the stored one.
  auto run = f.run({"update-block", "t.db", "+1.02.3"});
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.out + run.err, "");
  EXPECT_EQ(f.setting("update_blocked_version"), "+1.02.3");
  run = f.run({"update-block", "t.db", "1.2.3"});
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(f.setting("update_blocked_version"), "1.2.3");
}

TEST(InstallerProbation, ChecksItsWordsThenTheRangeAndWritesTheDeadline) {
  Fixture f;
  struct Case {
    std::vector<std::string> args;
    const char* err;
  };
  // The cases follow the order of the checks: the action word, the presence of seconds, their
  // parsing, then the range. 18446744073709551616 is 2 to the 64th, one more than an unsigned
  // 64-bit number holds, and 29 and 3601 lie one outside each end of the range.
  const Case refusals[] = {
      {{"installer-probation", "t.db", "foo"}, "錯誤: 動作須為 set 或 clear\n"},
      {{"installer-probation", "t.db", "set"}, "錯誤: set 需要指定秒數\n"},
      {{"installer-probation", "t.db", "set", "abc"}, "錯誤: invalid digit found in string\n"},
      {{"installer-probation", "t.db", "set", "-5"}, "錯誤: invalid digit found in string\n"},
      {{"installer-probation", "t.db", "set", "18446744073709551616"}, "錯誤: number too large to fit in target type\n"},
      {{"installer-probation", "t.db", "set", "29"}, "錯誤: 安裝升級 probation 須為 30～3600 秒\n"},
      {{"installer-probation", "t.db", "set", "3601"}, "錯誤: 安裝升級 probation 須為 30～3600 秒\n"},
      {{"installer-probation", "t.db", "clear", "5"}, "錯誤: clear 不接受秒數\n"},
      // Checked before the database is opened: nothing is created in a folder that does not exist.
      {{"installer-probation", "no/such/dir/t.db", "clear", "5"}, "錯誤: clear 不接受秒數\n"},
  };
  for (const Case& c : refusals) {
    auto run = f.run(c.args);
    EXPECT_EQ(run.exit_code, 1) << c.args.back();
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, c.err) << c.args.back();
  }
  EXPECT_EQ(f.setting("update_probation_until"), std::nullopt);
  // The range is checked after the open, so an unopenable database is reported first.
  auto run = f.run({"installer-probation", "no/such/dir/t.db", "set", "29"});
  EXPECT_EQ(run.err, "錯誤: unable to open database file\n");

  // Both ends of the range are accepted, and a leading plus sign is allowed in the seconds.
  for (const char* seconds : {"30", "+3600"}) {
    // The program reads the clock in its own process, so the test brackets that moment. With
    // before 1000, after 1001 and 30 seconds, the stored deadline may be 1030 or 1031.
    long long before = core::unix_now();
    run = f.run({"installer-probation", "t.db", "set", seconds});
    long long after = core::unix_now();
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.out + run.err, "");
    // If the setting is missing, "0" stands in and fails the lower bound below, where an unset
    // optional would have thrown.
    long long until = std::stoll(f.setting("update_probation_until").value_or("0"));
    long long want = std::stoll(std::string(seconds));
    EXPECT_GE(until, before + want);
    EXPECT_LE(until, after + want);
  }
  run = f.run({"installer-probation", "t.db", "clear"});
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.out + run.err, "");
  EXPECT_EQ(f.setting("update_probation_until"), std::nullopt);
}

// The prompt goes to the error stream, which leaves standard output for the result line alone. A
// refusal that comes after the password was read therefore has this text in front of its error.
constexpr const char* kPrompt = "請輸入新登入密碼（至少 12 字元），按 Enter：\n";

TEST(ResetAdmin, RestoresADisabledAccountAndEndsItsAccess) {
  Fixture f;
  {
    // The account starts with everything a reset has to undo: disabled, a viewer role and group, a
    // live session, links to people, an approval entry and a blocked login. The inner block closes
    // this connection before the program runs.
    auto db = f.db();
    ASSERT_TRUE(db.exec(
        "INSERT INTO auth_groups(name,builtin) VALUES('檢視者','');"
        "INSERT INTO auth_accounts(id,username,password_hash,role,enabled) VALUES(5,'admin','old','viewer',0);"
        "INSERT INTO auth_account_groups(account_id,group_id) SELECT 5,id FROM auth_groups WHERE name='檢視者';"
        "INSERT INTO auth_sessions(token_hash,account_id,csrf,expires_at) VALUES(x'01',5,'c',9999999999);"
        "INSERT INTO auth_account_people(account_id,user_no) VALUES(5,12);"
        "INSERT INTO approval_people(account_id,user_no,mode) VALUES(5,12,'include');"
        "INSERT INTO auth_limits(principal,failures,window_start,blocked_until) VALUES('user:admin',9,1,9999999999),"
        "('ip:127.0.0.1',3,1,0);"));
  }
  // The line ends in CR LF, as Windows input does, and the reset has to accept it as well as a
  // bare newline.
  auto run = f.run({"reset-admin", "t.db", "admin"}, "correct horse battery\r\n");
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.err, kPrompt);
  EXPECT_EQ(run.out, "已重設管理者 admin：已啟用、原登入已撤銷、登入限制已解除\n");

  auto db = f.db();
  // The filter on id, role and enabled makes a returned hash proof that account 5 itself was
  // promoted and enabled, not that a second admin row was added beside it.
  auto hash = db.query_text("SELECT password_hash FROM auth_accounts WHERE id=5 AND role='admin' AND enabled=1");
  ASSERT_TRUE(hash && *hash);
  EXPECT_TRUE((*hash)->starts_with("$argon2id$")) << **hash;
  // The viewer group's builtin is an empty string, so had that membership survived, group_concat
  // would add a comma to the text. Plain "system" means the old group is gone.
  EXPECT_EQ(*db.query_text("SELECT group_concat(g.builtin) FROM auth_account_groups ag "
                           "JOIN auth_groups g ON g.id=ag.group_id WHERE ag.account_id=5"),
            "system");
  for (const char* sql : {"SELECT COUNT(*) FROM auth_sessions", "SELECT COUNT(*) FROM auth_account_people",
                          "SELECT COUNT(*) FROM approval_people",
                          "SELECT COUNT(*) FROM auth_limits WHERE principal='user:admin'"}) {
    EXPECT_EQ(*db.query_int(sql), 0) << sql;
  }
  EXPECT_EQ(*db.query_int("SELECT COUNT(*) FROM auth_limits"), 1);
  // The command runs without a signed-in account, so the audit has no actor. The coalesce is
  // needed because in SQL joining text to NULL gives NULL for the whole line.
  EXPECT_EQ(*db.query_text("SELECT coalesce(actor_id,'NULL')||'|'||action||'|'||target||'|'||outcome FROM auth_audit "
                           "ORDER BY id DESC LIMIT 1"),
            "NULL|host_reset_admin|admin|ok");
}

TEST(ResetAdmin, CreatesANewAccountUnderItsNormalizedName) {
  Fixture f;
  auto run = f.run({"reset-admin", "t.db", " Boss@Site.TW "}, "  twelve chars ok  \n");
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.out, "已重設管理者 boss@site.tw：已啟用、原登入已撤銷、登入限制已解除\n");
  auto db = f.db();
  EXPECT_EQ(*db.query_int("SELECT COUNT(*) FROM auth_accounts WHERE username='boss@site.tw' AND role='admin'"), 1);
}

TEST(ResetAdmin, RefusalsWriteNothing) {
  Fixture f;
  struct Case {
    std::vector<std::string> args;
    std::string input;
    std::string err;
  };
  // Input that ends at once is treated like a password that is too short. The bytes FF and FE
  // cannot occur in UTF-8 and are refused as text before the length matters. The bad account name
  // is also reported after the prompt, so the name is judged once the password has been asked for.
  const Case cases[] = {
      {{"reset-admin", "t.db", "admin"}, "short\n", std::string(kPrompt) + "錯誤: 登入密碼至少 12 個字元，最多 128 bytes\n"},
      {{"reset-admin", "t.db", "admin"}, "", std::string(kPrompt) + "錯誤: 登入密碼至少 12 個字元，最多 128 bytes\n"},
      {{"reset-admin", "t.db", "admin"}, "\xff\xfe long enough password\n",
       std::string(kPrompt) + "錯誤: stream did not contain valid UTF-8\n"},
      {{"reset-admin", "t.db", "bad name"}, "correct horse battery\n",
       std::string(kPrompt) + "錯誤: 登入帳號須為 1～80 個英數字，可含 . _ - @ +（例如 Email 或員工編號）\n"},
  };
  for (const Case& c : cases) {
    auto run = f.run(c.args, c.input);
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, c.err);
  }
  auto db = f.db();
  EXPECT_EQ(*db.query_int("SELECT COUNT(*) FROM auth_accounts"), 0);
  EXPECT_EQ(*db.query_int("SELECT COUNT(*) FROM auth_audit WHERE action='host_reset_admin'"), 0);
}

TEST(ResetAdmin, AMissingDatabaseIsNotCreated) {
  Fixture f;
  // The expected error has no prompt in front of it: the file's existence is checked before a
  // password is asked for.
  auto run = f.run({"reset-admin", "nope.db", "admin"}, "correct horse battery\n");
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "錯誤: 找不到資料庫 nope.db，不建立新檔\n");
  EXPECT_FALSE(std::filesystem::exists(f.dir.path() / "nope.db"));
}

TEST(DeploymentBackup, WritesAVerifiedStandAloneCopyOnlyWhenNoAdvanceIsInDoubt) {
  Fixture f;
  // Receipts 1 and 2 may have reached the device, being inflight and prepared with send_started
  // set, and give the count of 2. Receipt 3 was prepared but not started and receipt 4 is
  // confirmed, so neither is in doubt.
  ASSERT_TRUE(f.db().exec("INSERT INTO users(user_no,name) VALUES(1,'王小明');"
                          "INSERT INTO queue_advances(session_id,receipt_id,device,epoch,position,raw_frame,state,"
                          "send_started) VALUES(1,1,'a@1','e',1,x'00','inflight',1),(1,2,'b@1','e',1,x'00','prepared',1),"
                          "(1,3,'c@1','e',1,x'00','prepared',0),(1,4,'a@1','e',2,x'00','confirmed',1)"));
  auto refused = f.run({"deployment-backup", "t.db", "out.sqlite"});
  EXPECT_EQ(refused.exit_code, 1);
  EXPECT_EQ(refused.err, "錯誤: 有 2 筆可能已送出的卡機事件移除尚未核對；拒絕建立部署備份\n");
  EXPECT_FALSE(std::filesystem::exists(f.dir.path() / "out.sqlite"));

  // An advance prepared and never sent does not count.
  ASSERT_TRUE(f.db().exec("UPDATE queue_advances SET state='abandoned' WHERE receipt_id IN (1,2)"));
  auto made = f.run({"deployment-backup", "t.db", "out.sqlite"});
  EXPECT_EQ(made.exit_code, 0) << made.err;
  EXPECT_EQ(made.out, "");
  EXPECT_EQ(made.err, "");
  // Bytes 18 and 19 of a SQLite file are its write and read format versions, where 2 would mean
  // write-ahead logging. The length check keeps both indexes inside the string.
  const std::string bytes = test::read_bytes(f.dir.path() / "out.sqlite");
  ASSERT_GT(bytes.size(), 20u);
  EXPECT_EQ(bytes[18], 1);  // DELETE journal: no -wal file needed
  EXPECT_EQ(bytes[19], 1);
  EXPECT_EQ(sqlite3_answer(f.dir.path() / "out.sqlite", "PRAGMA integrity_check; SELECT name FROM users;"),
            "ok\n王小明\n");
  // Neither the working copy nor a journal or -wal file beside the target may remain, or the
  // backup would not stand alone.
  for (const auto& name : test::sorted_names(f.dir.path()))
    EXPECT_FALSE(name.starts_with(".snapshot-") || name.starts_with("out.sqlite-")) << name;

  // An existing target is never overwritten.
  test::write_bytes(f.dir.path() / "keep.sqlite", "keep me");
  auto existing = f.run({"deployment-backup", "t.db", "keep.sqlite"});
  EXPECT_EQ(existing.exit_code, 1);
  EXPECT_EQ(existing.err, "錯誤: 備份目標已存在，拒絕覆寫：keep.sqlite\n");
  EXPECT_EQ(test::read_bytes(f.dir.path() / "keep.sqlite"), "keep me");
  auto missing = f.run({"deployment-backup", "absent.db", "x.sqlite"});
  EXPECT_EQ(missing.exit_code, 1);
  EXPECT_EQ(missing.err, "錯誤: 無法唯讀開啟資料庫：unable to open database file\n");
  EXPECT_FALSE(std::filesystem::exists(f.dir.path() / "absent.db"));
}

TEST(DeploymentBackup, AKilledRunLeavesNoHalfWrittenTarget) {
  Fixture f;
  // run_program is called directly because Fixture::run has no parameter for environment
  // variables. The named crash point ends the process before the target name exists.
  auto killed = run_program("vorn_access", {"deployment-backup", "t.db", "out.sqlite"}, "", f.dir.path().string(),
                            {"VORN_CRASH_POINT=snapshot.verified"});
  // The exit code of its own shows that the run really stopped at the crash point; an ordinary
  // failure would also leave no target and could pass the next check.
  EXPECT_EQ(killed.exit_code, test::kCrashPointExit);
  EXPECT_FALSE(platform::path_exists(f.dir.path() / "out.sqlite"));
  // The same command has to succeed in the same folder, whatever the killed run left there.
  auto again = f.run({"deployment-backup", "t.db", "out.sqlite"});
  EXPECT_EQ(again.exit_code, 0) << again.err;
  EXPECT_EQ(sqlite3_answer(f.dir.path() / "out.sqlite", "PRAGMA integrity_check"), "ok\n");
}

TEST(RestoreSnapshot, WritesTheSnapshotToANewFileAndRefusesAnExistingOne) {
  Fixture f;
  ASSERT_TRUE(f.db().exec("INSERT INTO users(user_no,name) VALUES(1,'王小明')"));
  ASSERT_EQ(f.run({"deployment-backup", "t.db", "snap.sqlite"}).exit_code, 0);
  // The first argument is not read.
  auto made = f.run({"restore-snapshot", "ignored", "snap.sqlite", "new.db"});
  EXPECT_EQ(made.exit_code, 0) << made.err;
  EXPECT_EQ(made.out + made.err, "");
  EXPECT_EQ(sqlite3_answer(f.dir.path() / "new.db", "SELECT name FROM users;"), "王小明\n");
  auto again = f.run({"restore-snapshot", "ignored", "snap.sqlite", "new.db"});
  EXPECT_EQ(again.exit_code, 1);
  EXPECT_EQ(again.err, "錯誤: 還原目標已存在，拒絕覆寫：new.db\n");
  // Without the ignored first argument only two names are given, and the command fails instead of
  // shifting their meaning.
  EXPECT_EQ(f.run({"restore-snapshot", "snap.sqlite", "x.db"}).exit_code, 1);  // three arguments needed
  for (const auto& name : test::sorted_names(f.dir.path())) EXPECT_FALSE(name.starts_with(".restore-")) << name;
}

TEST(BuildInfo, ReportsTheUpdateTrustOfThisBuild) {
  auto run = run_program("vorn_access", {"build-info"});
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.out, "dev-update=false\ndev-key-in-customer-trust=false\ndev-key-loopback-trusted=false\n");
}

}  // namespace
}  // namespace vorn::app
