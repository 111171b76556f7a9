// Stand-ins for the Windows programs the tray program runs, one program under six names (the name it was
// started under picks the program). Each speaks the Windows program's arguments, output shape and exit codes,
// over this platform's stand-ins:
//   sc.exe          query, qc, start, stop and config start= of the service VornAccess, over the service manager
//                   folder (VORN_SERVICE_DIR). Beside the folder's own files it reads and writes:
//                     command             the service's registered command line (absent: not installed);
//                     start-type          auto, demand or disabled (absent: auto, as the installer leaves it);
//                     config-needs-admin  present: config is refused with 5 unless run elevated;
//                     pid                 the started service's pid and start time;
//                     service.log         what the started service printed.
//   powershell.exe  exactly the tray's two scripts: the service's PathName, and sc.exe config run elevated
//                   (the folder's file consent holding "refuse" stands for a user who says no).
//   reg.exe         add KEY /v NAME /t REG_SZ /d DATA /f, and query KEY /v NAME, in the registry stand-in.
//   cmd.exe         /C start "" ADDRESS: appends the address to opened.txt in the Windows root.
//   clip.exe        its standard input becomes clipboard.txt in the Windows root.
//   taskkill.exe    /F with /FI filters on IMAGENAME, PID and USERNAME (eq, ne), over the processes that
//                   registered themselves in the session's table; no process is ever looked up by name.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "platform/cmdline.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/read_file.h"
#include "platform/registry.h"
#include "platform/service_control.h"
#include "platform/session_objects.h"
#include "platform/windows_paths.h"

namespace fs = std::filesystem;
using namespace vorn;

namespace {

constexpr const char* kService = "VornAccess";

// Hands back the code it was given, so a branch can print its output and set the result in one
// return statement.
int say(const std::string& text, int code) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  return code;
}

std::string lower(std::string s) {
  // The cast to unsigned char matters for bytes above 127, such as UTF-8 text: tolower is
  // undefined for negative values other than EOF.
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// An unreadable file and an empty one give the same empty string, so callers treat both alike;
// start_type, for one, falls back to auto in either case.
std::string read_text(const fs::path& p) {
  auto t = platform::read_file(p, 1 << 20);
  return t ? *t : "";
}

// Strips the end only. "demand\n", as config writes it, becomes "demand" and can be compared with
// the plain word.
std::string trimmed(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ')) s.pop_back();
  return s;
}

// ---- sc.exe ----

struct Scm {
  // The service manager folder. The methods read it afresh on each call and cache nothing, so a
  // change made by another process shows at the next call.
  fs::path dir;
  // The file's presence alone decides; an empty command file still counts as installed.
  bool installed() const { return fs::exists(dir / "command"); }
  std::string command() const { return trimmed(read_text(dir / "command")); }
  // The word is returned unchecked. With an unknown word, qc shows AUTO_START and start goes
  // ahead, as only "disabled" stops it.
  std::string start_type() const {
    std::string t = trimmed(read_text(dir / "start-type"));
    return t.empty() ? "auto" : t;
  }
  // The last report's state and accepted controls; a service whose process has ended counts as stopped.
  std::pair<std::uint32_t, std::uint32_t> state() const {
    // The stopped result carries an empty control mask, so its status prints NOT_STOPPABLE and
    // IGNORES_SHUTDOWN.
    auto status = platform::query_service_status(platform::ServiceHandle{dir});
    // Only a process this manager started can be running.
    if (!status || !fs::exists(dir / "pid")) return {platform::kServiceStopped, 0};
    return {status->state, status->controls_accepted};
  }
};

const char* state_name(std::uint32_t s) {
  switch (s) {
    case platform::kServiceStopped: return "STOPPED";
    case platform::kServiceStartPending: return "START_PENDING";
    case platform::kServiceStopPending: return "STOP_PENDING";
    case platform::kServiceRunning: return "RUNNING";
    default: return "UNKNOWN";
  }
}

// The mask holds one bit for each control. With only the stop bit set the line reads "(STOPPABLE,
// NOT_PAUSABLE, IGNORES_SHUTDOWN)". The exit codes, checkpoint and wait hint are fixed zeros
// whatever the state.
std::string status_block(std::uint32_t state, std::uint32_t accepted) {
  std::string controls = (accepted & platform::kAcceptStop) ? "STOPPABLE" : "NOT_STOPPABLE";
  controls += ", NOT_PAUSABLE, ";
  controls += (accepted & platform::kAcceptShutdown) ? "ACCEPTS_SHUTDOWN" : "IGNORES_SHUTDOWN";
  return std::string("\r\nSERVICE_NAME: ") + kService + " \r\n        TYPE               : 10  WIN32_OWN_PROCESS  \r\n" +
         "        STATE              : " + std::to_string(state) + "  " + state_name(state) + " \r\n" +
         "                                (" + controls + ")\r\n" +
         "        WIN32_EXIT_CODE    : 0  (0x0)\r\n        SERVICE_EXIT_CODE  : 0  (0x0)\r\n" +
         "        CHECKPOINT         : 0x0\r\n        WAIT_HINT          : 0x0\r\n";
}

// The code goes into the text and is also the return value: call "OpenService" with code 5 prints
// "[SC] OpenService FAILED 5:" and returns 5.
int sc_failed(const std::string& call, int code, const std::string& text) {
  return say("[SC] " + call + " FAILED " + std::to_string(code) + ":\r\n\r\n" + text + "\r\n\r\n", code);
}

int sc_main(const std::vector<std::string>& args) {
  if (args.size() < 2) return say("DESCRIPTION:\r\n        SC is a command line program used for communicating with the Service Control Manager.\r\n", 1);
  auto dir = platform::service_manager_dir();
  const std::string& verb = args[0];
  const std::string open_call = verb == "qc" ? "OpenService" : verb == "query" ? "EnumQueryServicesStatus:OpenService" : "OpenService";
  // This test comes before the verbs, so an unknown verb for a service that is not installed also
  // gets 1060. The service name must match in case too, and dir is dereferenced only once it is
  // known to be set.
  if (!dir || args[1] != kService || !Scm{*dir}.installed()) {
    return sc_failed(open_call, 1060, "The specified service does not exist as an installed service.");
  }
  Scm scm{*dir};
  // Taken once, before the verb is looked at: query, stop and start all work from this one
  // reading.
  auto [state, accepted] = scm.state();
  if (verb == "query") return say(status_block(state, accepted), 0);
  if (verb == "qc") {
    const std::string t = scm.start_type();
    const std::string type = t == "demand" ? "3   DEMAND_START" : t == "disabled" ? "4   DISABLED" : "2   AUTO_START";
    return say(std::string("[SC] QueryServiceConfig SUCCESS\r\n\r\nSERVICE_NAME: ") + kService +
                   "\r\n        TYPE               : 10  WIN32_OWN_PROCESS \r\n        START_TYPE         : " + type +
                   "\r\n        ERROR_CONTROL      : 1   NORMAL\r\n        BINARY_PATH_NAME   : " + scm.command() +
                   "\r\n        LOAD_ORDER_GROUP   : \r\n        TAG                : 0\r\n        DISPLAY_NAME       : "
                   "Vorn Access 門禁服務\r\n        DEPENDENCIES       : \r\n        SERVICE_START_NAME : LocalSystem\r\n",
               0);
  }
  if (verb == "config") {
    // The option and its value are separate arguments, as in config VornAccess start= demand. A
    // joined "start=demand" makes three arguments and is refused with 87.
    if (args.size() != 4 || args[2] != "start=" ||
        (args[3] != "demand" && args[3] != "auto" && args[3] != "disabled")) {
      return sc_failed("ChangeServiceConfig", 87, "The parameter is incorrect.");
    }
    // powershell_main sets this variable before it runs sc.exe, which is how the elevated run is
    // told from a plain one. Only the exact value "1" counts.
    const char* elevated = std::getenv("VORN_SC_ELEVATED");
    if (fs::exists(scm.dir / "config-needs-admin") && !(elevated && std::string(elevated) == "1")) {
      return sc_failed("OpenService", 5, "Access is denied.");
    }
    if (!platform::write_file_atomic(scm.dir / "start-type", args[3] + "\n")) {
      return sc_failed("ChangeServiceConfig", 5, "Access is denied.");
    }
    return say("[SC] ChangeServiceConfig SUCCESS\r\n", 0);
  }
  if (verb == "stop") {
    // Must come before the mask test: a stopped service has an empty mask and would otherwise be
    // answered with 1061 instead of 1062.
    if (state == platform::kServiceStopped) return sc_failed("ControlService", 1062, "The service has not been started.");
    if (!(accepted & platform::kAcceptStop)) {
      return sc_failed("ControlService", 1061, "The service cannot accept control messages at this time.");
    }
    // Opened for appending, so a request already in the file is kept and this one is added after
    // it.
    FILE* f = std::fopen((scm.dir / "control").c_str(), "a");
    if (!f) return sc_failed("ControlService", 5, "Access is denied.");
    std::fputs("1\n", f);
    std::fclose(f);
    // The request has only been written at this point, so the answer is STOP_PENDING without
    // reading the state again. A caller learns of the actual stop from a later query.
    return say(status_block(platform::kServiceStopPending, accepted), 0);
  }
  if (verb == "start") {
    // Checked ahead of the state, so a service that was disabled while running answers 1058, not
    // 1056.
    if (scm.start_type() == "disabled") {
      return sc_failed("StartService", 1058,
                       "The service cannot be started, either because it is disabled or because it has no enabled "
                       "devices associated with it.");
    }
    // Anything but stopped is refused, so a service still starting or stopping also gets 1056.
    if (state != platform::kServiceStopped) return sc_failed("StartService", 1056, "An instance of the service is already running.");
    auto pid = platform::start_service_process(platform::ServiceHandle{scm.dir});
    if (!pid) return sc_failed("StartService", 2, "The system cannot find the file specified.");
    // The block shows START_PENDING with no accepted controls, whatever the new process has
    // reported by now; the PID lines are added after it.
    return say(status_block(platform::kServiceStartPending, 0) + "        PID                : " +
                   std::to_string(*pid) + "\r\n        FLAGS              : \r\n",
               0);
  }
  return say("[SC] 不支援的命令\r\n", 1);
}

// ---- powershell.exe ----

int powershell_main(const std::vector<std::string>& args, const fs::path& tools) {
  // The whole script must arrive as one argument after the three switches.
  if (args.size() != 4 || args[0] != "-NoProfile" || args[1] != "-NonInteractive" || args[2] != "-Command") {
    std::fputs("不支援的 PowerShell 呼叫\n", stderr);
    return 1;
  }
  // Both scripts are compared character for character. If the tray's wording changes, the text
  // here must change with it, or the call ends in the unsupported script message.
  const std::string path_script =
      std::string("$s=Get-CimInstance Win32_Service -Filter \"Name='") + kService + "'\"; if($s){$s.PathName}";
  const std::string elevate_script = std::string("$p=Start-Process sc.exe -ArgumentList 'config','") + kService +
                                     "','start=','demand' -Verb RunAs -WindowStyle Hidden -Wait -PassThru; exit "
                                     "$p.ExitCode";
  auto dir = platform::service_manager_dir();
  if (args[3] == path_script) {
    // A missing service prints nothing and still returns 0, matching the script's if($s), which
    // has no other branch.
    if (dir && Scm{*dir}.installed()) return say(Scm{*dir}.command() + "\r\n", 0);
    return 0;
  }
  if (args[3] == elevate_script) {
    // Looked at before sc.exe is started, so a refusal leaves the start type as it was.
    if (dir && trimmed(read_text(*dir / "consent")) == "refuse") {
      std::fputs("Start-Process : This command cannot be run due to the error: The operation was canceled by the user.\n",
                 stderr);
      return 1;
    }
    ::setenv("VORN_SC_ELEVATED", "1", 1);
    // Runs the sc.exe beside this program. Its exit code is passed on, as the script's exit
    // $p.ExitCode does; 1 stands for a run that gave no result.
    auto r = platform::run_process((tools / "sc.exe").string(), {"config", kService, "start=", "demand"}, 60'000);
    return r ? r->exit_code : 1;
  }
  std::fputs("不支援的 PowerShell 指令碼\n", stderr);
  return 1;
}

// ---- reg.exe ----

std::string store_key(const std::string& key) {
  // The long and short root names lead to the same stored key. HKCU\Software\X becomes
  // HKEY_CURRENT_USER\Software\X, while HKLM\Software\X becomes Software\X, as machine keys are
  // stored without a root. Prefixes must match in upper case.
  for (const auto& [prefix, root] : {std::pair<std::string, std::string>{"HKCU\\", "HKEY_CURRENT_USER\\"},
                                     {"HKEY_CURRENT_USER\\", "HKEY_CURRENT_USER\\"},
                                     {"HKLM\\", ""},
                                     {"HKEY_LOCAL_MACHINE\\", ""}}) {
    if (key.starts_with(prefix)) return root + key.substr(prefix.size());
  }
  // Empty means an unknown root. A bare "HKLM\" also comes out empty, so callers reject it in the
  // same way.
  return "";
}

int reg_main(const std::vector<std::string>& args) {
  // The nine arguments are accepted in this order only, though the real program is freer; any
  // other form ends in the syntax error at the bottom.
  if (args.size() == 9 && args[0] == "add" && args[2] == "/v" && args[4] == "/t" && args[5] == "REG_SZ" &&
      args[6] == "/d" && args[8] == "/f") {
    const std::string key = store_key(args[1]);
    if (key.empty()) return say("ERROR: Invalid key name.\r\n", 1);
    if (!platform::write_registry_value(key, args[3], platform::RegistryValue(args[7]))) {
      return say("ERROR: Access is denied.\r\n", 1);
    }
    return say("The operation completed successfully.\r\n", 0);
  }
  if (args.size() == 4 && args[0] == "query" && args[2] == "/v") {
    const std::string key = store_key(args[1]);
    // An unknown root skips the store and ends in the same error as a missing value.
    auto v = key.empty() ? std::nullopt : platform::read_registry_value(key, args[3]);
    if (!v) return say("ERROR: The system was unable to find the specified registry key or value.\r\n", 1);
    // Prints the key as the caller typed it, not in its stored form.
    if (auto* s = std::get_if<std::string>(&*v)) return say("\r\n" + args[1] + "\r\n    " + args[3] + "    REG_SZ    " + *s + "\r\n\r\n", 0);
    return say("\r\n" + args[1] + "\r\n    " + args[3] + "    REG_DWORD    0x" +
                   [&] { char b[16]; std::snprintf(b, sizeof b, "%x", std::get<std::uint32_t>(*v)); return std::string(b); }() + "\r\n\r\n",
               0);
  }
  return say("ERROR: Invalid syntax.\r\n", 1);
}

// ---- cmd.exe and clip.exe ----

int cmd_main(const std::vector<std::string>& args) {
  // The empty argument is the window title. The real start command takes a first quoted argument
  // as the title, so callers put an empty one ahead of the address.
  if (args.size() != 4 || args[0] != "/C" || args[1] != "start" || !args[2].empty()) return 1;
  const fs::path root = platform::windows_root();
  std::error_code ec;
  // The error is not examined here: if the folder cannot be made, opening the file below fails and
  // gives 1.
  fs::create_directories(root, ec);
  FILE* f = std::fopen((root / "opened.txt").c_str(), "a");
  if (!f) return 1;
  std::fputs((args[3] + "\n").c_str(), f);
  std::fclose(f);
  return 0;
}

int clip_main() {
  // Copies the input byte for byte, line ends included. The extra parentheses around the first
  // iterator keep this from being parsed as a function declaration.
  std::string text((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
  const fs::path root = platform::windows_root();
  std::error_code ec;
  fs::create_directories(root, ec);
  return platform::write_file_atomic(root / "clipboard.txt", text) ? 0 : 1;
}

// ---- taskkill.exe ----

int taskkill_main(const std::vector<std::string>& args) {
  bool force = false;
  struct Filter {
    std::string name, op, value;
  };
  std::vector<Filter> filters;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string a = lower(args[i]);
    if (a == "/f") {
      force = true;
    } else if (a == "/fi" && i + 1 < args.size()) {
      // Two words and then the rest of the line, so a value may contain spaces: "IMAGENAME eq my
      // app.exe" gives imagename, eq and "my app.exe". Only the one space after the operator is
      // removed.
      std::istringstream words(args[++i]);
      Filter f;
      words >> f.name >> f.op;
      std::getline(words, f.value);
      if (!f.value.empty() && f.value.front() == ' ') f.value.erase(0, 1);
      f.name = lower(f.name);
      f.op = lower(f.op);
      if ((f.op != "eq" && f.op != "ne") || (f.name != "imagename" && f.name != "pid" && f.name != "username")) {
        return say("ERROR: The search filter cannot be recognized.\r\n", 1);
      }
      filters.push_back(std::move(f));
    } else {
      return say("ERROR: Invalid argument/option - '" + args[i] + "'.\r\n", 1);
    }
  }
  // Without this check a call with no filter would match every registered process, since match
  // starts out true.
  if (filters.empty()) return say("ERROR: Invalid syntax.\r\n", 1);
  std::string out;
  for (const platform::SessionProcess& p : platform::session_processes()) {
    bool match = true;
    for (const Filter& f : filters) {
      // Image and user names are compared without regard to case. The PID is compared as text, so
      // "042" does not match process 42.
      const std::string have = f.name == "imagename" ? lower(p.image) : f.name == "pid" ? std::to_string(p.pid) : lower(p.user);
      const bool equal = have == lower(f.value);
      // All filters must hold together. With IMAGENAME eq a.exe and PID ne 10, process 10 is
      // spared and process 11 running a.exe is signalled.
      match = match && (f.op == "eq" ? equal : !equal);
    }
    // Skips this process should it be in the table, so that it lives to print its report.
    if (!match || p.pid == static_cast<int>(::getpid())) continue;
    // Only a signal that was delivered adds a line; a process that has already gone is passed over
    // silently.
    if (::kill(p.pid, force ? SIGKILL : SIGTERM) == 0) {
      out += "SUCCESS: The process with PID " + std::to_string(p.pid) + " has been terminated.\r\n";
    }
  }
  // Nothing to end is not an error: the result is 0, as it is after a success.
  if (out.empty()) return say("INFO: No tasks running with the specified criteria.\r\n", 0);
  return say(out, 0);
}

}  // namespace

int main(int argc, char** argv) {
  const fs::path self(argv[0]);
  // The case of the name does not matter but the extension does: SC.EXE is accepted, while plain
  // sc falls through to the usage text.
  const std::string name = lower(self.filename().string());
  std::vector<std::string> args(argv + 1, argv + argc);
  if (name == "sc.exe") return sc_main(args);
  // The folder this program was started from is passed along because the elevated script has to
  // find sc.exe there.
  if (name == "powershell.exe") return powershell_main(args, self.parent_path());
  if (name == "reg.exe") return reg_main(args);
  if (name == "cmd.exe") return cmd_main(args);
  if (name == "clip.exe") return clip_main();
  if (name == "taskkill.exe") return taskkill_main(args);
  std::fputs("用法：以 sc.exe、powershell.exe、reg.exe、cmd.exe、clip.exe 或 taskkill.exe 之名執行\n", stderr);
  return 1;
}
