#pragma once
// Windows folder paths ("C:\Program Files\701Kelvo") as this platform sees them. There is no drive C: here:
// a path with a drive letter is looked up under a root folder, the drive letter as its first folder
// ("<root>/C/Program Files/701Kelvo"). The root is windows_root(): VORN_WINDOWS_ROOT when set (tests point it at
// a temp folder), else the folder "windows" beside the registry stand-in's store (~/.config/vorn-access/windows),
// so a plain start has drives to write to; on a fresh machine it holds nothing, as a PC without the legacy
// programs does.
#include <filesystem>
#include <optional>
#include <string_view>

namespace vorn::platform {

std::filesystem::path windows_root();
// The local path of a "X:\..." path; none when the text has no drive letter. "." and ".." are read as Windows
// reads them: ".." leaves one folder and never climbs above the drive.
std::optional<std::filesystem::path> local_path_of_windows_path(std::string_view windows_path);
// The local path of a text that names an absolute path here: a drive path through the mapping above, or an
// absolute path of this system ("/srv/backup"); none for any other text, which is relative.
std::optional<std::filesystem::path> local_path_of_absolute_path(std::string_view text);
// Whether the Windows path names an existing folder.
bool windows_folder_exists(std::string_view windows_path);

}  // namespace vorn::platform
