// The Windows implementations where they differ from POSIX: the registry itself, LockFileEx, the session's named
// objects, and child processes with their command lines and job objects. The child is this test program again,
// in a mode that an environment variable selects.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/cmdline.h"
#include "platform/console.h"
#include "platform/environment.h"
#include "platform/file_lock.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "platform/session_objects.h"
#include "platform/windows_paths.h"
#include "support/temp_dir.h"

namespace vorn::platform {
namespace {

// Names the variable that carries the child's task. It goes through the environment because the
// command line is itself under test.
constexpr const char* kChildMode = "VORN_TEST_CHILD_MODE";

// The child's side, run only by the tests below: what it does is named by the variable, and it ends the process
// itself.
TEST(WindowsChild, DISABLED_Runs) {
  const auto mode = get_environment_variable(kChildMode);
  // Without a mode the test passes and does nothing, so running the disabled tests by hand is
  // harmless.
  if (!mode || mode->empty()) return;
  if (*mode == "words") {
    // No argument count or array is passed, so the words have to come from the system's own
    // command line for the process.
    auto words = command_line_words(0, nullptr);
    std::string out;
    for (const std::string& w : words.value()) out += w + "\n";
    write_stdout(out);
    write_stderr("to stderr");
    // Leaving from inside the test keeps the framework from printing its closing lines, so the
    // words are the last thing on standard output. The parent compares everything up to the end
    // and relies on this.
    std::exit(7);
  }
  if (*mode == "sleep") {
    // Far longer than the 200 ms the parent allows, yet finite, so a child that was not killed
    // would still end.
    std::this_thread::sleep_for(std::chrono::seconds(30));
    std::exit(0);
  }
  // claim_session_mutex answers true when the mutex is already held elsewhere, so exit code 1
  // means taken and 0 means the child got it.
  if (*mode == "claim") std::exit(claim_session_mutex("Test-Mutex") ? 1 : 0);
  if (*mode == "set-event") {
    auto e = SessionEvent::open("Test-Event");
    if (!e) std::exit(2);
    e->set();
    std::exit(0);
  }
  // An unknown mode gets a code of its own, so a mistyped one is not mistaken for another result.
  std::exit(3);
}

// Starts this same program again as the child and hands it one task through the environment, which
// a child inherits.
class WindowsChildren : public ::testing::Test {
 protected:
  void SetUp() override {
    // Set in this process so that the child inherits it too and both sides work with the same
    // session folder.
    set_environment_variable("VORN_SESSION_DIR", dir_.path().string());
    self_ = own_program_path().value();
  }
  void TearDown() override {
    unset_environment_variable(kChildMode);
    unset_environment_variable("VORN_SESSION_DIR");
  }
  // Sets the mode, runs the child to its end or its time-out, and unsets the mode again, so it
  // does not reach a later child. The filter limits the child to the one disabled test, and the
  // extra words follow the framework's flags.
  Result<ProcessOutput> run_child(const std::string& mode, const std::vector<std::string>& extra = {},
                                  std::int64_t timeout_ms = 60'000) {
    set_environment_variable(kChildMode, mode);
    std::vector<std::string> args{"--gtest_also_run_disabled_tests", "--gtest_filter=WindowsChild.DISABLED_Runs"};
    args.insert(args.end(), extra.begin(), extra.end());
    auto r = run_process(self_.string(), args, timeout_ms);
    unset_environment_variable(kChildMode);
    return r;
  }
  test::TempDir dir_;
  std::filesystem::path self_;
};

TEST_F(WindowsChildren, ArgumentsReachTheChildWordForWord) {
  // Each word is a way for quoting to go wrong: a space splits a word, an empty one vanishes
  // unless quoted, a quote needs escaping, backslashes at the end could escape a closing quote,
  // and the last word is outside ASCII.
  const std::vector<std::string> args{"plain", "two words", "", "q\"uote", "back\\slash\\", "tail\\\\", "王小明"};
  auto r = run_child("words", args);
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->exit_code, 7);
  EXPECT_EQ(r->err, "to stderr");
  // The test framework takes its own flags out of argv, but the words are read from the raw
  // command line, so both flags are expected back.
  std::string expected = "--gtest_also_run_disabled_tests\n--gtest_filter=WindowsChild.DISABLED_Runs\n";
  for (const std::string& a : args) expected += a + "\n";
  // After the test framework's own lines, the words: the first is the program, the rest must come back exactly.
  const auto words = r->out.find("[ RUN      ] WindowsChild.DISABLED_Runs");
  ASSERT_NE(words, std::string::npos) << r->out;
  const auto program_line = r->out.find('\n', words);
  ASSERT_NE(program_line, std::string::npos);
  const auto first_line = r->out.find('\n', program_line + 1);
  ASSERT_NE(first_line, std::string::npos);
  EXPECT_EQ(r->out.substr(first_line + 1), expected);
}

TEST_F(WindowsChildren, AChildPastItsTimeOutIsKilledWithItsJob) {
  // The child would sleep for 30 s. A time-out is not an error of run_process: the result is
  // there, with timed_out set and -1 as the exit code.
  auto r = run_child("sleep", {}, 200);
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_TRUE(r->timed_out);
  EXPECT_EQ(r->exit_code, -1);
}

TEST_F(WindowsChildren, ANamedMutexHeldHereIsTakenForTheChild) {
  EXPECT_FALSE(claim_session_mutex("Test-Mutex"));  // this process holds it now
  auto r = run_child("claim");
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->exit_code, 1);
}

TEST_F(WindowsChildren, AnEventSetByTheChildWakesTheWait) {
  // Opened before the child starts, so the event exists here when the child opens it by the same
  // name.
  auto e = SessionEvent::open("Test-Event");
  ASSERT_TRUE(e);
  EXPECT_FALSE(e->wait(0));
  auto r = run_child("set-event");
  ASSERT_TRUE(r) << r.error().message;
  ASSERT_EQ(r->exit_code, 0);
  // The child has already exited, so this also shows that a set event stays set until a wait takes
  // it.
  EXPECT_TRUE(e->wait(5000));
  EXPECT_FALSE(e->wait(0));  // auto-reset: the wait took it
}

TEST(WindowsProcess, AMissingProgramFailsWithTheSystemsText) {
  // A program that cannot be started is a failed result, unlike one that runs and ends with an
  // exit code.
  auto r = run_process("no-such-program-here", {}, 5000);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().message.find("(os error 2)"), std::string::npos) << r.error().message;
  EXPECT_FALSE(find_program("no-such-program-here"));
  EXPECT_TRUE(find_program("cmd"));  // cmd.exe, found with its extension added
}

TEST(WindowsFileLock, ASecondHolderWaitsForTheFirstToGo) {
  test::TempDir dir;
  const std::string path = dir.file("db.lock");
  auto first = ExclusiveFileLock::try_take(path);
  // Two answers in one: the outer tells whether the attempt worked, the inner whether the lock was
  // taken. A lock held by someone else is therefore an empty value, not an error.
  ASSERT_TRUE(first && *first);
  auto second = ExclusiveFileLock::try_take(path);
  ASSERT_TRUE(second);
  EXPECT_FALSE(*second);
  // Dropping the first holder releases the lock; the third attempt succeeds only because of this.
  first->reset();
  auto third = ExclusiveFileLock::try_take(path);
  ASSERT_TRUE(third);
  EXPECT_TRUE(*third);
}

TEST(WindowsRegistry, ValuesRoundTripThroughTheSystemsRegistry) {
  // With this variable unset the values go to the system's registry, which is what is tested here.
  unset_environment_variable("VORN_REGISTRY_DIR");
  const std::string key = "SOFTWARE\\Vorn Access Tests";
  ASSERT_TRUE(write_registry_value(key, "Port", RegistryValue(std::uint32_t{7011})));
  ASSERT_TRUE(write_registry_value(key, "StartError", RegistryValue(std::string("資料庫無法開啟"))));
  EXPECT_EQ(read_registry_value(key, "Port"), RegistryValue(std::uint32_t{7011}));
  EXPECT_EQ(read_registry_value(key, "StartError"), RegistryValue(std::string("資料庫無法開啟")));
  EXPECT_FALSE(read_registry_value(key, "Absent"));
  // Seven UTF-16 units with their terminating NUL: 16 bytes fit, 14 do not.
  auto units = read_registry_text_units(key, "StartError", 16);
  ASSERT_TRUE(units);
  EXPECT_EQ(*units, std::u16string(u"資料庫無法開啟") + u'\0');
  EXPECT_FALSE(read_registry_text_units(key, "StartError", 14));
}

TEST(WindowsPaths, DrivePathsAreTheSystemsOwnWithoutARootOfTheTests) {
  // The variable is put back before the assertions, so a failure here cannot change what later
  // tests see.
  const auto saved = get_environment_variable("VORN_WINDOWS_ROOT");
  unset_environment_variable("VORN_WINDOWS_ROOT");
  // ".." takes back the folder before it and "." is dropped, so the six parts after the drive come
  // down to three.
  auto local = local_path_of_windows_path("C:\\Program Files (x86)\\701Kelvo\\..\\701Kelvo\\.\\data");
  if (saved) set_environment_variable("VORN_WINDOWS_ROOT", *saved);
  ASSERT_TRUE(local);
  EXPECT_EQ(local->string(), "C:\\Program Files (x86)\\701Kelvo\\data");
}

TEST(WindowsFiles, PrivateFilesAreCreatedOnceAndRenamesReplace) {
  test::TempDir dir;
  const auto p = dir.path() / "私人.sqlite";
  ASSERT_TRUE(create_private_file(p));
  EXPECT_TRUE(path_exists(p));
  EXPECT_FALSE(create_private_file(p));
  ASSERT_TRUE(write_file_atomic(dir.path() / "a", "new", FileAccess::owner_only));
  ASSERT_TRUE(write_file_atomic(dir.path() / "b", "old"));
  ASSERT_TRUE(rename_durable(dir.path() / "a", dir.path() / "b", true));
  EXPECT_FALSE(path_exists(dir.path() / "a"));
  auto entries = list_folder(dir.path());
  ASSERT_TRUE(entries);
  // The private file and "b". The rename used up "a", and a temporary file left by either atomic
  // write would raise the count.
  EXPECT_EQ(entries->size(), 2u);
  ASSERT_TRUE(append_to_file(dir.path() / "log", "one\n"));
  ASSERT_TRUE(append_to_file(dir.path() / "log", "two\n"));
  // "b" exists at this point, so the copy has to replace it.
  ASSERT_TRUE(copy_file_replacing(dir.path() / "log", dir.path() / "b"));
  ASSERT_TRUE(remove_file(dir.path() / "log"));
  // The file has just been removed, and plain remove_file reports a missing file as a failure.
  EXPECT_FALSE(remove_file(dir.path() / "log"));
}

}  // namespace
}  // namespace vorn::platform
