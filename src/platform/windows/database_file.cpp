#include "platform/database_file.h"

#include <sqlite3.h>

#include <cstring>
#include <mutex>
#include <optional>
#include <unordered_map>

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

// The identity of the file each connection holds, learned the first time the connection is asked: SQLite keeps the
// handle of its main database open from the open to the close, and an open handle's file never changes, so only
// the path's side is asked again. An entry goes as its connection closes, through the destructor of a function
// registered on the connection for that alone (SQLite runs it while closing, before a later connection can be
// given the same address), so no connection is ever compared against another one's file.
struct Learned {
  HANDLE handle = INVALID_HANDLE_VALUE;  // the handle it was learned from
  FileIdentity identity;
};

struct LearnedFiles {
  std::mutex mutex;
  std::unordered_map<sqlite3*, Learned> by_connection;
};

// Never destroyed: connections of detached threads may still close while the process exits.
LearnedFiles& learned_files() {
  static auto* files = new LearnedFiles;
  return *files;
}

void forget_connection(void* db) {
  LearnedFiles& files = learned_files();
  std::lock_guard lock(files.mutex);
  files.by_connection.erase(static_cast<sqlite3*>(db));
}

// What the function registered for its destructor answers, should SQL ever call it.
void answers_nothing(sqlite3_context* context, int, sqlite3_value**) { sqlite3_result_null(context); }
constexpr const char* kForgetOnClose = "vorn_forget_held_file_on_close";

std::optional<FileIdentity> held_identity(sqlite3* db, HANDLE held) {
  {
    LearnedFiles& files = learned_files();
    std::lock_guard lock(files.mutex);
    const auto it = files.by_connection.find(db);
    if (it != files.by_connection.end() && it->second.handle == held) return it->second.identity;
  }
  const std::optional<FileIdentity> identity = identity_of(held);
  if (!identity) return std::nullopt;
  // Registered before the entry exists, outside the lock (SQLite calls the destructor of a function it replaces,
  // and of this one when the registration fails): without the destructor the entry could outlive its connection,
  // so it is kept only when the registration succeeded.
  if (sqlite3_create_function_v2(db, kForgetOnClose, 0, SQLITE_UTF8 | SQLITE_DIRECTONLY, db, answers_nothing,
                                 nullptr, nullptr, forget_connection) == SQLITE_OK) {
    LearnedFiles& files = learned_files();
    std::lock_guard lock(files.mutex);
    files.by_connection[db] = Learned{held, *identity};
  }
  return identity;
}

}  // namespace

Result<bool> database_file_replaced(sqlite3* db) {
  HANDLE held = INVALID_HANDLE_VALUE;
  const int rc = sqlite3_file_control(db, "main", SQLITE_FCNTL_WIN32_GET_HANDLE, &held);
  if (rc != SQLITE_OK || held == nullptr || held == INVALID_HANDLE_VALUE) return fail(kCannotTell, rc);
  const char* name = sqlite3_db_filename(db, "main");
  if (!name || !*name) return fail(kCannotTell);
  const std::optional<FileIdentity> opened = held_identity(db, held);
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
