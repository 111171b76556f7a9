#include "backup/backup_path.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

#include "platform/files.h"
#include "platform/os_error.h"
#include "platform/windows_paths.h"

namespace vorn::backup {

namespace {

std::string_view trim_blanks(std::string_view s) {
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return s;
}

}  // namespace

Result<void> test_backup_path(std::string_view raw) {
  // A drive path such as the default "E:\Vorn-Access-backups\database" names a folder under the drive mapping.
  std::optional<std::filesystem::path> local = platform::local_path_of_absolute_path(trim_blanks(raw));
  if (!local) return fail("備份位置必須是絕對路徑");
  const std::filesystem::path& folder = *local;
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return fail("無法建立備份資料夾：" + platform::os_error_text(ec.value()));
  auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(
                   std::chrono::system_clock::now().time_since_epoch()).count();
  std::filesystem::path file = folder / (".vorn-access-write-test-" + std::to_string(::getpid()) + "-" +
                                         std::to_string(nanos) + ".tmp");
  int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return fail("備份位置無法寫入：" + platform::os_error_text(errno));
  static constexpr std::string_view kText = "Vorn Access backup path write test\n";
  std::string write_error;
  ssize_t written = ::write(fd, kText.data(), kText.size());
  if (written < 0) {
    write_error = platform::os_error_text(errno);
  } else if (written != static_cast<ssize_t>(kText.size())) {
    write_error = platform::os_error_text(ENOSPC);  // a short write: the disk is full
  } else if (::fsync(fd) != 0) {
    write_error = platform::os_error_text(errno);
  }
  if (::close(fd) != 0 && write_error.empty()) write_error = platform::os_error_text(errno);
  auto removed = platform::remove_file(file);
  if (!write_error.empty()) return fail("備份位置寫入測試失敗：" + write_error);
  if (!removed) return fail("寫入測試成功，但暫存檔無法移除：" + removed.error().message);
  return {};
}

}  // namespace vorn::backup
