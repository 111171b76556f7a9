#pragma once
// The write test of a backup folder: the set-up wizard and the backup schedule check a folder before they use
// it for daily copies.
#include <string_view>

#include "platform/result.h"

namespace vorn::backup {

// Trims blanks; the path must be absolute ("備份位置必須是絕對路徑"). Creates the folder with its parents,
// writes a small test file there, flushes it to the disk and removes it. Each failure has its own text with
// the system's error after it.
Result<void> test_backup_path(std::string_view path);

}  // namespace vorn::backup
