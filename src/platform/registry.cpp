/*
 * Writes and reads registry values, through the system's own registry when registry_is_the_systems
 * says so, otherwise as one file per value below registry_dir. A write checks key and name, puts a
 * type prefix before the value and replaces the file under a process-wide lock; a read takes no
 * lock and picks the type by that prefix. The service and start-error helpers use the same path
 * with a fixed key.
 */
#include "platform/registry.h"

#include <cctype>
#include <charconv>
#include <mutex>

#include "platform/file_errors.h"
#include "platform/files.h"
#include "platform/native.h"
#include "platform/read_file.h"
#include "platform/utf8.h"

namespace vorn::platform {

namespace {
// Writers in one process are serialised; each write replaces the whole value file, so a reader in another
// process sees the old or the new value.
std::mutex registry_mutex;

// Dots and separators are refused, so a value name such as "../x" cannot leave its key's folder.
// The cast matters because isalnum is undefined for negative char values.
bool valid_name(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name)
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-')) return false;
  return true;
}

// The folder of a key; none when a component could leave the store.
std::optional<std::filesystem::path> key_dir(std::string_view key) {
  std::filesystem::path dir = registry_dir();
  if (key.empty()) return std::nullopt;
  // Each turn takes one component: "SOFTWARE\Vorn Access" appends SOFTWARE, then Vorn Access. A
  // leading, trailing or doubled backslash yields an empty part, which refuses the whole key.
  while (true) {
    std::size_t cut = key.find('\\');
    std::string_view part = key.substr(0, cut);
    if (part.empty() || part == "." || part == ".." || part.find('/') != std::string_view::npos ||
        part.find('\0') != std::string_view::npos)
      return std::nullopt;
    dir /= std::string(part);
    if (cut == std::string_view::npos) return dir;
    key.remove_prefix(cut + 1);
  }
}
}  // namespace

std::filesystem::path registry_dir() { return config_store_dir("VORN_REGISTRY_DIR", "registry"); }

Result<void> write_registry_value(std::string_view key, std::string_view name, const RegistryValue& value) {
  if (native::registry_is_the_systems()) return native::write_system_registry_value(key, name, value);
  auto dir = key_dir(key);
  if (!dir || !valid_name(name)) return fail("registry value name is invalid: " + std::string(name));
  std::string line;
  if (const auto* n = std::get_if<std::uint32_t>(&value)) {
    line = "dword:" + std::to_string(*n);
  } else {
    line = "sz:" + std::get<std::string>(value);
  }
  std::lock_guard lock(registry_mutex);
  TRY(create_folders(*dir));
  return write_file_atomic(*dir / std::string(name), line);
}

std::optional<RegistryValue> read_registry_value(std::string_view key, std::string_view name) {
  if (native::registry_is_the_systems()) return native::read_system_registry_value(key, name);
  auto dir = key_dir(key);
  // A bad key or name reads as an absent value here, whereas write_registry_value reports it as an
  // error.
  if (!dir || !valid_name(name)) return std::nullopt;
  auto read = read_file(*dir / std::string(name));
  if (!read) return std::nullopt;
  const std::string& text = *read;
  if (text.starts_with("sz:")) return RegistryValue(text.substr(3));
  if (text.starts_with("dword:")) {
    std::string_view digits = std::string_view(text).substr(6);
    // The largest 32-bit value, 4294967295, has ten digits. A ten-digit number above it, such as
    // 4294967296, passes this check but makes from_chars report out of range, and "12x" is refused
    // because parsing stops before the end.
    if (digits.empty() || digits.size() > 10) return std::nullopt;
    std::uint32_t v = 0;
    const char* end = digits.data() + digits.size();
    auto [stop, ec] = std::from_chars(digits.data(), end, v);
    if (ec != std::errc() || stop != end) return std::nullopt;
    return RegistryValue(v);
  }
  return std::nullopt;
}

std::optional<std::u16string> read_registry_text_units(std::string_view key, std::string_view name,
                                                       std::size_t buffer_bytes) {
  if (native::registry_is_the_systems()) return native::read_system_registry_text_units(key, name, buffer_bytes);
  auto value = read_registry_value(key, name);
  if (!value || !std::holds_alternative<std::string>(*value)) return std::nullopt;
  std::u16string units = to_wide(std::get<std::string>(*value));
  if (units.size() * sizeof(char16_t) > buffer_bytes) return std::nullopt;  // ERROR_MORE_DATA
  return units;
}

Result<void> write_service_registry_value(std::string_view name, const RegistryValue& value) {
  return write_registry_value(kServiceRegistryKey, name, value);
}

std::optional<RegistryValue> read_service_registry_value(std::string_view name) {
  return read_registry_value(kServiceRegistryKey, name);
}

Result<void> write_start_error(std::string_view text) {
  return write_service_registry_value("StartError", RegistryValue(std::string(text)));
}

}  // namespace vorn::platform
