// console_screen: runs a program on a console of its own and writes what that console's screen shows, as a user
// in a Command Prompt would read it, into a file. Windows only; the console tests of the command line use it.
//   console_screen <result file> <text> <time-out ms> <program> [arguments...]
// It makes a pseudo console and starts itself on it (--on-console, same arguments). That copy, attached to the
// console, opens the console's input and screen and starts the program with them as its standard handles, then
// reads the screen buffer back with ReadConsoleOutputCharacterW every 50 ms until it holds the text, the program
// ends or the time runs out; it writes the screen's lines (UTF-8, trailing blanks cut) into the result file and
// ends the program. The exit code is 0 when the text was seen, 1 when not, 3 when something could not be set up.
#include <windows.h>

#include <cstdio>
#include <string>
#include <thread>
#include <vector>

namespace {

std::wstring quoted(const std::wstring& arg) {
  if (!arg.empty() && arg.find_first_of(L" \t\"") == std::wstring::npos) return arg;
  std::wstring out = L"\"";
  std::size_t slashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++slashes;
      continue;
    }
    out.append(c == L'"' ? slashes * 2 + 1 : slashes, L'\\');
    slashes = 0;
    out += c;
  }
  out.append(slashes * 2, L'\\');
  return out + L"\"";
}

std::wstring command_line(const std::vector<std::wstring>& words) {
  std::wstring line;
  for (const std::wstring& w : words) line += (line.empty() ? L"" : L" ") + quoted(w);
  return line;
}

std::string utf8(const std::wstring& units) {
  if (units.empty()) return "";
  const int n = WideCharToMultiByte(CP_UTF8, 0, units.data(), static_cast<int>(units.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, units.data(), static_cast<int>(units.size()), out.data(), n, nullptr, nullptr);
  return out;
}

// The screen's rows from the top to the cursor's row, each without its trailing blanks.
std::string screen_text(HANDLE screen) {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (!GetConsoleScreenBufferInfo(screen, &info)) return "";
  std::string text;
  for (SHORT y = 0; y <= info.dwCursorPosition.Y && y < info.dwSize.Y; ++y) {
    std::wstring row(static_cast<std::size_t>(info.dwSize.X), L' ');
    DWORD got = 0;
    if (!ReadConsoleOutputCharacterW(screen, row.data(), static_cast<DWORD>(row.size()), COORD{0, y}, &got)) break;
    row.resize(got);
    while (!row.empty() && row.back() == L' ') row.pop_back();
    text += utf8(row) + "\n";
  }
  return text;
}

// On the console: the program with the console as its standard handles, and the screen read back.
int watch_on_console(const std::wstring& result, const std::string& wanted, DWORD timeout_ms,
                     const std::vector<std::wstring>& program) {
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE screen = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                              OPEN_EXISTING, 0, nullptr);
  HANDLE input = CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                             OPEN_EXISTING, 0, nullptr);
  if (screen == INVALID_HANDLE_VALUE || input == INVALID_HANDLE_VALUE) return 3;
  HANDLE job = CreateJobObjectW(nullptr, nullptr);
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits);
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = input;
  si.hStdOutput = screen;
  si.hStdError = screen;
  std::wstring line = command_line(program);
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, CREATE_SUSPENDED, nullptr, nullptr, &si, &pi))
    return 3;
  AssignProcessToJobObject(job, pi.hProcess);
  ResumeThread(pi.hThread);
  const ULONGLONG until = GetTickCount64() + timeout_ms;
  std::string shown;
  bool seen = false;
  for (;;) {
    const bool ended = WaitForSingleObject(pi.hProcess, 50) == WAIT_OBJECT_0;
    shown = screen_text(screen);
    seen = shown.find(wanted) != std::string::npos;
    if (seen || ended || GetTickCount64() > until) break;
  }
  TerminateJobObject(job, 0);
  if (FILE* f = _wfopen(result.c_str(), L"wb")) {
    std::fwrite(shown.data(), 1, shown.size(), f);
    std::fclose(f);
  }
  return seen ? 0 : 1;
}

// Makes the pseudo console and runs this program's watching copy on it; the console's rendering is drained from
// its pipe and dropped (the screen buffer is what is read).
int run_on_pseudo_console(const std::vector<std::wstring>& args, DWORD timeout_ms) {
  HANDLE in_read, in_write, out_read, out_write;
  if (!CreatePipe(&in_read, &in_write, nullptr, 0) || !CreatePipe(&out_read, &out_write, nullptr, 0)) return 3;
  HPCON console{};
  if (FAILED(CreatePseudoConsole(COORD{120, 60}, in_read, out_write, 0, &console))) return 3;
  std::thread drain([out_read] {
    char buffer[4096];
    DWORD got = 0;
    while (ReadFile(out_read, buffer, sizeof buffer, &got, nullptr) && got > 0) {
    }
  });
  SIZE_T size = 0;
  InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
  std::vector<char> storage(size);
  auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage.data());
  InitializeProcThreadAttributeList(attributes, 1, 0, &size);
  UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_PSEUDOCONSOLE, console, sizeof console, nullptr, nullptr);
  STARTUPINFOEXW si{};
  si.StartupInfo.cb = sizeof si;
  si.lpAttributeList = attributes;
  wchar_t self[MAX_PATH];
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  std::vector<std::wstring> words{self, L"--on-console"};
  words.insert(words.end(), args.begin(), args.end());
  std::wstring line = command_line(words);
  PROCESS_INFORMATION pi{};
  int code = 3;
  if (CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, EXTENDED_STARTUPINFO_PRESENT, nullptr, nullptr,
                     &si.StartupInfo, &pi)) {
    if (WaitForSingleObject(pi.hProcess, timeout_ms + 30'000) == WAIT_OBJECT_0) {
      DWORD exit = 3;
      GetExitCodeProcess(pi.hProcess, &exit);
      code = static_cast<int>(exit);
    } else {
      TerminateProcess(pi.hProcess, 3);
    }
  }
  ClosePseudoConsole(console);
  CloseHandle(out_write);
  drain.join();
  DeleteProcThreadAttributeList(attributes);
  return code;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  std::vector<std::wstring> args(argv + 1, argv + argc);
  const bool on_console = !args.empty() && args[0] == L"--on-console";
  if (on_console) args.erase(args.begin());
  if (args.size() < 4) {
    std::fputs("usage: console_screen <result file> <text> <time-out ms> <program> [arguments...]\n", stderr);
    return 3;
  }
  const DWORD timeout_ms = static_cast<DWORD>(std::wcstoul(args[2].c_str(), nullptr, 10));
  if (!on_console) return run_on_pseudo_console(args, timeout_ms);
  return watch_on_console(args[0], utf8(args[1]), timeout_ms, std::vector<std::wstring>(args.begin() + 3, args.end()));
}
