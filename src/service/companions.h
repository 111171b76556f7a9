#pragma once
// The files the service keeps current in its install folder, so that an update of the program alone also
// updates them: the removal script the uninstaller runs and the tray program. Once per service start, on a
// thread of its own, each is compared byte for byte with the copy the program carries and, when it differs,
// replaced through "<name>.new" and "<name>.old"; a running tray program keeps its old image until it next
// starts. The running version is then recorded as DisplayVersion in the installer's uninstall key.
#include <filesystem>
#include <optional>
#include <span>
#include <string_view>

#include "platform/result.h"

namespace vorn::service {

// The installer's uninstall key, below ...\CurrentVersion\Uninstall and named for the product. The installer
// creates it with InstallLocation, so it must use this name.
inline constexpr std::string_view kUninstallRegistryKey =
    "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Vorn Access";

inline constexpr std::string_view kUninstallScriptName = "uninstall_service.ps1";
inline constexpr std::string_view kTrayExecutableName = "vorn-access-tray.exe";

// InstallLocation of the uninstall key without trailing separators, when it is text of at most 1023 UTF-16
// units and names an existing folder; none otherwise (a console install, a missing key or a removed folder).
std::optional<std::filesystem::path> install_folder();

// Brings folder/name to the content: unchanged (false) when its bytes already equal it; otherwise the content
// goes to name.new, the old file to name.old, name.new to the target (the old file is moved back when that
// fails) and name.old is removed (true). Errors read "<file>：<system text>".
Result<bool> write_companion_file(const std::filesystem::path& folder, std::string_view name,
                                  std::span<const unsigned char> content);

// Thread body: the whole update described above; reports problems on the error stream only.
void write_companions();

}  // namespace vorn::service
