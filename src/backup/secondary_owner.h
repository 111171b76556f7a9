#pragma once
// Whose daily copies stand in a secondary folder. Two databases on one PC (the site's and a test database, say)
// have the same default secondary folder and the same daily file names, so without this the second run of a
// night would replace the first database's copy of the day and both would report it verified.
//
// Each database has an id of its own, drawn once and kept in app_settings (scheduled_backup_database_id). The
// first database whose daily run reaches a folder claims it: the file
//   <folder>/.vorn-access-database-id      the id of the database whose copies carry the plain daily names
// is put in place by a rename that never replaces, so of two runs at once exactly one claims. That database keeps
// the plain names in the folder itself; any other one keeps the same names in a folder of its own,
//   <folder>/database-<its id>/
// which the owner's retention never touches (it counts files only).
#include <filesystem>
#include <string>
#include <string_view>

#include "backup/snapshot.h"
#include "core/db.h"

namespace vorn::backup {

inline constexpr std::string_view kSecondaryOwnerFile = ".vorn-access-database-id";
inline constexpr std::string_view kDatabaseIdKey = "scheduled_backup_database_id";

// This database's id (32 lower-case hexadecimal digits), drawn and stored on first use.
Result<std::string> database_id(core::Db& db);

// The folder that holds this database's daily copies inside the secondary folder (which exists): the folder
// itself when it is unclaimed (it is claimed now) or claimed by this database, else this database's own folder
// inside it (made when missing). Errors carry the fixed prefixes of the daily run's texts.
Result<std::filesystem::path> own_secondary_folder(core::Db& db, const std::filesystem::path& folder);

// Whether the file under the finished copy's name is this run's copy of the local point: its digest read again
// from the second disk, so a copy replaced in the meantime is never reported verified.
Result<void> verify_placed_copy(const std::filesystem::path& file, const FileDigest& point);

}  // namespace vorn::backup
