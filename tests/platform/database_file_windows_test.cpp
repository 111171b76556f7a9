// The file a SQLite connection holds, changed where Windows' share modes do not reach: under Wine a Linux
// program renames, replaces and removes it while the connection holds it, as another client of a file server or
// a writer outside the share modes could. The identity of the handle against the path's tells each of them.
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
    test::TempDir dir;
    HeldDatabase held(dir.path() / "live.db", dir.path() / "spare.db");
    ASSERT_TRUE(held.open()) << held.error();
    EXPECT_EQ(database_file_replaced(held.db()).value(), false);
    const std::filesystem::path gone = c.spare_goes ? held.spare() : held.path();
    ASSERT_TRUE(run_linux(c.program, c.args, dir.path(), [&] { return !std::filesystem::exists(gone); }));
    auto replaced = database_file_replaced(held.db());
    ASSERT_TRUE(replaced) << replaced.error().message;
    EXPECT_TRUE(*replaced);
  }
}

}  // namespace
}  // namespace vorn::platform
