#pragma once
// The scan of the legacy programs' folders: everything the migration can take over from a 701Kelvo and a
// 701Voveda folder, read into one LegacyScan. It only reads files: no database, nothing written, so the operator
// may preview as often as he likes. Each kind of data comes from its folder or from the text the browser made of
// picked folders (an override replaces the folder for that kind only).
//
// Every byte read is fed to one SHA-256 stream in a fixed order of tagged sections, so the apply can tell whether
// the files are still those the operator previewed: people, the date range, time zones, holidays, events, the
// client's setting files (in name order), punches. The folder texts keep their Windows form; they must be absolute
// (a drive path, or an absolute path of this system) without "..", and never a network or device path.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "backup/legacy_formats.h"

namespace vorn::backup {

inline constexpr std::string_view kDefaultClientDir = "C:\\Program Files (x86)\\701Kelvo";
inline constexpr std::string_view kDefaultServerDir = "C:\\Program Files (x86)\\701Voveda";
inline constexpr std::size_t kMaxDailyFiles = 370;
inline constexpr std::uint64_t kMaxMsgBytes = 104'857'600;

struct LegacyScanRequest {
  std::string client_dir;
  std::string server_dir;
  std::optional<std::string> users_override{}, punches_override{}, zones_override{}, holidays_override{},
      special_holidays_override{}, messages_override{};
  std::optional<std::string> date_from{}, date_to{};
};

struct LegacyScan {
  std::string people_text;
  std::string attendance_text;
  std::string fingerprint;  // 64 lower-case hex digits
  std::string client_dir, server_dir;
  std::vector<std::string> days;
  std::vector<std::string> other_files;
  std::vector<std::string> empty_settings;
  std::vector<LegacyZoneEntry> time_zones;
  std::vector<LegacyHolidayEntry> holidays;
  std::vector<LegacyHolidayEntry> special_holidays;
  std::vector<controller::EventRecord> events;
  std::vector<LegacyDoorGroup> door_groups;
  std::uint64_t message_records = 0;
};

// The scan, or the first problem's message; nothing is written anywhere either way. A folder text holding a control
// character is refused first ("701Kelvo 資料夾路徑含有控制字元，請重新輸入", likewise 701Voveda).
Result<LegacyScan> scan_legacy_folders(const LegacyScanRequest& request);

// The regular files of a folder named as daily files of the extension ("dut" or "msg", any case) dated within the
// range (either bound absent: unbounded); without bounds every file with the extension. Entries that cannot be
// read are skipped; the listing's own failure is the system's text.
Result<std::vector<std::filesystem::path>> pick_daily_files(const std::filesystem::path& folder,
                                                            std::string_view extension,
                                                            const std::optional<std::string>& date_from,
                                                            const std::optional<std::string>& date_to);

// The local folder of a folder text: a drive path through the drive mapping, or an absolute path of this
// system. None for a relative text, a network ("\\", "//") or device ("\\?\", "\\.\") path, or one with "..".
std::optional<std::filesystem::path> legacy_folder_path(std::string_view text);

}  // namespace vorn::backup
