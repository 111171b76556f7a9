/*
 * Finds, watches, starts and stops the service by running Windows programs and by asking the
 * service itself for its status. The port search goes from the registered command line to
 * runtime.json and falls back to the registry; the address it yields is what status requests use.
 * Starting and stopping first secure demand start, then give sc.exe the order, then look
 * repeatedly until the effect is seen or time runs out. The calls block their caller for as long
 * as these programs and waits take.
 */
#include "tray/service_link.h"

#include "platform/clock.h"
#include "platform/cmdline.h"
#include "platform/environment.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/read_file.h"
#include "platform/registry.h"
#include "platform/system_program.h"
#include "platform/utf8.h"

namespace vorn::tray {

namespace fs = std::filesystem;

namespace {

// Outside programs normally end in moments; these limits only keep a stuck one from holding the tray for ever.
constexpr std::int64_t kProgramTimeoutMs = 120'000;
// The consent prompt waits for the user; ten minutes is more than anyone keeps it open.
constexpr std::int64_t kElevationTimeoutMs = 600'000;
constexpr std::int64_t kServiceWaitMs = 30'000;
// For this long after the start order a STOPPED reading is not yet taken as a failed start.
constexpr std::int64_t kStartGraceMs = 2'000;
constexpr std::int64_t kWaitStepMs = 300;

constexpr const char* kNoServiceText = "找不到 Vorn Access 服務，請重新安裝";

// These are the code points with Unicode's White_Space property. The zero width space U+200B is
// not among them and stays part of a word.
bool is_unicode_space(char32_t c) {
  switch (c) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20: case 0x85: case 0xA0: case 0x1680:
    case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

// first is the byte where the first other character begins and last the byte after the final one.
// For two spaces, "ab" and a space they are 2 and 4, which gives "ab". Working by code point keeps
// a multi-byte space from being cut apart.
std::string trim_unicode_space(std::string_view text) {
  std::size_t pos = 0, first = std::string_view::npos, last = 0;
  while (pos < text.size()) {
    const std::size_t at = pos;
    char32_t c = platform::next_code_point(text, pos);
    if (!is_unicode_space(c)) {
      if (first == std::string_view::npos) first = at;
      last = pos;
    }
  }
  if (first == std::string_view::npos) return "";
  return std::string(text.substr(first, last - first));
}

fs::path tools_folder() {
  if (auto d = platform::get_environment_variable("VORN_WINDOWS_TOOLS"); d && !d->empty()) return platform::utf8_path(*d);
  auto exe = platform::own_program_path();
  return exe ? exe->parent_path() / "windows-tools" : fs::path();
}

// The script prints nothing when the service is not registered, and the port search then turns to
// ProgramData.
std::string powershell_service_script() {
  return std::string("$s=Get-CimInstance Win32_Service -Filter \"Name='") + kServiceName + "'\"; if($s){$s.PathName}";
}

// RunAs brings up the consent prompt. -Wait with -PassThru lets the script end with sc.exe's own
// exit code, which ensure_demand_start checks. "start=" and "demand" are separate arguments
// because sc.exe expects the value apart from the equals sign.
std::string powershell_elevation_script() {
  return std::string("$p=Start-Process sc.exe -ArgumentList 'config','") + kServiceName +
         "','start=','demand' -Verb RunAs -WindowStyle Hidden -Wait -PassThru; exit $p.ExitCode";
}

}  // namespace

std::optional<std::string> hidden_command(std::string_view program) {
  auto path = platform::system_program_path(program, tools_folder());
  if (!path) return std::nullopt;
  return *path;
}

std::optional<platform::ProcessOutput> run_hidden(std::string_view program, const std::vector<std::string>& args,
                                                  std::int64_t timeout_ms, const std::optional<std::string>& input) {
  auto r = platform::run_system_program(program, args, timeout_ms, input, tools_folder());
  if (!r) return std::nullopt;
  return *r;
}

std::optional<std::string> run_sc(const std::vector<std::string>& args) {
  auto r = run_hidden("sc.exe", args, kProgramTimeoutMs);
  if (!r || r->exit_code != 0) return std::nullopt;
  return platform::lossy_utf8(r->out);
}

bool service_is_running() {
  auto out = run_sc({"query", kServiceName});
  return out && out->find("RUNNING") != std::string::npos;
}

bool service_is_stopped() {
  auto out = run_sc({"query", kServiceName});
  return out && out->find("STOPPED") != std::string::npos;
}

bool wait_service_stopped() {
  const std::int64_t deadline = platform::steady_ms() + kServiceWaitMs;
  while (true) {
    // The clock is read before the look, so a last look still follows the deadline. If a look at
    // 29.9 s fails, the next at about 30.2 s decides the result.
    const bool passed = platform::steady_ms() >= deadline;
    const bool stopped = service_is_stopped();
    if (stopped || passed) return stopped;
    platform::sleep_ms(kWaitStepMs);
  }
}

std::vector<std::string> split_service_command_line(std::string_view text) {
  std::vector<std::string> words;
  std::string word;
  bool quoted = false;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t at = pos;
    char32_t c = platform::next_code_point(text, pos);
    // A quote may open or close inside a word: a"b c"d becomes the one word ab cd. An unclosed
    // quote runs to the end of the text.
    if (c == U'"') {
      quoted = !quoted;
    } else if (!quoted && is_unicode_space(c)) {
      if (!word.empty()) words.push_back(std::move(word));
      // After the move the content of word is unspecified, so it is cleared before the next word.
      word.clear();
    } else {
      word.append(text.substr(at, pos - at));
    }
  }
  if (!word.empty()) words.push_back(std::move(word));
  return words;
}

std::optional<fs::path> runtime_json_of_command_line(std::string_view command_line) {
  const std::vector<std::string> words = split_service_command_line(trim_unicode_space(command_line));
  for (std::size_t i = 0; i < words.size(); ++i) {
    // The first word that is exactly "service" decides. On Windows, tray.exe service D:\data\a.db
    // leads to D:\data\runtime.json.
    if (words[i] != "service") continue;
    if (i + 1 >= words.size()) return std::nullopt;
    const fs::path db = platform::utf8_path(words[i + 1]);
    // A root has no parent of its own to hold runtime.json; a bare file name means the current folder.
    if (db.has_root_path() && db.relative_path().empty()) return std::nullopt;
    return db.parent_path() / "runtime.json";
  }
  return std::nullopt;
}

// Text that is not valid UTF-8, not an object or without a usable port gives none, and
// find_service_port then goes on to the registry.
std::optional<std::uint16_t> runtime_json_port(std::string_view text) {
  if (!platform::is_valid_utf8(text)) return std::nullopt;
  auto doc = core::parse_json(text);
  if (!doc || !doc->is_object()) return std::nullopt;
  const core::JsonValue* port = doc->find("port");
  if (!port || port->kind != core::JsonKind::number) return std::nullopt;
  auto v = port->as_int64();
  if (!v || *v < 0 || *v > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(*v);
}

Result<TrayAddress> find_service_port() {
  std::optional<fs::path> runtime;
  // The exit code is not looked at: output without a usable command line simply leaves runtime
  // empty.
  if (auto ps = run_hidden("powershell.exe", {"-NoProfile", "-NonInteractive", "-Command", powershell_service_script()},
                           kProgramTimeoutMs)) {
    runtime = runtime_json_of_command_line(platform::lossy_utf8(ps->out));
  }
  if (!runtime) {
    const auto data = platform::get_environment_variable("ProgramData");
    if (!data) return fail(kNoServiceText);
    runtime = platform::utf8_path(*data) / "Vorn Access" / "runtime.json";
  }
  TrayAddress address;
  // The fallback is set first and replaced only by a value that passes its check, so a missing or
  // unreadable runtime.json still leaves an address to try.
  address.port = kFallbackPort;
  if (auto text = platform::read_file(*runtime, 1 << 20); text) {
    if (auto port = runtime_json_port(*text)) {
      address.port = *port;
      return address;
    }
  }
  if (auto reg = platform::read_service_registry_value("Port"); reg && std::holds_alternative<std::uint32_t>(*reg)) {
    const std::uint32_t v = std::get<std::uint32_t>(*reg);
    // The range is checked before narrowing; otherwise 65616 would turn into port 80.
    if (v >= 1 && v <= 65535) address.port = static_cast<std::uint16_t>(v);
  }
  return address;
}

std::optional<std::string> read_start_error() {
  auto reg = platform::read_service_registry_value("StartError");
  if (!reg || !std::holds_alternative<std::string>(*reg)) return std::nullopt;
  // The value is read as Windows hands it over: UTF-16 in a buffer of 4096 bytes with its closing NUL.
  std::u16string units = platform::utf8_to_utf16(std::get<std::string>(*reg));
  // The closing NUL takes one unit, so 2047 units just fit (2048 * 2 = 4096) and 2048 units give
  // none.
  if ((units.size() + 1) * 2 > 4096) return std::nullopt;
  if (auto nul = units.find(u'\0'); nul != std::u16string::npos) units.resize(nul);
  std::string text;
  for (std::size_t i = 0; i < units.size(); ++i) {
    char32_t c = units[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
      // Joins a surrogate pair, and ++i steps over its second half. D83D DE00 gives 0x10000 +
      // 0xF400 + 0x200 = 0x1F600. A half without its partner becomes U+FFFD below.
      c = 0x10000 + ((c - 0xD800) << 10) + (units[++i] - 0xDC00);
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = 0xFFFD;
    }
    platform::append_utf8(text, c);
  }
  if (trim_unicode_space(text).empty()) return std::nullopt;
  return text;
}

std::string start_failure_text(std::string_view reason) {
  return "Vorn Access 服務無法啟動，網站與刷卡事件收取都沒有運作。\n\n原因：" + std::string(reason) +
         "\n\n排除後可在右下角圖示選「再試一次」。";
}

// An answer from the service settles the state without running sc.exe. Without one, a service not
// seen as stopped is no_reply, which also covers pending states and a failed query. A stopped
// service counts as start_failed if it left a StartError, else as closed.
ServiceView poll_service_status(const TrayAddress& address) {
  ServiceView view;
  if (auto status = fetch_tray_status(address)) {
    view.state = ViewState::answering;
    view.status = std::move(*status);
    return view;
  }
  if (!service_is_stopped()) {
    view.state = ViewState::no_reply;
    return view;
  }
  if (auto text = read_start_error()) {
    view.state = ViewState::start_failed;
    view.text = std::move(*text);
  } else {
    view.state = ViewState::closed;
  }
  return view;
}

Result<void> ensure_demand_start() {
  // The look comes first because it needs no change: with demand start already set, neither sc
  // config nor the consent prompt is reached. The prompt is the last resort, after a change with
  // the tray's own rights has failed.
  if (auto qc = run_sc({"qc", kServiceName}); qc && qc->find("DEMAND_START") != std::string::npos) return {};
  if (run_sc({"config", kServiceName, "start=", "demand"})) return {};
  auto elevated = run_hidden("powershell.exe",
                             {"-NoProfile", "-NonInteractive", "-Command", powershell_elevation_script()},
                             kElevationTimeoutMs);
  if (elevated && !elevated->timed_out && elevated->exit_code == 0) return {};
  return fail("無法變更服務啟動方式（需要系統管理員同意）");
}

Result<TrayAddress> start_service() {
  TRY(ensure_demand_start());
  // A service that already runs gets no start order, but the loop below still waits for its answer
  // and address.
  if (!service_is_running() && !run_sc({"start", kServiceName})) {
    return fail("服務無法啟動，請確認 Windows 帳號具有啟停權限");
  }
  const std::int64_t started = platform::steady_ms();
  const std::int64_t deadline = started + kServiceWaitMs;
  while (true) {
    const bool passed = platform::steady_ms() >= deadline;
    // The port is searched anew on each turn, so one written to runtime.json during the wait is
    // picked up.
    if (auto address = find_service_port()) {
      if (fetch_tray_status(*address)) return *address;
    }
    // STOPPED seen at 1.5 s is ignored, while at 2.1 s it ends the wait early instead of using up
    // the 30 s.
    if (platform::steady_ms() - started > kStartGraceMs) {
      if (service_is_stopped() || passed) break;
    } else if (passed) {
      break;
    }
    platform::sleep_ms(kWaitStepMs);
  }
  // The service's own StartError is preferred as the reason; the fixed text serves when there is
  // none.
  return fail(start_failure_text(read_start_error().value_or("服務啟動後 30 秒內沒有回應")));
}

Result<void> stop_service() {
  // Demand start comes before the stop, so Windows does not bring the service back at the next
  // boot. If it cannot be set, the service is left as it is.
  TRY(ensure_demand_start());
  if (!service_is_stopped()) {
    if (!run_sc({"stop", kServiceName})) return fail("服務無法停止，請確認 Windows 帳號具有啟停權限");
    // sc.exe returns once the stop is requested, not when it is complete, hence the wait. A
    // service already stopped skips both steps and counts as success.
    if (!wait_service_stopped()) return fail("服務未能在 30 秒內停止");
  }
  return {};
}

}  // namespace vorn::tray
