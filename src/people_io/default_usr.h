#pragma once
// The legacy user file Default.usr and the name lists beside it, turned into the canonical people CSV text so
// that it goes through the same parsing, preview and apply as any other people table.
//
// Default.usr is a sequence of 576-byte records without a header; record n describes user position n and
// record 0 is never read. Integers are little-endian; text fields are UTF-16LE, end at their first NUL unit or
// at the end of their width, and are trimmed of white space. Dates are a 16-bit year, a month byte and a day
// byte. Offsets (width): PIN 0 (2), card low half 2 (2), mode bits 5 (bits 7-6 access mode, bit 2 expiry
// switch), door group 6, valid-to month 8 and day 9, time zone 10, access level 11, card high half 12 (2),
// valid-to year 14 (2), employee number 16 (40), name 56 (76), attendance group 121, department 129, second
// department 130, gender 131, valid-from 140 (year 2, month, day), birthday 144 (year 2, month, day), national
// id 164 (40), alias 204 (76), phone 244 (80), e-mail 324 (80), address 404 (140), car number 544 (32). The
// name's width covers the code bytes at 121 and 129-131 and the alias's runs into the phone: both end at their
// first NUL unit.
//
// The name lists Default.usrdep, Default.usrdep2 and Default.wrkName hold 64-byte text entries, entry i naming
// code i, at most 500 of them.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"

namespace vorn::people_io {

using NameList = std::vector<std::string>;

inline constexpr std::size_t kUsrRecordSize = 576;

// The CSV text: the header line and one line per exported record, every value in double quotes, lines ended
// by CR LF. folder holds the name lists of the file. Every failure is a message and no partial text is given;
// a message names a name list by windows_folder and the list's file name when windows_folder is given (the
// Windows path the user knows the folder by), else by its path here.
Result<std::string> read_default_usr(std::string_view bytes, const std::filesystem::path& folder,
                                     std::string_view windows_folder = {});

// No list when the file does not exist; else its entries, or the read or size message, which names the file
// as shown (its path here when shown is empty).
Result<std::optional<NameList>> read_701_name_list(const std::filesystem::path& path, std::string_view shown = {});

// "YYYY-MM-DD" when 1900 <= year <= 2200, 1 <= month <= 12 and 1 <= day <= 31, else empty. The day is not
// compared with the length of the month.
std::string format_701_date(std::uint16_t year, std::uint8_t month, std::uint8_t day);

// Empty for code 0, a missing list or a code past its end; else the entry's text.
std::string name_for_code(const std::optional<NameList>& list, std::uint8_t code);

}  // namespace vorn::people_io
