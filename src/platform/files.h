#pragma once
// File operations that the Windows build does with CopyFileExW and MoveFileExW. A rename onto a program file
// that is still running can fail there for a while, so callers retry; the retry count and its pause are
// parameters and the pause goes through the process clock, so tests run it in no time.
#include <cstdint>
#include <string_view>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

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

// Removes a file, retrying as rename_with_retry does while it is still held (Windows refuses to remove a file
// another process has open); a file that is not there is no failure.
Result<void> remove_with_retry(const std::filesystem::path& path, int attempts = 20, int pause_ms = 500);

// Test hook: when set, each rename first asks it; a non-empty text fails that rename with the text.
void set_rename_fault(std::function<std::string(const std::filesystem::path& target)> fault);

// Renames source to target and then flushes target's folder, so the new name survives a power cut. With
// replace an existing target is replaced; without it an existing target fails the rename (the system's text)
// and stays as it was. Goes through the rename fault hook.
Result<void> rename_durable(const std::filesystem::path& source, const std::filesystem::path& target,
                            bool replace = true);
// Flushes a file's data and size to the disk.
Result<void> flush_file(const std::filesystem::path& path);
// Flushes a folder's entries (names created, renamed or removed in it) to the disk.
Result<void> flush_folder(const std::filesystem::path& folder);

// Creates a new empty file that only the owner may read and write (0600; the Windows build restricts it to the
// service account and administrators) and closes it. Fails with the system's text when anything already has
// that name, a link included, so two callers never share one file.
Result<void> create_private_file(const std::filesystem::path& path);
// Appends text to the file (created when missing) in one write, so texts of two writers never mix. The error
// text is the system's.
Result<void> append_to_file(const std::filesystem::path& path, std::string_view text);
// Creates a new folder with a unique name beginning with prefix (a path whose last part is the name's start);
// the error text is the system's.
Result<std::filesystem::path> make_unique_folder(const std::filesystem::path& prefix);
// Whether the file system reports anything under the path (a dangling link included).
bool path_exists(const std::filesystem::path& path);

// Removes a file or a link (never a folder); the error text is the system's. A missing file is an error too.
Result<void> remove_file(const std::filesystem::path& path);
// Test hook: when set, each remove_file first asks it; a non-empty text fails that removal with the text.
void set_remove_fault(std::function<std::string(const std::filesystem::path& path)> fault);

// One entry of a folder as the folder itself records it: a link is reported as a link, not followed.
struct FolderEntry {
  std::string name;  // the bytes of the name
  bool is_folder = false;
  bool is_link = false;
  std::int64_t modified_unix_ms = 0;  // last write
};
// The entries of a folder ("." and ".." left out), in no particular order. The error text is the system's.
Result<std::vector<FolderEntry>> list_folder(const std::filesystem::path& folder);
// Sets the last write time of a file or a folder (a link itself, not what it leads to), as list_folder reads it
// back. std::filesystem cannot set a folder's time on Windows (its C runtime opens the path as a file), so tests
// that age working folders use this. The error text is the system's.
Result<void> set_modified_time(const std::filesystem::path& path, std::int64_t unix_ms);

// Who may read a written file: everyone (0644 here), only the owner (0600; the Windows build restricts the
// file to the service account and administrators), or everyone as a program they may run (0755).
enum class FileAccess { shared, owner_only, program };

// A file open for writing piece by piece (a download as it arrives, a backup copied over); closed when the writer
// goes. Errors carry the system's text.
class FileWriter {
 public:
  // Made, or emptied when it exists, with the access asked for.
  static Result<FileWriter> create(const std::filesystem::path& path, FileAccess access);
  // A file that exists (made by create_private_file, say), written from its start; a link under the name is
  // refused, never followed.
  static Result<FileWriter> open_existing(const std::filesystem::path& path);
  FileWriter(FileWriter&& other) noexcept : h_(other.h_) { other.h_ = -1; }
  FileWriter& operator=(FileWriter&&) = delete;
  FileWriter(const FileWriter&) = delete;
  ~FileWriter() { (void)close(); }

  Result<void> write_all(std::string_view bytes);
  // Forces what was written to the disk.
  Result<void> flush();
  // Closes the file now; the system's error when closing fails.
  Result<void> close();

 private:
  explicit FileWriter(std::intptr_t h) : h_(h) {}
  std::intptr_t h_;  // the descriptor, or the Windows file handle; -1 when closed
};

// Writes text to a temporary file beside path and renames it over path, so readers never see half a file.
Result<void> write_file_atomic(const std::filesystem::path& path, std::string_view text,
                               FileAccess access = FileAccess::shared);

// Writes text to the named temporary file (created or truncated, then given the access), flushes it to the disk
// and renames it over path, so a reader sees the old file or the new one whole, and a power cut never leaves an
// empty file under the name. A failed write removes the temporary file; one left by a failed rename stays. Goes
// through the rename fault hook.
Result<void> write_file_through(const std::filesystem::path& temp, const std::filesystem::path& path,
                                std::string_view text, FileAccess access);

// The folder of a small store that stands in for a Windows system store (registry values, firewall rules): the
// environment variable when set (tests point it at a temp folder), else $XDG_CONFIG_HOME/vorn-access/<leaf>,
// else ~/.config/vorn-access/<leaf>, else /var/lib/vorn-access/<leaf>.
std::filesystem::path config_store_dir(const char* variable, std::string_view leaf);

// A path from UTF-8 text, and the UTF-8 text of a path. A plain std::string given to std::filesystem is read in
// the ANSI code page on Windows, so every path made from our UTF-8 text goes through these.
std::filesystem::path utf8_path(std::string_view text);
std::string path_utf8(const std::filesystem::path& path);

// The path with UTF-8 text added to the end of its last part ("x.sqlite" and "-journal" make "x.sqlite-journal").
std::filesystem::path path_plus(const std::filesystem::path& path, std::string_view suffix);

// The file called name in the folder of file; name alone when file has no folder part (the working folder).
std::filesystem::path file_beside(const std::filesystem::path& file, std::string_view name);
// The same for a file named by its UTF-8 text (a database path as the program keeps it).
std::filesystem::path file_beside(const std::string& file, std::string_view name);

}  // namespace vorn::platform
