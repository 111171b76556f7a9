/*
 * Proves that a backup folder can be used by going through a real write in it. The text is trimmed
 * and resolved to a local path, the folder is created, and a small file is created, written,
 * flushed, closed and removed. The first failing step decides the message.
 */
#include "backup/backup_path.h"

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

#include "platform/file_errors.h"
#include "platform/files.h"
#include "platform/process.h"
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
  if (auto made = platform::create_folders(folder); !made) return fail("無法建立備份資料夾：" + made.error().message);
  auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(
                   std::chrono::system_clock::now().time_since_epoch()).count();
  // Process id and clock time together keep two tests in the same folder from picking the same
  // file name.
  std::filesystem::path file = folder / (".vorn-access-write-test-" + std::to_string(platform::process_id()) + "-" +
                                         std::to_string(nanos) + ".tmp");
  if (auto made = platform::create_private_file(file); !made) return fail("備份位置無法寫入：" + made.error().message);
  static constexpr std::string_view kText = "Vorn Access backup path write test\n";
  std::string write_error;
  // The file already exists from the step above, so it is opened, not created. Each branch runs
  // only if the one before it succeeded, and the flush and close are tested because a write error
  // may show up only there.
  if (auto out = platform::FileWriter::open_existing(file); !out) {
    write_error = out.error().message;
  } else if (auto wrote = out->write_all(kText); !wrote) {
    write_error = wrote.error().message;  // a short write ends in the disk's "no space" error
  } else if (auto flushed = out->flush(); !flushed) {
    write_error = flushed.error().message;
  } else if (auto closed = out->close(); !closed) {
    write_error = closed.error().message;
  }
  // Runs after a failed write as well, so that no test file stays behind. The writer's scope ended
  // with the chain above, so it no longer holds the file.
  auto removed = platform::remove_file(file);
  // A write failure is reported ahead of a failed removal.
  if (!write_error.empty()) return fail("備份位置寫入測試失敗：" + write_error);
  if (!removed) return fail("寫入測試成功，但暫存檔無法移除：" + removed.error().message);
  return {};
}

}  // namespace vorn::backup
