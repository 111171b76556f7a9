#include "platform/files.h"

#include <cstdlib>
#include <mutex>

#include "platform/clock.h"
#include "platform/native.h"

namespace vorn::platform {

namespace {
std::mutex fault_mutex;
std::function<std::string(const std::filesystem::path&)> rename_fault;
std::function<std::string(const std::filesystem::path&)> remove_fault;

// The text of the fault hook for the path, empty when there is no hook or it lets the call through.
std::string fault_text(const std::function<std::string(const std::filesystem::path&)>& hook,
                       const std::filesystem::path& path) {
  std::lock_guard lock(fault_mutex);
  return hook ? hook(path) : std::string();
}

}  // namespace

namespace native {
std::string rename_fault_text(const std::filesystem::path& target) { return fault_text(rename_fault, target); }
std::string remove_fault_text(const std::filesystem::path& path) { return fault_text(remove_fault, path); }
}  // namespace native

void set_remove_fault(std::function<std::string(const std::filesystem::path&)> fault) {
  std::lock_guard lock(fault_mutex);
  remove_fault = std::move(fault);
}

void set_rename_fault(std::function<std::string(const std::filesystem::path&)> fault) {
  std::lock_guard lock(fault_mutex);
  rename_fault = std::move(fault);
}

Result<void> rename_with_retry(const std::filesystem::path& source, const std::filesystem::path& target,
                               int attempts, int pause_ms) {
  Error last("rename was not attempted");
  for (int i = 0; i < attempts; ++i) {
    auto r = rename_replacing(source, target);
    if (r) return {};
    last = r.error();
    sleep_ms(pause_ms);
  }
  return std::unexpected(last);
}

Result<void> remove_with_retry(const std::filesystem::path& path, int attempts, int pause_ms) {
  Error last("remove was not attempted");
  for (int i = 0; i < attempts; ++i) {
    auto r = remove_file(path);
    if (r || !path_exists(path)) return {};
    last = r.error();
    sleep_ms(pause_ms);
  }
  return std::unexpected(last);
}

std::filesystem::path config_store_dir(const char* variable, std::string_view leaf) {
  if (const char* d = std::getenv(variable); d && *d) return d;
  if (const char* x = std::getenv("XDG_CONFIG_HOME"); x && *x) return std::filesystem::path(x) / "vorn-access" / leaf;
  if (auto home = native::home_dir()) return *home / ".config" / "vorn-access" / leaf;
  return native::machine_data_dir() / "vorn-access" / leaf;
}

std::filesystem::path utf8_path(std::string_view text) {
  return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

std::string path_utf8(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

std::filesystem::path path_plus(const std::filesystem::path& path, std::string_view suffix) {
  return utf8_path(path_utf8(path) + std::string(suffix));
}

std::filesystem::path file_beside(const std::string& file, std::string_view name) {
  return file_beside(utf8_path(file), name);
}

std::filesystem::path file_beside(const std::filesystem::path& file, std::string_view name) {
  std::filesystem::path folder = file.parent_path();
  return folder.empty() ? utf8_path(name) : folder / utf8_path(name);
}

}  // namespace vorn::platform
