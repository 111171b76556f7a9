/*
 * Puts embedded file contents into the folder the installer registered and prints what happened.
 * write_companions asks install_folder for the folder once and hands it to each write; without a
 * folder nothing is written, not even DisplayVersion. write_companion_file tells through its
 * Result whether it changed the file, which decides only the console line. A failed script update
 * therefore stops neither the tray update nor the version record.
 */
#include "service/companions.h"

#include <string>

#include "core/cli.h"
#include "platform/cmdline.h"
#include "platform/console.h"
#include "platform/files.h"
#include "platform/read_file.h"
#include "platform/registry.h"
#include "service/companion_files.h"

namespace vorn::service {

namespace {

// The registry read takes a buffer of 2048 bytes: 1024 UTF-16 units with the terminating NUL.
constexpr std::size_t kInstallLocationUnits = 1024;

std::string with_suffix(std::string_view name, std::string_view suffix) { return std::string(name) + std::string(suffix); }

void remove_quietly(const std::filesystem::path& file) {
  if (platform::path_exists(file)) (void)platform::remove_file(file);
}

}  // namespace

std::optional<std::filesystem::path> install_folder() {
  auto value = platform::read_registry_value(kUninstallRegistryKey, "InstallLocation");
  // Null both when the read fails and when the value is of a type other than text.
  const std::string* text = value ? std::get_if<std::string>(&*value) : nullptr;
  if (!text || platform::utf8_to_utf16(*text).size() + 1 > kInstallLocationUnits) return std::nullopt;
  std::string folder = *text;
  while (!folder.empty() && (folder.back() == '\\' || folder.back() == '/')) folder.pop_back();
  std::error_code ec;
  const std::filesystem::path path = platform::utf8_path(folder);
  // A value made only of separators is stripped to nothing and refused here; with ec given,
  // is_directory returns false instead of throwing.
  if (folder.empty() || !std::filesystem::is_directory(path, ec)) return std::nullopt;
  return path;
}

Result<bool> write_companion_file(const std::filesystem::path& folder, std::string_view name,
                                  std::span<const unsigned char> content) {
  const std::filesystem::path target = folder / std::string(name);
  const std::string_view bytes(reinterpret_cast<const char*>(content.data()), content.size());
  // A target that cannot be read, a missing one included, goes on to the full write.
  if (auto current = platform::read_file(target); current && *current == bytes) return false;

  const std::string fresh_name = with_suffix(name, ".new");
  const std::filesystem::path fresh = folder / fresh_name;
  const std::filesystem::path old = folder / with_suffix(name, ".old");
  auto file_error = [](std::string_view file, const Error& e) { return fail(std::string(file) + "：" + e.message); };

  // The new bytes are complete under another name before the target is touched, so a failure here
  // leaves the target as it was.
  if (auto written = platform::write_file_atomic(fresh, bytes, platform::FileAccess::program); !written)
    return file_error(fresh_name, written.error());
  remove_quietly(old);
  const bool had_target = platform::path_exists(target);
  if (had_target) {
    // Windows lets the image of a running program be renamed but not overwritten, so the old file
    // is moved aside.
    if (auto moved = platform::rename_replacing(target, old); !moved) return file_error(name, moved.error());
  }
  if (auto placed = platform::rename_replacing(fresh, target); !placed) {
    // Between the two renames no file has the target's name, so a failed second one moves the old
    // file back. The error returned is that of the placement, and name.new stays behind.
    if (had_target) (void)platform::rename_replacing(old, target);
    return file_error(name, placed.error());
  }
  // Windows refuses to delete the image of a program that is still running; such a leftover is
  // tried again at the next write_companions.
  remove_quietly(old);
  return true;
}

void write_companions() {
  auto folder = install_folder();
  if (!folder) return;
  // A swap that was cut off leaves name.old behind.
  for (std::string_view name : {kUninstallScriptName, kTrayExecutableName}) remove_quietly(*folder / with_suffix(name, ".old"));
  if (auto script = write_companion_file(*folder, kUninstallScriptName, embedded_uninstall_script()); !script)
    platform::write_stderr("更新移除腳本失敗：" + script.error().message + "\n");
  auto tray = write_companion_file(*folder, kTrayExecutableName, embedded_tray_executable());
  if (!tray) {
    platform::write_stderr("更新系統列程式失敗：" + tray.error().message + "\n");
  } else if (*tray) {
    platform::write_stderr(std::string("系統列程式已更新為 ") + core::kProgramVersion + "；下次開啟系統列時生效\n");
  }
  (void)platform::write_registry_value(kUninstallRegistryKey, "DisplayVersion",
                                       platform::RegistryValue(std::string(core::kProgramVersion)));
}

}  // namespace vorn::service
