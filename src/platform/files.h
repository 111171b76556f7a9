#pragma once
// File operations that the Windows build does with CopyFileExW and MoveFileExW. A rename onto a program file
// that is still running can fail there for a while, so callers retry; the retry count and its pause are
// parameters and the pause goes through the process clock, so tests run it in no time.
#include <filesystem>
#include <functional>
#include <string>

#include "platform/result.h"

namespace vorn::platform {

// Copies source to target, replacing target. The error text is the system's.
Result<void> copy_file_replacing(const std::filesystem::path& source, const std::filesystem::path& target);
// Renames source over target atomically, replacing target. The error text is the system's.
Result<void> rename_replacing(const std::filesystem::path& source, const std::filesystem::path& target);

// Renames source over target, retrying up to attempts times with pause_ms between failures (the pause follows
// every failure, the last included). Gives the last system error text after the last failure.
Result<void> rename_with_retry(const std::filesystem::path& source, const std::filesystem::path& target,
                               int attempts = 20, int pause_ms = 500);

// Test hook: when set, each rename first asks it; a non-empty text fails that rename with the text.
void set_rename_fault(std::function<std::string(const std::filesystem::path& target)> fault);

// Who may read a written file: everyone (0644 here), or only the owner (0600; the Windows build restricts the
// file to the service account and administrators).
enum class FileAccess { shared, owner_only };

// Writes text to a temporary file beside path and renames it over path, so readers never see half a file.
Result<void> write_file_atomic(const std::filesystem::path& path, std::string_view text,
                               FileAccess access = FileAccess::shared);

// The folder of a small store that stands in for a Windows system store (registry values, firewall rules): the
// environment variable when set (tests point it at a temp folder), else $XDG_CONFIG_HOME/vorn-access/<leaf>,
// else ~/.config/vorn-access/<leaf>, else /var/lib/vorn-access/<leaf>.
std::filesystem::path config_store_dir(const char* variable, std::string_view leaf);

// The file called name in the folder of file; name alone when file has no folder part (the working folder).
std::filesystem::path file_beside(const std::filesystem::path& file, std::string_view name);

}  // namespace vorn::platform
