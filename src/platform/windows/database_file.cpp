#include "platform/database_file.h"

#include <sqlite3.h>

#include <cstring>
#include <optional>

#include "platform/windows/win32.h"

namespace vorn::platform {

namespace {

// A file's identity on its volume: FILE_ID_INFO's 64-bit volume serial and 128-bit id (right on ReFS too), else
// the older 32-bit serial and 64-bit index where the file system has no FileIdInfo.
struct FileIdentity {
  std::uint64_t volume = 0;
  unsigned char id[16] = {};
  bool operator==(const FileIdentity& other) const {
    return volume == other.volume && std::memcmp(id, other.id, sizeof id) == 0;
  }
};

std::optional<FileIdentity> identity_of(HANDLE file) {
  FileIdentity identity;
  FILE_ID_INFO info{};
  if (GetFileInformationByHandleEx(file, FileIdInfo, &info, sizeof info)) {
    identity.volume = info.VolumeSerialNumber;
    static_assert(sizeof info.FileId == sizeof identity.id);
    std::memcpy(identity.id, &info.FileId, sizeof identity.id);
    return identity;
  }
  BY_HANDLE_FILE_INFORMATION basic{};
  if (!GetFileInformationByHandle(file, &basic)) return std::nullopt;
  identity.volume = basic.dwVolumeSerialNumber;
  const std::uint64_t index = (static_cast<std::uint64_t>(basic.nFileIndexHigh) << 32) | basic.nFileIndexLow;
  std::memcpy(identity.id, &index, sizeof index);
  return identity;
}

constexpr const char* kCannotTell = "無法確認資料庫檔案是否仍是路徑所指的檔案";

}  // namespace

Result<bool> database_file_replaced(sqlite3* db) {
  HANDLE held = INVALID_HANDLE_VALUE;
  const int rc = sqlite3_file_control(db, "main", SQLITE_FCNTL_WIN32_GET_HANDLE, &held);
  if (rc != SQLITE_OK || held == nullptr || held == INVALID_HANDLE_VALUE) return fail(kCannotTell, rc);
  const char* name = sqlite3_db_filename(db, "main");
  if (!name || !*name) return fail(kCannotTell);
  const std::optional<FileIdentity> opened = identity_of(held);
  if (!opened) return fail(win32::last_error());
  // No access asked and every share mode granted: this open never conflicts with SQLite's handles, nor theirs
  // with it. It fails for a path that names nothing, and for a file whose deletion is pending (Windows opens no
  // such file): both count as replaced, as any path SQLite could not open again would.
  win32::Handle now(CreateFileW(win32::wide(name).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!now.valid()) return true;
  const std::optional<FileIdentity> named = identity_of(now.get());
  if (!named) return true;
  return !(*named == *opened);
}

}  // namespace vorn::platform
