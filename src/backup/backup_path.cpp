#include "backup/backup_path.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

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
  std::filesystem::path folder(std::string(trim_blanks(raw)));
  if (!folder.is_absolute()) return fail("備份位置必須是絕對路徑");
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return fail("無法建立備份資料夾：" + ec.message());
  auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(
                   std::chrono::system_clock::now().time_since_epoch()).count();
  std::filesystem::path file = folder / (".vorn-access-write-test-" + std::to_string(::getpid()) + "-" +
                                         std::to_string(nanos) + ".tmp");
  int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return fail(std::string("備份位置無法寫入：") + std::strerror(errno));
  static constexpr std::string_view kText = "Vorn Access backup path write test\n";
  std::string write_error;
  if (::write(fd, kText.data(), kText.size()) != static_cast<ssize_t>(kText.size()) || ::fsync(fd) != 0)
    write_error = std::strerror(errno);
  if (::close(fd) != 0 && write_error.empty()) write_error = std::strerror(errno);
  std::filesystem::remove(file, ec);
  if (!write_error.empty()) return fail("備份位置寫入測試失敗：" + write_error);
  if (ec) return fail("寫入測試成功，但暫存檔無法移除：" + ec.message());
  return {};
}

}  // namespace vorn::backup
