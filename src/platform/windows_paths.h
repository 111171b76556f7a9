#pragma once
// Windows folder paths ("C:\Program Files\701Kelvo") as this platform sees them. There is no drive C: here:
// a path with a drive letter is looked up under the folder VORN_WINDOWS_ROOT names, the drive letter as its
// first folder ("<root>/C/Program Files/701Kelvo"). Without that variable no Windows path exists, which is
// what a machine without the legacy programs looks like.
#include <filesystem>
#include <optional>
#include <string_view>

namespace vorn::platform {

// The local path of a "X:\..." path; none when VORN_WINDOWS_ROOT is unset or the text has no drive letter.
std::optional<std::filesystem::path> local_path_of_windows_path(std::string_view windows_path);
// Whether the Windows path names an existing folder.
bool windows_folder_exists(std::string_view windows_path);

}  // namespace vorn::platform
