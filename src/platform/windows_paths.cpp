#include "platform/windows_paths.h"

#include <string>
#include <system_error>
#include <vector>

#include "platform/files.h"
#include "platform/native.h"

namespace vorn::platform {

std::filesystem::path windows_root() { return config_store_dir("VORN_WINDOWS_ROOT", "windows"); }

std::optional<std::filesystem::path> local_path_of_windows_path(std::string_view w) {
  char drive = w.empty() ? '\0' : w[0];
  bool letter = (drive >= 'A' && drive <= 'Z') || (drive >= 'a' && drive <= 'z');
  if (w.size() < 3 || !letter || w[1] != ':' || w[2] != '\\') return std::nullopt;
  std::vector<std::string_view> parts;
  std::string_view rest = w.substr(3);
  while (!rest.empty()) {
    std::size_t cut = rest.find('\\');
    std::string_view part = rest.substr(0, cut);
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    if (cut == std::string_view::npos) break;
    rest.remove_prefix(cut + 1);
  }
  // Where drive paths are the system's own, the path is itself once "." and ".." are read.
  const auto root = native::drive_root();
  std::filesystem::path out = root ? *root / std::string(1, static_cast<char>(drive & ~0x20))
                                   : std::filesystem::path(std::string(1, drive) + ":\\");
  for (std::string_view part : parts) out /= utf8_path(part);
  return out;
}

std::optional<std::filesystem::path> local_path_of_absolute_path(std::string_view text) {
  if (auto mapped = local_path_of_windows_path(text)) return mapped;
  if (!text.empty() && text.front() == '/') return utf8_path(text);
  return std::nullopt;
}

bool windows_folder_exists(std::string_view windows_path) {
  auto local = local_path_of_windows_path(windows_path);
  std::error_code ec;
  return local && std::filesystem::is_directory(*local, ec);
}

}  // namespace vorn::platform
