// Child processes through CreateProcessW. Every child is put in a job object that kills what is in it when its
// last handle closes: a child run for its output is killed with whatever it started when its time runs out, and
// a long-running child dies with this process however it ends. A child inherits only the handles listed for it.
#include "platform/process.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <map>
#include <mutex>
#include <thread>

#include "platform/cmdline.h"
#include "platform/windows/win32.h"

namespace vorn::platform {

namespace {

using win32::Handle;

bool is_file(const std::filesystem::path& p) {
  const DWORD a = GetFileAttributesW(p.c_str());
  return a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY);
}

// The file itself, or with ".exe" added when it has no extension.
std::optional<std::filesystem::path> executable_at(const std::filesystem::path& p) {
  if (is_file(p)) return p;
  if (!p.has_extension()) {
    std::filesystem::path exe = p;
    exe += L".exe";
    if (is_file(exe)) return exe;
  }
  return std::nullopt;
}

bool has_folder_part(std::string_view program) { return program.find_first_of("/\\:") != std::string_view::npos; }

// A job that kills every process in it when its last handle closes.
Result<Handle> kill_on_close_job() {
  Handle job(CreateJobObjectW(nullptr, nullptr));
  if (!job.valid()) return win32::fail_last();
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  if (!SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &limits, sizeof limits)) {
    return win32::fail_last();
  }
  return job;
}

Handle inheritable(HANDLE h) {
  SetHandleInformation(h, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
  return Handle(h);
}

Result<Handle> null_device(bool for_writing) {
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  HANDLE h = CreateFileW(L"NUL", for_writing ? GENERIC_WRITE : GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                         &sa, OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return win32::fail_last();
  return Handle(h);
}

struct Pipe {
  Handle ours, theirs;
};
// A pipe whose child end (read for the child's input, write for its output) is inheritable.
Result<Pipe> make_pipe(bool child_reads) {
  HANDLE r = nullptr, w = nullptr;
  if (!CreatePipe(&r, &w, nullptr, 0)) return win32::fail_last();
  Pipe p;
  if (child_reads) {
    p.theirs = inheritable(r);
    p.ours = Handle(w);
  } else {
    p.theirs = inheritable(w);
    p.ours = Handle(r);
  }
  return p;
}

struct Started {
  Handle process;
  DWORD pid = 0;
};

// Starts the program suspended with exactly the three handles inherited, puts it in the job (when given) and
// lets it run.
Result<Started> create_process(const std::filesystem::path& program, const std::vector<std::string>& args,
                               HANDLE in, HANDLE out, HANDLE err, HANDLE job, DWORD flags,
                               const std::wstring* environment, const std::filesystem::path& folder = {}) {
  std::vector<std::string> words{win32::narrow(program.wstring())};
  words.insert(words.end(), args.begin(), args.end());
  const std::u16string line16 = join_windows_command_line(words);
  std::wstring line(line16.begin(), line16.end());

  HANDLE handles[3] = {in, out, err};
  DWORD count = 0;
  for (HANDLE h : {in, out, err}) {
    if (std::find(handles, handles + count, h) == handles + count) handles[count++] = h;
  }
  SIZE_T size = 0;
  InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
  std::vector<unsigned char> storage(size);
  auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage.data());
  if (!InitializeProcThreadAttributeList(attributes, 1, 0, &size)) return win32::fail_last();
  const bool listed = UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles,
                                                count * sizeof(HANDLE), nullptr, nullptr);
  STARTUPINFOEXW si{};
  si.StartupInfo.cb = sizeof si;
  si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  si.StartupInfo.hStdInput = in;
  si.StartupInfo.hStdOutput = out;
  si.StartupInfo.hStdError = err;
  if (listed) si.lpAttributeList = attributes;
  PROCESS_INFORMATION pi{};
  const DWORD create = flags | CREATE_SUSPENDED | CREATE_UNICODE_ENVIRONMENT | CREATE_NO_WINDOW |
                       (listed ? EXTENDED_STARTUPINFO_PRESENT : 0);
  const BOOL ok = CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE, create,
                                 environment ? const_cast<wchar_t*>(environment->c_str()) : nullptr,
                                 folder.empty() ? nullptr : folder.c_str(), &si.StartupInfo, &pi);
  DeleteProcThreadAttributeList(attributes);
  if (!ok) return win32::fail_last();
  Handle thread(pi.hThread);
  Started s{Handle(pi.hProcess), pi.dwProcessId};
  if (job && !AssignProcessToJobObject(job, s.process.get())) {
    auto e = win32::last_error();
    TerminateProcess(s.process.get(), 1);
    return std::unexpected(e);
  }
  ResumeThread(thread.get());
  return s;
}

Result<std::filesystem::path> resolve_program(const std::string& program) {
  auto found = find_program(program);
  if (!found) return fail(win32::error_text(ERROR_FILE_NOT_FOUND), ERROR_FILE_NOT_FOUND);
  return std::filesystem::path(win32::wide(std::string_view(*found)));
}

// Reads the pipe to its end, keeping at most cap bytes.
void drain(HANDLE pipe, std::string& sink, std::size_t cap) {
  char chunk[4096];
  DWORD got = 0;
  while (ReadFile(pipe, chunk, sizeof chunk, &got, nullptr) && got > 0) {
    const std::size_t room = cap - std::min(cap, sink.size());
    sink.append(chunk, std::min<std::size_t>(room, got));
  }
}

// The long-running children and the job they die with: the job's handle is never closed, so the system closes
// it, and kills them, when this process ends.
struct Children {
  std::mutex mutex;
  Handle job;
  std::map<int, Handle> running;
};
Children& children() {
  static auto* c = new Children;
  return *c;
}

// The inherited environment block with the given names replaced (names compare without case, as Windows does).
std::wstring environment_block(const std::vector<std::pair<std::string, std::string>>& environment) {
  std::wstring block;
  if (wchar_t* env = GetEnvironmentStringsW()) {
    for (const wchar_t* e = env; *e; e += wcslen(e) + 1) {
      const std::wstring_view entry(e);
      const bool replaced = std::ranges::any_of(environment, [&](const auto& kv) {
        const std::wstring name = win32::wide(std::string_view(kv.first));
        return entry.size() > name.size() && entry[name.size()] == L'=' &&
               _wcsnicmp(entry.data(), name.c_str(), name.size()) == 0;
      });
      if (!replaced) block.append(entry).push_back(L'\0');
    }
    FreeEnvironmentStringsW(env);
  }
  for (const auto& [name, value] : environment) block.append(win32::wide(name + "=" + value)).push_back(L'\0');
  block.push_back(L'\0');
  return block;
}

}  // namespace

Result<ProcessOutput> run_process_with(const std::string& program, const std::vector<std::string>& args,
                                       const ProcessOptions& options) {
  const std::optional<std::string>& input = options.input;
  const std::filesystem::path path = TRY(resolve_program(program));
  Pipe out = TRY(make_pipe(false));
  Pipe err = TRY(make_pipe(false));
  Pipe in;
  Handle null_in;
  if (input) in = TRY(make_pipe(true));
  else null_in = TRY(null_device(false));
  Handle job = TRY(kill_on_close_job());
  const std::wstring block = environment_block(options.environment);
  Started child = TRY(create_process(path, args, input ? in.theirs.get() : null_in.get(), out.theirs.get(),
                                     err.theirs.get(), job.get(), 0, options.environment.empty() ? nullptr : &block,
                                     options.working_folder));
  // Our copies of the child's ends go, so each pipe ends when the child (and what it started) closes its own.
  out.theirs.reset();
  err.theirs.reset();
  in.theirs.reset();

  ProcessOutput result;
  std::thread read_out([&] { drain(out.ours.get(), result.out, options.output_cap); });
  std::thread read_err([&] { drain(err.ours.get(), result.err, options.output_cap); });
  std::thread write_in;
  if (input) {
    write_in = std::thread([&] {
      std::string_view rest = *input;
      while (!rest.empty()) {
        DWORD wrote = 0;
        const DWORD want = static_cast<DWORD>(std::min<std::size_t>(rest.size(), 1 << 16));
        if (!WriteFile(in.ours.get(), rest.data(), want, &wrote, nullptr) || wrote == 0) {
          result.input_failed = true;
          break;
        }
        rest.remove_prefix(wrote);
      }
      in.ours.reset();
    });
  }
  const DWORD wait = options.timeout_ms < 0
                         ? INFINITE
                         : static_cast<DWORD>(std::clamp<std::int64_t>(options.timeout_ms, 0, INFINITE - 1));
  if (WaitForSingleObject(child.process.get(), wait) == WAIT_TIMEOUT) result.timed_out = true;
  // Whatever the child left running goes with it; their ends of the pipes close and the readers finish.
  TerminateJobObject(job.get(), 1);
  WaitForSingleObject(child.process.get(), INFINITE);
  if (write_in.joinable()) write_in.join();
  read_out.join();
  read_err.join();
  DWORD code = 0;
  if (!result.timed_out && GetExitCodeProcess(child.process.get(), &code)) result.exit_code = static_cast<int>(code);
  return result;
}

std::optional<std::string> find_program(const std::string& program) {
  if (program.empty()) return std::nullopt;
  const std::filesystem::path name(win32::wide(std::string_view(program)));
  if (has_folder_part(program)) {
    auto at = executable_at(name);
    if (!at) return std::nullopt;
    return win32::narrow(at->wstring());
  }
  const wchar_t* path = _wgetenv(L"PATH");
  std::wstring_view rest = path ? path : L"";
  while (true) {
    const auto semicolon = rest.find(L';');
    std::wstring folder(rest.substr(0, semicolon));
    if (folder.empty()) folder = L".";
    if (auto at = executable_at(std::filesystem::path(folder) / name)) return win32::narrow(at->wstring());
    if (semicolon == std::wstring_view::npos) return std::nullopt;
    rest.remove_prefix(semicolon + 1);
  }
}

Result<int> start_detached_process(const std::string& program, const std::vector<std::string>& args,
                                   const std::optional<std::filesystem::path>& output_file) {
  const std::filesystem::path path = TRY(resolve_program(program));
  Handle in = TRY(null_device(false));
  Handle out;
  if (output_file) {
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    out = Handle(CreateFileW(output_file->c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa,
                             OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!out.valid()) return win32::fail_last();
  } else {
    out = TRY(null_device(true));
  }
  // Out of any job of ours, so it outlives this process.
  const DWORD flags = DETACHED_PROCESS | CREATE_NEW_PROCESS_GROUP;
  auto started = create_process(path, args, in.get(), out.get(), out.get(), nullptr, flags | CREATE_BREAKAWAY_FROM_JOB,
                                nullptr);
  if (!started) started = create_process(path, args, in.get(), out.get(), out.get(), nullptr, flags, nullptr);
  if (!started) return std::unexpected(started.error());
  return static_cast<int>(started->pid);
}

Result<int> start_child_process(const std::filesystem::path& program, const std::vector<std::string>& args,
                                const std::vector<std::pair<std::string, std::string>>& environment) {
  auto exe = executable_at(program);
  if (!exe) return fail(win32::error_text(ERROR_FILE_NOT_FOUND), ERROR_FILE_NOT_FOUND);
  const std::wstring block = environment_block(environment);

  Handle null_in = TRY(null_device(false));
  Handle null_out = TRY(null_device(true));
  Children& c = children();
  std::lock_guard lock(c.mutex);
  if (!c.job.valid()) c.job = TRY(kill_on_close_job());
  Started s = TRY(create_process(*exe, args, null_in.get(), null_out.get(), null_out.get(), c.job.get(),
                                 CREATE_NEW_PROCESS_GROUP, &block));
  const int pid = static_cast<int>(s.pid);
  c.running[pid] = std::move(s.process);
  return pid;
}

Result<bool> child_has_ended(int pid) {
  Children& c = children();
  std::lock_guard lock(c.mutex);
  auto it = c.running.find(pid);
  if (it == c.running.end()) return fail(win32::error_text(ERROR_INVALID_PARAMETER), ERROR_INVALID_PARAMETER);
  if (WaitForSingleObject(it->second.get(), 0) != WAIT_OBJECT_0) return false;
  c.running.erase(it);
  return true;
}

void stop_child_process(int pid) {
  if (pid <= 0) return;
  Children& c = children();
  std::lock_guard lock(c.mutex);
  auto it = c.running.find(pid);
  if (it == c.running.end()) return;
  TerminateProcess(it->second.get(), 1);
  WaitForSingleObject(it->second.get(), INFINITE);
  c.running.erase(it);
}

int process_id() { return static_cast<int>(GetCurrentProcessId()); }

void ignore_broken_pipes() {}

Result<std::filesystem::path> own_program_path() {
  std::wstring buffer(MAX_PATH, L'\0');
  while (true) {
    const DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0) return win32::fail_last();
    if (n < buffer.size()) {
      buffer.resize(n);
      return std::filesystem::path(buffer);
    }
    buffer.resize(buffer.size() * 2);
  }
}

}  // namespace vorn::platform

namespace vorn::platform {

// The watched output is read by a thread of its own into a buffer, since an anonymous pipe has no timed read.
struct WatchedProcess::System {
  Handle job;
  Handle process;
  Handle pipe;
  Handle input;  // our end of a held standard input
  bool killed = false;
  std::optional<int> exit_code;
  std::thread reader;
  std::mutex mutex;
  std::condition_variable arrived;
  std::string buffered;
  bool ended = false;
};

Result<WatchedProcess> WatchedProcess::start(const std::string& program, const std::vector<std::string>& args,
                                             Watch watch, Input input) {
  const std::filesystem::path path = TRY(resolve_program(program));
  Pipe pipe = TRY(make_pipe(false));
  Pipe in;
  if (input == Input::held) in = TRY(make_pipe(true));
  else in.theirs = TRY(null_device(false));
  Handle job = TRY(kill_on_close_job());
  HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE), err = GetStdHandle(STD_ERROR_HANDLE);
  if (watch == Watch::output) out = pipe.theirs.get();
  else err = pipe.theirs.get();
  // The output that is not watched is ours, inherited as it is (when this process has one).
  HANDLE passed = watch == Watch::output ? err : out;
  Handle passed_copy;
  if (passed && passed != INVALID_HANDLE_VALUE) {
    HANDLE copy = nullptr;
    if (DuplicateHandle(GetCurrentProcess(), passed, GetCurrentProcess(), &copy, 0, TRUE, DUPLICATE_SAME_ACCESS)) {
      passed_copy = Handle(copy);
    }
  }
  if (!passed_copy.valid()) passed_copy = TRY(null_device(true));
  if (watch == Watch::output) err = passed_copy.get();
  else out = passed_copy.get();
  Started child = TRY(create_process(path, args, in.theirs.get(), out, err, job.get(), CREATE_NEW_PROCESS_GROUP, nullptr));
  pipe.theirs.reset();
  in.theirs.reset();
  auto* system = new System;
  system->job = std::move(job);
  system->process = std::move(child.process);
  system->pipe = std::move(pipe.ours);
  system->input = std::move(in.ours);
  system->reader = std::thread([system] {
    char chunk[4096];
    DWORD got = 0;
    while (ReadFile(system->pipe.get(), chunk, sizeof chunk, &got, nullptr) && got > 0) {
      std::lock_guard lock(system->mutex);
      system->buffered.append(chunk, got);
      system->arrived.notify_all();
    }
    std::lock_guard lock(system->mutex);
    system->ended = true;
    system->arrived.notify_all();
  });
  return WatchedProcess(system);
}

WatchedProcess::WatchedProcess(WatchedProcess&& other) noexcept : system_(std::exchange(other.system_, nullptr)) {}

WatchedProcess::~WatchedProcess() {
  if (!system_) return;
  kill();
  // Everything in the job is gone, so the pipe's other end is closed and the reader finishes.
  system_->reader.join();
  delete system_;
}

std::optional<std::size_t> WatchedProcess::read_some(char* buffer, std::size_t size, int timeout_ms) {
  std::unique_lock lock(system_->mutex);
  const bool ready = system_->arrived.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] {
    return !system_->buffered.empty() || system_->ended;
  });
  if (!ready) return std::nullopt;
  const std::size_t n = std::min(size, system_->buffered.size());
  std::copy_n(system_->buffered.data(), n, buffer);
  system_->buffered.erase(0, n);
  return n;
}

bool WatchedProcess::ended_within(int timeout_ms) {
  const bool ended =
      WaitForSingleObject(system_->process.get(), static_cast<DWORD>(std::max(timeout_ms, 0))) == WAIT_OBJECT_0;
  if (ended && !system_->killed) {
    DWORD code = 0;
    if (GetExitCodeProcess(system_->process.get(), &code)) system_->exit_code = static_cast<int>(code);
  }
  return ended;
}

void WatchedProcess::kill() {
  if (WaitForSingleObject(system_->process.get(), 0) != WAIT_OBJECT_0) system_->killed = true;
  TerminateJobObject(system_->job.get(), 1);
  WaitForSingleObject(system_->process.get(), INFINITE);
}

void WatchedProcess::close_input() { system_->input.reset(); }

std::optional<int> WatchedProcess::exit_code() const { return system_->exit_code; }

int WatchedProcess::id() const { return static_cast<int>(GetProcessId(system_->process.get())); }

}  // namespace vorn::platform
