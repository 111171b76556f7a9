#pragma once
// The roll-back package: the current database written back into the legacy programs' own files, for a site that
// must return to them. Four 701Kelvo files (Default.usr people, Default.grp door groups, Default.hol the holidays
// of one year, Default.zon the time-zone slots) and one 701Voveda YYYYMMDD.msg per day of the range with card
// passes or exit-button events. It only reads, in one transaction so every file shows one state; any rule the
// legacy format cannot express refuses the whole package, so a site never goes back to rules that differ.
//
// Group numbering: the built-in group 'all' is 701 group 0, groups imported from a 701 group keep their number
// (legacy_access_group_map), every other group takes the smallest free number from 1 to 255 in ascending id.
#include <cstdint>
#include <string>
#include <vector>

#include "core/db.h"
#include "web/form.h"

namespace vorn::backup {

struct LegacyExportFile {
  std::string path;  // inside the archive: "701Kelvo/Default.usr", "701Voveda/20240229.msg", ...
  std::string bytes;
};

struct LegacyExportPackage {
  std::vector<LegacyExportFile> files;
  std::string summary;  // compact JSON, members in name order, "fingerprint" included
  std::size_t events = 0;
};

inline constexpr std::size_t kExportUsrRecords = 50'000;
inline constexpr std::size_t kMaxExportEvents = 120'000;

// The package of the range (at most 366 days of the years 2000 to 2099) and the holiday year, or the first
// refusal.
Result<LegacyExportPackage> build_legacy_export(core::Db& db, const web::CivilDate& from, const web::CivilDate& to,
                                                int holiday_year);

// "無法讀取人員匯出資料：" and the database error's text.
Error map_export_read_error(const Error& e);

// The archive of the package's files.
std::string legacy_export_zip(const LegacyExportPackage& package);

}  // namespace vorn::backup
