#pragma once
// The text of a failed file-system operation as the user reads it, and the folder-making step that the backup,
// certificate, update and registry-store folders share.
//
// On Windows the C library's wording of an error number says nothing useful: MinGW's std::filesystem reports a
// drive that does not exist as "File name too long". There a path whose drive or network share is missing is
// named in Chinese, a Windows error is worded by the system, and an error number is worded as the Windows error
// it stands for. Here the error is the system's own text of its number.
#include <filesystem>
#include <string>
#include <system_error>

#include "platform/result.h"

namespace vorn::platform {

// "這台電腦沒有磁碟機 E:" for a path on a missing drive (Windows); otherwise the system's text of the error and
// its number, as os_error_text gives it.
std::string file_error_text(const std::error_code& ec, const std::filesystem::path& path);

// Creates the folder with every missing parent; a folder already there is fine. The error's text is
// file_error_text's, its code the error's number.
Result<void> create_folders(const std::filesystem::path& folder);

}  // namespace vorn::platform
