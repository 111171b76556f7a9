#pragma once
// The registry values the service publishes for the tray program (HKLM\SOFTWARE\Vorn Access on Windows: `Port`
// as a 32-bit number, `StartError` as text). Here they live in a small store of files, one per value, in the
// folder registry_dir(): VORN_REGISTRY_DIR when set (tests point it at a temp folder), else
// $XDG_CONFIG_HOME/vorn-access/registry, else ~/.config/vorn-access/registry, else /var/lib/vorn-access/registry.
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

std::filesystem::path registry_dir();

// Writes the value under the service's key (creating the folder); the error text is the system's.
Result<void> write_service_registry_value(std::string_view name, const RegistryValue& value);
// The stored value, none when it is absent or unreadable.
std::optional<RegistryValue> read_service_registry_value(std::string_view name);
// Writes the start failure text as `StartError`; an empty text clears the message.
Result<void> write_start_error(std::string_view text);

}  // namespace vorn::platform
