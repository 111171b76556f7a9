// The file a SQLite connection holds, changed where Windows' share modes do not reach: under Wine a Linux
// program renames, replaces and removes it while the connection holds it, as another client of a file server or
// a writer outside the share modes could. The identity of the handle against the path's tells each of them, and
// a connection is always compared with its own file, never with one a closed connection held before it.
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "database_file_fixture.h"
#include "platform/database_file.h"
#include "platform/environment.h"
#include "support/temp_dir.h"

namespace vorn::platform {
namespace {

// Runs a Linux program (its path on Wine's Z: drive) in the folder, then waits until done() holds. Wine starts a
// Linux program from CreateProcess without a process handle to wait on, so its effect is what is waited for.
bool run_linux(const std::wstring& program, const std::wstring& args, const std::filesystem::path& folder,
               const std::function<bool()>& done) {
  std::wstring command = program + L" " + args;
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(program.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr, folder.c_str(), &startup,
                      &process))
    return false;
  if (process.hProcess) CloseHandle(process.hProcess);
  if (process.hThread) CloseHandle(process.hThread);
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

TEST(DatabaseFileOutsideShareModes, ALinuxRenameReplaceOrRemovalIsSeen) {
  if (!running_under_wine()) GTEST_SKIP() << "no writer outside Windows' share modes on Windows itself";
  struct Case {
    const char* name;
    const wchar_t* program;
    const wchar_t* args;
    bool spare_goes;  // what tells the program is done: the spare file gone, else the database file
  };
  const std::vector<Case> cases = {
      {"renamed away", L"Z:\\bin\\mv", L"live.db live.away", false},
      {"another file renamed over it", L"Z:\\bin\\mv", L"spare.db live.db", true},
      {"removed", L"Z:\\bin\\rm", L"live.db", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HeldDatabase held;
    ASSERT_TRUE(held.open()) << held.error();
    EXPECT_EQ(database_file_replaced(held.db()).value(), false);
    const std::filesystem::path gone = c.spare_goes ? held.spare() : held.path();
    ASSERT_TRUE(run_linux(c.program, c.args, held.folder(), [&] { return !std::filesystem::exists(gone); }));
    auto replaced = database_file_replaced(held.db());
    ASSERT_TRUE(replaced) << replaced.error().message;
    EXPECT_TRUE(*replaced);
  }
}

// The held file's identity is learned once per connection. A connection opened after another one closed, which
// the allocator and the handle table may give the same address and handle, still answers for its own file: the
// file now under the path is its own, and once a Linux program puts the closed connection's file back under the
// path, it is not.
TEST(DatabaseFileOutsideShareModes, ANewConnectionIsComparedWithItsOwnFileNotAClosedOnes) {
  if (!running_under_wine()) GTEST_SKIP() << "no writer outside Windows' share modes on Windows itself";
  test::TempDir dir;
  const std::string live = dir.file("live.db");
  auto open = [&](sqlite3** db) {
    return sqlite3_open_v2(live.c_str(), db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) == SQLITE_OK &&
           sqlite3_exec(*db, "CREATE TABLE IF NOT EXISTS t(a); SELECT * FROM t", nullptr, nullptr, nullptr) ==
               SQLITE_OK;
  };
  auto held_handle = [](sqlite3* db) {
    HANDLE h = INVALID_HANDLE_VALUE;
    sqlite3_file_control(db, "main", SQLITE_FCNTL_WIN32_GET_HANDLE, &h);
    return h;
  };
  int same_place = 0;
  for (int round = 0; round < 8; ++round) {
    SCOPED_TRACE(round);
    sqlite3* first = nullptr;
    ASSERT_TRUE(open(&first));
    EXPECT_EQ(database_file_replaced(first).value(), false);
    sqlite3* const first_address = first;
    const HANDLE first_handle = held_handle(first);
    sqlite3_close(first);
    std::filesystem::rename(dir.path() / "live.db", dir.path() / "first.db");

    sqlite3* second = nullptr;
    ASSERT_TRUE(open(&second));
    same_place += second == first_address && held_handle(second) == first_handle;
    EXPECT_EQ(database_file_replaced(second).value(), false);
    ASSERT_TRUE(run_linux(L"Z:\\bin\\mv", L"-f first.db live.db", dir.path(),
                          [&] { return !std::filesystem::exists(dir.path() / "first.db"); }));
    auto replaced = database_file_replaced(second);
    ASSERT_TRUE(replaced) << replaced.error().message;
    EXPECT_TRUE(*replaced);
    sqlite3_close(second);
    std::filesystem::remove(dir.path() / "live.db");
  }
  // What makes this a test of the learned identities: the second connection took the first one's place.
  EXPECT_GT(same_place, 0);
}

}  // namespace
}  // namespace vorn::platform
