#pragma once
// The registry values the system reads and writes under HKEY_LOCAL_MACHINE: the service's key (`Port` as a
// 32-bit number and `StartError` as text, for the tray program), the installer's uninstall key
// (InstallLocation, DisplayVersion) and the machine's MachineGuid under SOFTWARE\Microsoft\Cryptography (read
// only; tests seed it). On Windows they are the registry's own (RegSetKeyValueW, RegGetValueW). On POSIX, and on
// Windows while VORN_REGISTRY_DIR is set (tests), they live in a small store of files in the folder registry_dir():
// VORN_REGISTRY_DIR when set (tests point it at a temp folder), else $XDG_CONFIG_HOME/vorn-access/registry, else
// ~/.config/vorn-access/registry, else /var/lib/vorn-access/registry. A key is a folder below it, one folder per
// component of the key's path ("SOFTWARE\Vorn Access" is <dir>/SOFTWARE/Vorn Access), and a value is one file in
// its key's folder.
//
// A value file holds one line: "dword:" and the number in decimal, or "sz:" and the UTF-8 text.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "platform/result.h"

namespace vorn::platform {

// A registry value: REG_DWORD or REG_SZ.
using RegistryValue = std::variant<std::uint32_t, std::string>;

// The key of the machine's identity (MachineGuid, REG_SZ).
inline constexpr std::string_view kMachineGuidKey = "SOFTWARE\\Microsoft\\Cryptography";
// The key of the service's own values.
inline constexpr std::string_view kServiceRegistryKey = "SOFTWARE\\Vorn Access";

std::filesystem::path registry_dir();

// Writes the value under the key in one call that creates the key when it is missing; the error text is the
// system's. Key components and value names are plain names (no "." or "..", no '/').
Result<void> write_registry_value(std::string_view key, std::string_view name, const RegistryValue& value);
// The stored value, none when it is absent or unreadable.
std::optional<RegistryValue> read_registry_value(std::string_view key, std::string_view name);

// RegGetValueW of a REG_SZ value into a buffer of buffer_bytes bytes: the UTF-16 units the call reports, its
// terminating NUL unit included; none when the value is absent, unreadable, not text, or does not fit the buffer
// with its NUL.
std::optional<std::u16string> read_registry_text_units(std::string_view key, std::string_view name,
                                                       std::size_t buffer_bytes);

// The same under the service's key.
Result<void> write_service_registry_value(std::string_view name, const RegistryValue& value);
std::optional<RegistryValue> read_service_registry_value(std::string_view name);
// Writes the start failure text as `StartError`; an empty text clears the message.
Result<void> write_start_error(std::string_view text);

}  // namespace vorn::platform
