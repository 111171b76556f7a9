#include "platform/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "platform/clock.h"
#include "platform/os_error.h"

namespace vorn::platform {

namespace {
std::mutex fault_mutex;
std::function<std::string(const std::filesystem::path&)> rename_fault;
}  // namespace

void set_rename_fault(std::function<std::string(const std::filesystem::path&)> fault) {
  std::lock_guard lock(fault_mutex);
  rename_fault = std::move(fault);
}

Result<void> copy_file_replacing(const std::filesystem::path& source, const std::filesystem::path& target) {
  std::error_code ec;
  std::filesystem::copy_file(source, target, std::filesystem::copy_options::overwrite_existing, ec);
  if (ec) return fail(os_error_text(ec.value()), ec.value());
  return {};
}

Result<void> rename_replacing(const std::filesystem::path& source, const std::filesystem::path& target) {
  {
    std::lock_guard lock(fault_mutex);
    if (rename_fault) {
      std::string text = rename_fault(target);
      if (!text.empty()) return fail(text);
    }
  }
  if (std::rename(source.c_str(), target.c_str()) != 0) {
    int err = errno;
    return fail(os_error_text(err), err);
  }
  return {};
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

Result<void> write_file_atomic(const std::filesystem::path& path, std::string_view text, FileAccess access) {
  std::filesystem::path tmp = path;
  tmp += ".tmp" + std::to_string(::getpid());
  const mode_t mode = access == FileAccess::owner_only ? 0600 : 0644;
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) return fail(os_error_text(errno), errno);
  // A left-over temporary file of another mode keeps its mode through O_TRUNC.
  if (access == FileAccess::owner_only) (void)::fchmod(fd, mode);
  std::string_view rest = text;
  while (!rest.empty()) {
    ssize_t n = ::write(fd, rest.data(), rest.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      int err = n < 0 ? errno : EIO;
      ::close(fd);
      std::error_code ec;
      std::filesystem::remove(tmp, ec);
      return fail(os_error_text(err), err);
    }
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
  if (::close(fd) != 0) {
    int err = errno;
    std::error_code ec;
    std::filesystem::remove(tmp, ec);
    return fail(os_error_text(err), err);
  }
  if (std::rename(tmp.c_str(), path.c_str()) != 0) {
    int err = errno;
    std::error_code ec;
    std::filesystem::remove(tmp, ec);
    return fail(os_error_text(err), err);
  }
  return {};
}

std::filesystem::path config_store_dir(const char* variable, std::string_view leaf) {
  if (const char* d = std::getenv(variable); d && *d) return d;
  if (const char* x = std::getenv("XDG_CONFIG_HOME"); x && *x) return std::filesystem::path(x) / "vorn-access" / leaf;
  if (const char* h = std::getenv("HOME"); h && *h) return std::filesystem::path(h) / ".config" / "vorn-access" / leaf;
  return std::filesystem::path("/var/lib/vorn-access") / leaf;
}

std::filesystem::path file_beside(const std::filesystem::path& file, std::string_view name) {
  std::filesystem::path folder = file.parent_path();
  return folder.empty() ? std::filesystem::path(name) : folder / name;
}

}  // namespace vorn::platform
