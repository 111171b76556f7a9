#pragma once
// LibreOffice Calc as a second opinion on the workbooks we write: found on PATH, run headless in a private
// profile inside the test's temp folder, converting a file to another format; and the CSV it writes, read back.
#include <filesystem>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace vorn::test {

// The path of libreoffice (or soffice) on PATH; empty when it is not installed.
std::string find_libreoffice();

// Converts a file with LibreOffice in a private profile (and HOME) inside the temp folder, so no user profile is
// read or touched; gives the path of the converted file.
std::filesystem::path convert_with_libreoffice(const TempDir& tmp, const std::string& office,
                                               const std::filesystem::path& input, const std::string& filter,
                                               const std::string& extension);

// RFC 4180 fields, as LibreOffice writes them; trailing empty fields of a row are dropped.
std::vector<std::vector<std::string>> parse_csv(const std::string& text);

}  // namespace vorn::test
