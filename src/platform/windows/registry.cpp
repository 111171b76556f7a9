// Registry values of HKEY_LOCAL_MACHINE through the registry API, texts converted to and from UTF-16.
#include "platform/native.h"
#include "platform/windows/win32.h"

namespace vorn::platform::native {

bool registry_is_the_systems() {
  const wchar_t* d = _wgetenv(L"VORN_REGISTRY_DIR");
  return !d || !*d;
}

Result<void> write_system_registry_value(std::string_view key, std::string_view name, const RegistryValue& value) {
  const std::wstring k = win32::wide(key), n = win32::wide(name);
  LSTATUS rc;
  if (const auto* dword = std::get_if<std::uint32_t>(&value)) {
    const DWORD v = *dword;
    rc = RegSetKeyValueW(HKEY_LOCAL_MACHINE, k.c_str(), n.c_str(), REG_DWORD, &v, sizeof v);
  } else {
    const std::wstring text = win32::wide(std::get<std::string>(value));
    rc = RegSetKeyValueW(HKEY_LOCAL_MACHINE, k.c_str(), n.c_str(), REG_SZ, text.c_str(),
                         static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
  }
  if (rc != ERROR_SUCCESS) return fail(win32::error_text(static_cast<DWORD>(rc)), static_cast<int>(rc));
  return {};
}

std::optional<RegistryValue> read_system_registry_value(std::string_view key, std::string_view name) {
  const std::wstring k = win32::wide(key), n = win32::wide(name);
  DWORD type = 0, size = 0;
  if (RegGetValueW(HKEY_LOCAL_MACHINE, k.c_str(), n.c_str(), RRF_RT_REG_DWORD | RRF_RT_REG_SZ, &type, nullptr,
                   &size) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  if (type == REG_DWORD) {
    DWORD v = 0;
    size = sizeof v;
    if (RegGetValueW(HKEY_LOCAL_MACHINE, k.c_str(), n.c_str(), RRF_RT_REG_DWORD, nullptr, &v, &size) !=
        ERROR_SUCCESS) {
      return std::nullopt;
    }
    return RegistryValue(static_cast<std::uint32_t>(v));
  }
  // The value may grow between the two calls: read again into a larger buffer then.
  for (int attempt = 0; attempt < 4; ++attempt) {
    std::wstring text(size / sizeof(wchar_t) + 1, L'\0');
    DWORD bytes = static_cast<DWORD>(text.size() * sizeof(wchar_t));
    const LSTATUS rc = RegGetValueW(HKEY_LOCAL_MACHINE, k.c_str(), n.c_str(), RRF_RT_REG_SZ, nullptr, text.data(),
                                    &bytes);
    if (rc == ERROR_MORE_DATA) {
      size = bytes;
      continue;
    }
    if (rc != ERROR_SUCCESS) return std::nullopt;
    text.resize(bytes / sizeof(wchar_t));
    while (!text.empty() && text.back() == L'\0') text.pop_back();
    return RegistryValue(win32::narrow(text));
  }
  return std::nullopt;
}

std::optional<std::u16string> read_system_registry_text_units(std::string_view key, std::string_view name,
                                                              std::size_t buffer_bytes) {
  std::u16string units(buffer_bytes / sizeof(char16_t), u'\0');
  DWORD bytes = static_cast<DWORD>(units.size() * sizeof(char16_t));
  if (RegGetValueW(HKEY_LOCAL_MACHINE, win32::wide(key).c_str(), win32::wide(name).c_str(), RRF_RT_REG_SZ, nullptr,
                   units.data(), &bytes) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  units.resize(bytes / sizeof(char16_t));
  return units;
}

}  // namespace vorn::platform::native
