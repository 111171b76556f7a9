// Files through the Win32 calls: MoveFileExW with write-through for every rename (the rename reaches the disk
// before the call returns, which is what flushing the folder does on POSIX), CopyFileExW, FlushFileBuffers, and
// files restricted to the system account, the administrators and their owner where POSIX uses mode 0600.
#include "platform/files.h"

#include <atomic>

#include "platform/native.h"
#include "platform/secure_random.h"
#include "platform/windows/win32.h"
// After windows.h, which it builds on.
#include <sddl.h>

namespace vorn::platform {

namespace {

// Full control for the system account (the service), the administrators and the file's owner; nothing inherited.
class PrivateAccess {
 public:
  PrivateAccess() {
    ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:P(A;;FA;;;SY)(A;;FA;;;BA)(A;;FA;;;OW)",
                                                         SDDL_REVISION_1, &descriptor_, nullptr);
    attributes_.nLength = sizeof attributes_;
    // attributes_ only points to the descriptor, which the destructor frees, so this object has to
    // outlive the CreateFileW call that uses get().
    attributes_.lpSecurityDescriptor = descriptor_;
    attributes_.bInheritHandle = FALSE;
  }
  ~PrivateAccess() {
    if (descriptor_) LocalFree(descriptor_);
  }
  SECURITY_ATTRIBUTES* get() { return descriptor_ ? &attributes_ : nullptr; }

 private:
  PSECURITY_DESCRIPTOR descriptor_ = nullptr;
  SECURITY_ATTRIBUTES attributes_{};
};

Result<void> write_all_to(HANDLE h, std::string_view text) {
  while (!text.empty()) {
    // WriteFile takes a 32-bit count, so a longer text goes out in pieces of at most 1 GiB; a
    // plain cast of a 4 GiB size would give 0.
    const DWORD want = static_cast<DWORD>(std::min<std::size_t>(text.size(), 1u << 30));
    DWORD wrote = 0;
    if (!WriteFile(h, text.data(), want, &wrote, nullptr)) return win32::fail_last();
    // A write that succeeds without taking a byte would otherwise repeat this loop forever.
    if (wrote == 0) return fail(win32::error_text(ERROR_WRITE_FAULT), ERROR_WRITE_FAULT);
    text.remove_prefix(wrote);
  }
  return {};
}

// Creates or truncates the file with the access asked for, writes the text and, with flush, forces it to disk.
Result<void> write_new_file(const std::filesystem::path& path, std::string_view text, FileAccess access,
                            bool flush) {
  PrivateAccess restricted;
  // An existing file keeps its access list through CREATE_ALWAYS: a private one is made anew.
  if (access == FileAccess::owner_only) DeleteFileW(win32::wide(path).c_str());
  // Share mode 0 keeps everyone else from opening the file until it is complete and closed.
  win32::Handle h(CreateFileW(win32::wide(path).c_str(), GENERIC_WRITE, 0,
                              access == FileAccess::owner_only ? restricted.get() : nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!h.valid()) return win32::fail_last();
  auto wrote = write_all_to(h.get(), text);
  if (wrote && flush && !FlushFileBuffers(h.get())) wrote = win32::fail_last();
  // Closed before the delete below, which the handle's own share mode of 0 would otherwise refuse.
  // A failed write or flush thus leaves no partial file behind.
  h.reset();
  if (!wrote) DeleteFileW(win32::wide(path).c_str());
  return wrote;
}

Result<void> move_file(const std::filesystem::path& source, const std::filesystem::path& target, bool replace) {
  // A non-empty text from native::rename_fault_text ends the call as a failure before anything is
  // moved.
  if (std::string text = native::rename_fault_text(target); !text.empty()) return fail(text);
  // Without the replace flag an existing target makes the move fail. Copying is not allowed
  // either, so a file cannot be moved to another volume this way.
  const DWORD flags = MOVEFILE_WRITE_THROUGH | (replace ? MOVEFILE_REPLACE_EXISTING : 0);
  if (!MoveFileExW(win32::wide(source).c_str(), win32::wide(target).c_str(), flags)) return win32::fail_last();
  return {};
}

std::int64_t unix_ms_of(const FILETIME& ft) {
  // A FILETIME counts 100 ns ticks from 1601, 10,000 to the millisecond. 116444736010000000 ticks
  // leave 10,000,000 after the subtraction, which is 1000 ms after the Unix epoch.
  const std::int64_t ticks = (static_cast<std::int64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
  return (ticks - 116444736000000000LL) / 10'000;
}

}  // namespace

Result<void> copy_file_replacing(const std::filesystem::path& source, const std::filesystem::path& target) {
  // With no flags given, CopyFileExW overwrites an existing target.
  if (!CopyFileExW(win32::wide(source).c_str(), win32::wide(target).c_str(), nullptr, nullptr, nullptr, 0)) {
    return win32::fail_last();
  }
  return {};
}

Result<void> rename_replacing(const std::filesystem::path& source, const std::filesystem::path& target) {
  return move_file(source, target, true);
}

Result<void> write_file_atomic(const std::filesystem::path& path, std::string_view text, FileAccess access) {
  std::filesystem::path tmp = path;
  // The temporary file sits beside the target, so the rename stays on one volume, and the process
  // id keeps two processes from using the same name.
  tmp += ".tmp" + std::to_string(GetCurrentProcessId());
  // Nothing is flushed here and the rename below is not write-through: readers see the old or the
  // new content, but the new one may not be on disk yet when the call returns. write_file_through
  // is the variant that waits for the disk.
  TRY(write_new_file(tmp, text, access, false));
  if (!MoveFileExW(win32::wide(tmp).c_str(), win32::wide(path).c_str(), MOVEFILE_REPLACE_EXISTING)) {
    // Taken before the temporary file is deleted, because DeleteFileW may change the thread's last
    // error.
    auto e = win32::last_error();
    DeleteFileW(win32::wide(tmp).c_str());
    return fail(std::move(e));
  }
  return {};
}

Result<void> write_file_through(const std::filesystem::path& temp, const std::filesystem::path& path,
                                std::string_view text, FileAccess access) {
  // The content is flushed before the rename, so the final name never reaches the disk ahead of
  // the data it stands for. temp has to be on the same volume as path, as move_file does not copy.
  TRY(write_new_file(temp, text, access, true));
  return rename_durable(temp, path, true);
}

Result<void> flush_file(const std::filesystem::path& path) {
  // FlushFileBuffers needs a handle with write access, though nothing is written here.
  win32::Handle h(CreateFileW(win32::wide(path).c_str(), GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!h.valid()) return win32::fail_last();
  if (!FlushFileBuffers(h.get())) return win32::fail_last();
  return {};
}

// A folder's entries reach the disk with the write-through renames themselves; what is left is to say whether
// the folder is there.
Result<void> flush_folder(const std::filesystem::path& folder) {
  // The parent path of a bare file name is empty and means the current folder.
  const std::filesystem::path f = folder.empty() ? std::filesystem::path(".") : folder;
  const DWORD attributes = GetFileAttributesW(win32::wide(f).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return win32::fail_last();
  if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) return fail(win32::error_text(ERROR_DIRECTORY), ERROR_DIRECTORY);
  return {};
}

Result<void> rename_durable(const std::filesystem::path& source, const std::filesystem::path& target, bool replace) {
  return move_file(source, target, replace);
}

Result<void> create_private_file(const std::filesystem::path& path) {
  PrivateAccess restricted;
  // CREATE_NEW fails when the name is already taken. An access list counts only for a file that
  // the call itself creates, so an existing one is never passed off as private. The handle closes
  // on return and leaves an empty file.
  win32::Handle h(CreateFileW(win32::wide(path).c_str(), GENERIC_WRITE, 0, restricted.get(), CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!h.valid()) return win32::fail_last();
  return {};
}

Result<void> append_to_file(const std::filesystem::path& path, std::string_view text) {
  // With append access alone, each write lands at the current end of the file, even when others
  // are appending to it too. OPEN_ALWAYS creates the file if it is missing.
  win32::Handle h(CreateFileW(win32::wide(path).c_str(), FILE_APPEND_DATA,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!h.valid()) return win32::fail_last();
  return write_all_to(h.get(), text);
}

// Adds six random characters to the last part of prefix, so "a/job-" gives a folder such as
// "a/job-k3x9qz".
Result<std::filesystem::path> make_unique_folder(const std::filesystem::path& prefix) {
  static const char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::uint8_t random[6];
    TRY(secure_random_bytes(random));
    std::wstring name = prefix.filename().wstring();
    // The remainder picks one of the 36 characters: byte 200 gives index 20, 'u', and byte 30
    // gives index 30, '4'.
    for (std::uint8_t r : random) name += static_cast<wchar_t>(kLetters[r % 36]);
    const std::filesystem::path candidate = prefix.parent_path() / name;
    // Creating the folder is also the test whether the name is free, so two callers can never both
    // get the same one.
    if (CreateDirectoryW(win32::wide(candidate).c_str(), nullptr)) return candidate;
    // Only a taken name is worth another try; a missing parent or a denied access would fail the
    // same way each time.
    if (GetLastError() != ERROR_ALREADY_EXISTS) return win32::fail_last();
  }
  return fail(win32::error_text(ERROR_ALREADY_EXISTS), ERROR_ALREADY_EXISTS);
}

Result<FileWriter> FileWriter::create(const std::filesystem::path& path, FileAccess access) {
  PrivateAccess restricted;
  // As in write_new_file, CREATE_ALWAYS would keep the access list of an existing file.
  if (access == FileAccess::owner_only) DeleteFileW(win32::wide(path).c_str());
  // Others may read the file while it is being written, but cannot open it for writing or delete
  // it. The FileWriter takes over the raw handle.
  HANDLE h = CreateFileW(win32::wide(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ,
                         access == FileAccess::owner_only ? restricted.get() : nullptr, CREATE_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return win32::fail_last();
  return FileWriter(reinterpret_cast<std::intptr_t>(h));
}

// Keeps the present content: writing starts at the first byte and overwrites what is there,
// without shortening the file.
Result<FileWriter> FileWriter::open_existing(const std::filesystem::path& path) {
  // A link is opened as itself, and then refused, rather than followed.
  HANDLE h = CreateFileW(win32::wide(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return win32::fail_last();
  BY_HANDLE_FILE_INFORMATION info{};
  if (GetFileInformationByHandle(h, &info) && (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
    CloseHandle(h);
    return fail(win32::error_text(ERROR_CANT_ACCESS_FILE), ERROR_CANT_ACCESS_FILE);
  }
  return FileWriter(reinterpret_cast<std::intptr_t>(h));
}

// Continues at the handle's file position, so successive calls write one after the other.
Result<void> FileWriter::write_all(std::string_view bytes) { return write_all_to(reinterpret_cast<HANDLE>(h_), bytes); }

// write_all may leave its bytes in the system's cache; this waits until they are handed to the
// disk.
Result<void> FileWriter::flush() {
  if (!FlushFileBuffers(reinterpret_cast<HANDLE>(h_))) return win32::fail_last();
  return {};
}

Result<void> FileWriter::close() {
  if (h_ == -1) return {};
  HANDLE h = reinterpret_cast<HANDLE>(h_);
  // Cleared before the handle is closed, so a second call does nothing even when CloseHandle
  // reports an error, and a handle number reused by the system is not closed by mistake.
  h_ = -1;
  if (!CloseHandle(h)) return win32::fail_last();
  return {};
}

// Looks at the entry itself and not at a link's target, so a link that leads nowhere still exists.
// A path whose attributes cannot be read for whatever reason counts as absent.
bool path_exists(const std::filesystem::path& path) {
  return GetFileAttributesW(win32::wide(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

Result<void> remove_file(const std::filesystem::path& path) {
  if (std::string text = native::remove_fault_text(path); !text.empty()) return fail(text);
  const std::wstring w = win32::wide(path);
  if (DeleteFileW(w.c_str())) return {};
  // Kept from the delete itself: the calls below may overwrite it, and the caller should learn why
  // DeleteFileW failed.
  const DWORD err = GetLastError();
  // A link to a folder is removed as a folder entry; a real folder never is.
  const DWORD attributes = GetFileAttributesW(w.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) &&
      (attributes & FILE_ATTRIBUTE_DIRECTORY) && RemoveDirectoryW(w.c_str())) {
    return {};
  }
  return fail(win32::error_text(err), static_cast<int>(err));
}

// A folder opens as a handle only with backup semantics; the link itself is set, as list_folder reports it.
Result<void> set_modified_time(const std::filesystem::path& path, std::int64_t unix_ms) {
  win32::Handle h(CreateFileW(win32::wide(path).c_str(), FILE_WRITE_ATTRIBUTES,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!h.valid()) return win32::fail_last();
  // The reverse of unix_ms_of: 1000 ms becomes 116444736010000000 ticks, then split into the two
  // 32-bit halves of a FILETIME.
  const std::uint64_t ticks = static_cast<std::uint64_t>(unix_ms * 10'000 + 116444736000000000LL);
  FILETIME ft{static_cast<DWORD>(ticks & 0xFFFFFFFFu), static_cast<DWORD>(ticks >> 32)};
  // The null arguments leave the creation and last access times as they are.
  if (!SetFileTime(h.get(), nullptr, nullptr, &ft)) return win32::fail_last();
  return {};
}

Result<std::vector<FolderEntry>> list_folder(const std::filesystem::path& folder) {
  WIN32_FIND_DATAW found{};
  const std::wstring pattern = win32::wide(folder / L"*");
  // The basic level leaves out the short 8.3 names, which are not used here.
  HANDLE h = FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr, 0);
  std::vector<FolderEntry> entries;
  if (h == INVALID_HANDLE_VALUE) {
    // Other folders hold at least "." and "..", so a search for everything finds something there.
    if (GetLastError() == ERROR_FILE_NOT_FOUND) return entries;  // an empty drive root
    return win32::fail_last();
  }
  do {
    const std::wstring_view name = found.cFileName;
    if (name == L"." || name == L"..") continue;
    FolderEntry e;
    e.name = win32::narrow(name);
    e.is_link = (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    // A link to a folder carries both attributes and is reported as a link only, so a caller that
    // descends by is_folder does not follow it out of the tree.
    e.is_folder = !e.is_link && (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    e.modified_unix_ms = unix_ms_of(found.ftLastWriteTime);
    entries.push_back(std::move(e));
  } while (FindNextFileW(h, &found));
  // FindNextFileW returns false both at the end and on a failure, and only the error code tells
  // them apart. It is read before FindClose can change it, and a listing that broke off is
  // returned as an error, not as a shorter list.
  const DWORD err = GetLastError();
  FindClose(h);
  if (err != ERROR_NO_MORE_FILES) return fail(win32::error_text(err), static_cast<int>(err));
  return entries;
}

}  // namespace vorn::platform
