/*
 * Reads, writes, renames and lists files with POSIX calls, and turns each failed system call into
 * a Result carrying the errno text and usually the number. Whole-file writes fill a temporary file
 * first and rename it over the target, so a reader sees the old content or the new, never half of
 * it. The durable path adds fsync in a fixed order: the data, then the rename, then the folder
 * holding the name. FileWriter keeps one descriptor in h_ for callers that write in pieces, and
 * flushing and closing are separate steps there.
 */
#include "platform/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "platform/native.h"
#include "platform/os_error.h"

namespace vorn::platform {

namespace {
// Opens the path anew just to call fsync; this works for data written through another descriptor,
// because fsync acts on the file and not on the descriptor's own writes.
Result<void> sync_path(const std::filesystem::path& path, int flags) {
  int fd = ::open(path.c_str(), flags | O_CLOEXEC);
  if (fd < 0) return fail(os_error_text(errno), errno);
  int rc = ::fsync(fd);
  // close may overwrite errno, so the result of fsync is saved first.
  int err = errno;
  ::close(fd);
  if (rc != 0) return fail(os_error_text(err), err);
  return {};
}
}  // namespace

Result<void> copy_file_replacing(const std::filesystem::path& source, const std::filesystem::path& target) {
  std::error_code ec;
  std::filesystem::copy_file(source, target, std::filesystem::copy_options::overwrite_existing, ec);
  if (ec) return fail(os_error_text(ec.value()), ec.value());
  return {};
}

Result<void> rename_replacing(const std::filesystem::path& source, const std::filesystem::path& target) {
  if (std::string text = native::rename_fault_text(target); !text.empty()) return fail(text);
  if (std::rename(source.c_str(), target.c_str()) != 0) {
    int err = errno;
    return fail(os_error_text(err), err);
  }
  return {};
}

Result<void> write_file_atomic(const std::filesystem::path& path, std::string_view text, FileAccess access) {
  std::filesystem::path tmp = path;
  // The temporary file lies beside the target because rename cannot cross file systems. The
  // process id keeps two processes writing the same path apart: process 42 writes "a.json" through
  // "a.json.tmp42".
  tmp += ".tmp" + std::to_string(::getpid());
  // For shared files the umask still narrows 0644; the other two kinds get their exact mode from
  // the fchmod below.
  const mode_t mode = access == FileAccess::owner_only ? 0600 : access == FileAccess::program ? 0755 : 0644;
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) return fail(os_error_text(errno), errno);
  // A left-over temporary file of another mode keeps its mode through O_TRUNC.
  if (access != FileAccess::shared) (void)::fchmod(fd, mode);
  std::string_view rest = text;
  while (!rest.empty()) {
    ssize_t n = ::write(fd, rest.data(), rest.size());
    if (n < 0 && errno == EINTR) continue;
    // A write that takes nothing sets no errno, so EIO stands in for it and the loop cannot spin.
    if (n <= 0) {
      int err = n < 0 ? errno : EIO;
      ::close(fd);
      std::error_code ec;
      std::filesystem::remove(tmp, ec);
      return fail(os_error_text(err), err);
    }
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
  // Some file systems report a failed write only at close, so this is checked before the rename
  // puts the new content in place.
  if (::close(fd) != 0) {
    int err = errno;
    std::error_code ec;
    std::filesystem::remove(tmp, ec);
    return fail(os_error_text(err), err);
  }
  if (std::rename(tmp.c_str(), path.c_str()) != 0) {
    int err = errno;
    std::error_code ec;
    std::filesystem::remove(tmp, ec);
    return fail(os_error_text(err), err);
  }
  return {};
}

// The caller names the temporary file, which must be on the target's file system. The content is
// synced before rename_durable gives it the final name; the other way round, a power cut could
// leave the name pointing at missing data.
Result<void> write_file_through(const std::filesystem::path& temp, const std::filesystem::path& path,
                                std::string_view text, FileAccess access) {
  const mode_t mode = access == FileAccess::owner_only ? 0600 : access == FileAccess::program ? 0755 : 0644;
  // O_NOFOLLOW makes the open fail when temp is itself a symbolic link, instead of truncating the
  // file it points to.
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, mode);
  if (fd < 0) return fail(os_error_text(errno), errno);
  // A left-over temporary file keeps its old mode through O_TRUNC; the umask may only take rights away.
  (void)::fchmod(fd, mode);
  int err = 0;
  std::string_view rest = text;
  while (!rest.empty() && err == 0) {
    ssize_t n = ::write(fd, rest.data(), rest.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) err = n < 0 ? errno : EIO;
    else rest.remove_prefix(static_cast<std::size_t>(n));
  }
  if (err == 0 && ::fsync(fd) != 0) err = errno;
  // The descriptor is closed on every path, but an earlier error is the one reported.
  if (::close(fd) != 0 && err == 0) err = errno;
  if (err != 0) {
    std::error_code ec;
    std::filesystem::remove(temp, ec);
    return fail(os_error_text(err), err);
  }
  return rename_durable(temp, path, true);
}

Result<void> flush_file(const std::filesystem::path& path) { return sync_path(path, O_RDONLY); }

Result<void> flush_folder(const std::filesystem::path& folder) {
  // parent_path() of a bare name such as "a.txt" is empty, which open would refuse; the folder
  // meant is the current one.
  return sync_path(folder.empty() ? std::filesystem::path(".") : folder, O_RDONLY | O_DIRECTORY);
}

Result<void> rename_durable(const std::filesystem::path& source, const std::filesystem::path& target, bool replace) {
  if (replace) {
    TRY(rename_replacing(source, target));
  } else {
    if (std::string text = native::rename_fault_text(target); !text.empty()) return fail(text);
    // The kernel checks for the target and renames in one step, so a file created meanwhile is not
    // overwritten; an existing target gives EEXIST.
    if (::renameat2(AT_FDCWD, source.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) != 0) {
      int err = errno;
      return fail(os_error_text(err), err);
    }
  }
  // An error from here means the rename has been done but may not survive a power cut.
  return flush_folder(target.parent_path());
}

Result<void> create_private_file(const std::filesystem::path& path) {
  // O_EXCL fails with EEXIST if anything has the name already, so success means this call made the
  // file.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return fail(os_error_text(errno), errno);
  // The process's umask may only take rights away; make the mode exact.
  (void)::fchmod(fd, 0600);
  if (::close(fd) != 0) return fail(os_error_text(errno), errno);
  return {};
}

Result<void> append_to_file(const std::filesystem::path& path, std::string_view text) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return fail(os_error_text(errno), errno);
  // With O_APPEND the kernel moves to the end as part of the write, so the text goes out in one
  // call and not in a loop; a short write is reported as EIO.
  ssize_t n = ::write(fd, text.data(), text.size());
  int err = errno;
  ::close(fd);
  if (n != static_cast<ssize_t>(text.size())) return fail(os_error_text(n < 0 ? err : EIO), n < 0 ? err : EIO);
  return {};
}

Result<std::filesystem::path> make_unique_folder(const std::filesystem::path& prefix) {
  // mkdtemp replaces the six X's in this buffer with the name it chose and creates the folder with
  // mode 0700.
  std::string tmpl = prefix.string() + "XXXXXX";
  if (!::mkdtemp(tmpl.data())) return fail(os_error_text(errno), errno);
  return std::filesystem::path(tmpl);
}

Result<FileWriter> FileWriter::create(const std::filesystem::path& path, FileAccess access) {
  const mode_t mode = access == FileAccess::owner_only ? 0600 : access == FileAccess::program ? 0755 : 0644;
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) return fail(os_error_text(errno), errno);
  // A file that was there keeps its mode through O_TRUNC, and the umask may only take rights away.
  if (::fchmod(fd, mode) != 0) {
    int err = errno;
    ::close(fd);
    return fail(os_error_text(err), err);
  }
  return FileWriter(fd);
}

// Without O_TRUNC or O_CREAT the old bytes stay and writing begins at offset 0: three bytes
// written to a ten-byte file leave the last seven as they were.
Result<FileWriter> FileWriter::open_existing(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return fail(os_error_text(errno), errno);
  return FileWriter(fd);
}

Result<void> FileWriter::write_all(std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(static_cast<int>(h_), bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(os_error_text(errno), errno);
    }
    if (n == 0) return fail(os_error_text(ENOSPC), ENOSPC);  // nothing taken: the disk is full
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

Result<void> FileWriter::flush() {
  if (::fsync(static_cast<int>(h_)) != 0) return fail(os_error_text(errno), errno);
  return {};
}

Result<void> FileWriter::close() {
  if (h_ < 0) return {};
  const int fd = static_cast<int>(h_);
  // Cleared before the close, so a second call returns success and cannot close a descriptor
  // number that has since been given to another file.
  h_ = -1;
  if (::close(fd) != 0) return fail(os_error_text(errno), errno);
  return {};
}

bool path_exists(const std::filesystem::path& path) {
  struct stat st{};
  // lstat looks at the link itself, so a link whose target is gone still counts as existing.
  return ::lstat(path.c_str(), &st) == 0;
}

Result<void> remove_file(const std::filesystem::path& path) {
  if (std::string text = native::remove_fault_text(path); !text.empty()) return fail(text);
  if (::unlink(path.c_str()) != 0) return fail(os_error_text(errno), errno);
  return {};
}

Result<void> set_modified_time(const std::filesystem::path& path, std::int64_t unix_ms) {
  // The first entry leaves the access time alone, the second sets the modification time: 1500 ms
  // becomes 1 s and 500,000,000 ns.
  const timespec times[2] = {{0, UTIME_OMIT},
                             {static_cast<time_t>(unix_ms / 1000), static_cast<long>(unix_ms % 1000) * 1'000'000}};
  if (::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0) return fail(os_error_text(errno), errno);
  return {};
}

Result<std::vector<FolderEntry>> list_folder(const std::filesystem::path& folder) {
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return fail(os_error_text(errno), errno);
  std::vector<FolderEntry> entries;
  int dir_fd = ::dirfd(dir);
  while (true) {
    // readdir returns null both at the end and on failure; only an errno cleared beforehand tells
    // them apart.
    errno = 0;
    dirent* e = ::readdir(dir);
    if (!e) {
      int err = errno;
      ::closedir(dir);
      if (err != 0) return fail(os_error_text(err), err);
      return entries;
    }
    std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    struct stat st{};
    // Looking the name up relative to the open folder keeps working if the folder is renamed
    // during the listing. Links are described as links, not as what they point to.
    if (::fstatat(dir_fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
      int err = errno;
      if (err == ENOENT) continue;  // removed since it was listed
      ::closedir(dir);
      return fail(os_error_text(err), err);
    }
    FolderEntry entry;
    entry.name = std::string(name);
    entry.is_folder = S_ISDIR(st.st_mode);
    entry.is_link = S_ISLNK(st.st_mode);
    entry.modified_unix_ms = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1'000'000;
    entries.push_back(std::move(entry));
  }
}

}  // namespace vorn::platform
