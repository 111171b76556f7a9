#include "platform/system_program.h"

#include "platform/windows/win32.h"

namespace vorn::platform {

bool system_programs_are_real() { return true; }

// Only the system folder: a program of that name in PATH, the current folder or the stand-in folder is never run.
Result<std::string> system_program_path(std::string_view file_name, const std::filesystem::path&) {
  if (file_name.empty() || file_name.find_first_of("/\\:") != std::string_view::npos) {
    return fail(win32::error_text(ERROR_FILE_NOT_FOUND), ERROR_FILE_NOT_FOUND);
  }
  std::wstring folder(MAX_PATH, L'\0');
  const UINT n = GetSystemDirectoryW(folder.data(), static_cast<UINT>(folder.size()));
  if (n == 0) return win32::fail_last();
  if (n >= folder.size()) {
    folder.resize(n);
    if (GetSystemDirectoryW(folder.data(), n) == 0) return win32::fail_last();
  }
  folder.resize(wcslen(folder.c_str()));
  std::wstring name = win32::wide(file_name);
  if (name.find(L'.') == std::wstring::npos) name += L".exe";
  std::filesystem::path path(folder);
  if (_wcsicmp(name.c_str(), L"powershell.exe") == 0) path /= L"WindowsPowerShell\\v1.0";
  path /= name;
  const DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    return fail(win32::error_text(ERROR_FILE_NOT_FOUND), ERROR_FILE_NOT_FOUND);
  }
  return win32::narrow(path.wstring());
}

std::string code_page_text(std::string_view bytes, unsigned code_page) {
  if (bytes.empty()) return "";
  const int size = static_cast<int>(std::min<std::size_t>(bytes.size(), 0x7FFFFFFF));
  const int units = MultiByteToWideChar(code_page, 0, bytes.data(), size, nullptr, 0);
  if (units <= 0) return lossy_utf8(bytes);
  std::wstring text(static_cast<std::size_t>(units), L'\0');
  MultiByteToWideChar(code_page, 0, bytes.data(), size, text.data(), units);
  return win32::narrow(text);
}

// Console programs write their output in the console's code page, the OEM one for the console of a child made
// without a window; a few write UTF-16 and then begin with its byte-order mark.
std::string program_output_text(std::string_view bytes) {
  if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF && static_cast<unsigned char>(bytes[1]) == 0xFE) {
    bytes.remove_prefix(2);
    std::u16string units(bytes.size() / 2, u'\0');
    for (std::size_t i = 0; i < units.size(); ++i) {
      units[i] = static_cast<char16_t>(static_cast<unsigned char>(bytes[2 * i]) |
                                       (static_cast<unsigned char>(bytes[2 * i + 1]) << 8));
    }
    return from_wide_lossy(units);
  }
  return code_page_text(bytes, GetOEMCP());
}

}  // namespace vorn::platform
