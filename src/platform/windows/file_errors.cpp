#include "platform/file_errors.h"

#include <optional>

#include "platform/windows/win32.h"

namespace vorn::platform {

namespace {

// The Windows error that an error number of the C runtime stands for; 0 for a number without one.
DWORD windows_error_of(int err) {
  switch (err) {
    case ENOENT: return ERROR_PATH_NOT_FOUND;
    case EPERM:
    case EACCES: return ERROR_ACCESS_DENIED;
    case EEXIST: return ERROR_ALREADY_EXISTS;
    case ENOTDIR: return ERROR_DIRECTORY;
    case EISDIR: return ERROR_ACCESS_DENIED;  // what Windows answers for a folder opened as a file
    case EINVAL: return ERROR_INVALID_NAME;
    case ENOSPC: return ERROR_DISK_FULL;
    case EROFS: return ERROR_WRITE_PROTECT;
    case ENAMETOOLONG: return ERROR_FILENAME_EXCED_RANGE;
    case ENOTEMPTY: return ERROR_DIR_NOT_EMPTY;
    case EBUSY: return ERROR_BUSY;
    case EXDEV: return ERROR_NOT_SAME_DEVICE;
    case EMFILE: return ERROR_TOO_MANY_OPEN_FILES;
    case EIO: return ERROR_IO_DEVICE;
    default: return 0;
  }
}

bool missing_place(DWORD code) {
  return code == ERROR_PATH_NOT_FOUND || code == ERROR_FILE_NOT_FOUND || code == ERROR_INVALID_DRIVE ||
         code == ERROR_BAD_NETPATH || code == ERROR_BAD_NET_NAME || code == ERROR_INVALID_NAME;
}

// The drive ("E:") or network share ("\\server\share") that an absolute path begins with, and the folder of its
// root; none for a relative path. (std::filesystem here gives a share path no root name.)
struct PathRoot {
  std::wstring name;
  std::wstring folder;
  bool drive = false;
};
std::optional<PathRoot> root_of(const std::filesystem::path& path) {
  const std::wstring& s = path.native();
  auto separator = [](wchar_t c) { return c == L'\\' || c == L'/'; };
  if (s.size() >= 2 && s[1] == L':' && ((s[0] >= L'A' && s[0] <= L'Z') || (s[0] >= L'a' && s[0] <= L'z'))) {
    const std::wstring drive{static_cast<wchar_t>(s[0] >= L'a' ? s[0] - L'a' + L'A' : s[0]), L':'};
    return PathRoot{drive, drive + L"\\", true};
  }
  if (s.size() < 3 || !separator(s[0]) || !separator(s[1]) || s[2] == L'?' || s[2] == L'.') return std::nullopt;
  std::size_t end = 2;
  for (int part = 0; part < 2; ++part) {
    const std::size_t start = end + (part == 0 ? 0 : 1);
    end = start;
    while (end < s.size() && !separator(s[end])) ++end;
    if (end == start) return std::nullopt;
  }
  return PathRoot{s.substr(0, end), s.substr(0, end) + L"\\", false};
}

// A path whose drive or share cannot be reached: whatever failed below it, that is what the user must see.
std::optional<std::string> unreachable_root_text(const std::filesystem::path& path) {
  const std::optional<PathRoot> root = root_of(path);
  if (!root || GetFileAttributesW(root->folder.c_str()) != INVALID_FILE_ATTRIBUTES) return std::nullopt;
  const DWORD code = GetLastError();
  const std::string shown = win32::narrow(root->name);
  if (missing_place(code)) return root->drive ? "這台電腦沒有磁碟機 " + shown : "找不到網路位置 " + shown;
  return (root->drive ? "磁碟機 " : "網路位置 ") + shown + " 無法使用：" + win32::error_text(code);
}

}  // namespace

std::string file_error_text(const std::error_code& ec, const std::filesystem::path& path) {
  if (auto root = unreachable_root_text(path)) return *root;
  if (ec.category() == std::system_category()) return win32::error_text(static_cast<DWORD>(ec.value()));
  if (const DWORD code = windows_error_of(ec.value())) return win32::error_text(code);
  return "檔案系統錯誤（錯誤碼 " + std::to_string(ec.value()) + "）";
}

}  // namespace vorn::platform
