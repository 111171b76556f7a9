#include "platform/folder_acl.h"

#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <string_view>

#include "platform/files.h"
#include "platform/os_error.h"
#include "platform/process.h"

namespace vorn::platform {

namespace {

constexpr std::int64_t kIcaclsTimeoutMs = 120'000;
constexpr int kBadParameter = 87;

struct Walk {
  bool keep_going = false;  // /C
  int failures = 0;
};

bool restrict_entry(const std::filesystem::path& path, mode_t mode) { return ::chmod(path.c_str(), mode) == 0; }

// Restricts everything below folder; false when it stopped at a failure (without /C).
bool restrict_below(const std::filesystem::path& folder, Walk& walk) {
  auto entries = list_folder(folder);
  if (!entries) {
    ++walk.failures;
    return walk.keep_going;
  }
  for (const FolderEntry& e : *entries) {
    if (e.is_link) continue;
    const std::filesystem::path path = folder / e.name;
    struct stat st{};
    bool done = ::lstat(path.c_str(), &st) == 0 && !S_ISLNK(st.st_mode);
    if (done) done = restrict_entry(path, e.is_folder ? 0700 : (st.st_mode & 0700));
    if (!done) {
      ++walk.failures;
      if (!walk.keep_going) return false;
    }
    if (e.is_folder && !restrict_below(path, walk)) return false;
  }
  return true;
}

// The stand-in for "icacls <folder> /inheritance:r /grant:r <who>:(OI)(CI)F ... [/T] [/C]".
Result<int> restrict_to_owner(const std::vector<std::string>& args) {
  if (args.size() < 4 || args[1] != "/inheritance:r" || args[2] != "/grant:r") return kBadParameter;
  bool recurse = false;
  Walk walk;
  std::size_t grants = 0;
  for (std::size_t i = 3; i < args.size(); ++i) {
    std::string_view a = args[i];
    if (a == "/T") {
      recurse = true;
    } else if (a == "/C") {
      walk.keep_going = true;
    } else if (a.ends_with(":(OI)(CI)F") && a.size() > 10) {
      ++grants;
    } else {
      return kBadParameter;
    }
  }
  if (grants == 0) return kBadParameter;
  const std::filesystem::path folder = args[0];
  struct stat st{};
  if (::lstat(folder.c_str(), &st) != 0) return fail(os_error_text(errno), errno);
  if (!S_ISDIR(st.st_mode) || !restrict_entry(folder, 0700)) return 1;
  if (recurse) restrict_below(folder, walk);
  return walk.failures == 0 ? 0 : 1;
}

}  // namespace

Result<int> run_icacls(const std::vector<std::string>& args) {
  // Only a program that cannot be started at all (no icacls on this system) falls back to the stand-in.
  if (auto run = run_process("icacls", args, kIcaclsTimeoutMs)) return run->exit_code;
  return restrict_to_owner(args);
}

}  // namespace vorn::platform
