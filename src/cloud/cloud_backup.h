#pragma once
// Off-site copies of the daily backups at the vendor's cloud service: the upload of one backup file, the
// deletion of every copy when the feature is switched off, the fetch of one day's copy into a new restore point,
// the status the settings page shows, the switch, and the manual upload of a fresh snapshot. What is remembered
// lives in the backup members of cloud.json; every change of them is a load, change and save under
// cloud_state_lock, never held across a network call or the compression.
//
// Upload body: the backup file as one gzip member (RFC 1952): the 10-byte header 1F 8B 08 00, modification time
// 0, extra flags 0 and operating system 255, deflate at level 6, then CRC-32 and size. It is made from 1 MiB
// chunks of the file, so an oversized backup is refused as soon as its compressed size passes the limit, and
// only the compressed body is held in memory. The PUT carries, in this order, Authorization, Content-Type
// application/gzip, X-Backup-Day, X-Backup-Sha256 (of the gzip bytes), X-Backup-Plain-Sha256 and
// X-Backup-Plain-Size (of the file), X-Backup-Version and, when backup_keep is not 0, X-Backup-Keep. Digests are
// 64 lower-case hexadecimal digits.
//
// A fetched copy streams through its SHA-256 and the decompression as it arrives; only the decompressed file is
// held, and only its bytes as far as they came (the buffer is reserved, not touched, up to 128 MiB).
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/db.h"
#include "platform/result.h"

namespace vorn::cloud {

inline constexpr std::uint64_t kDefaultBackupLimitBytes = 99'614'720;     // 95 MiB
inline constexpr std::uint64_t kFetchedCopyMaxBytes = 105'906'176;        // 101 MiB as downloaded
inline constexpr std::uint64_t kFetchedPlainMaxBytes = 134'217'728;       // 128 MiB decompressed

// Compresses and sends the file under the day label; the bytes sent, or the text for the user. Success and
// failure (from the file's opening on) are recorded in the backup members; an unregistered site records
// nothing.
Result<std::uint64_t> upload_cloud_backup(const std::string& db_path, std::string_view base,
                                          const std::filesystem::path& file, std::string_view day);
// Asks the cloud service to delete every copy; a granted deletion clears backup_purge.
Result<void> delete_cloud_backups(const std::string& db_path, std::string_view base);
// Downloads the day's copy ("YYYY-MM-DD"), checks both digests and its size, and imports it on the connection as
// the restore point "雲端備份-<day>.sqlite"; the new point's id. Nothing is restored.
Result<std::int64_t> fetch_cloud_backup(core::Db& db, const std::string& db_path, std::string_view day);
// The status object of the settings page (compact JSON): {"ok":true,"registered":false} for a site that is not
// registered; else the backup members, the current time and the cloud service's listing.
std::string cloud_backup_status(const std::string& db_path);
// The switch and the number of copies to keep (0 to 100; 0: the cloud service's default), with the login name
// of the account that switched it on. Switching off deletes the copies at once, or later when that fails.
Result<std::string> save_cloud_backup_settings(const std::string& db_path, bool enabled, std::uint64_t keep,
                                               std::string_view login);
// A fresh snapshot of the live database uploaded under today's local date: "已上傳到雲端（<size>）".
Result<std::string> cloud_backup_upload_now(const std::string& db_path);

// "12.3 MB" from 1,048,576 bytes on (one decimal), else whole KB, at least 1.
std::string upload_size_text(std::uint64_t bytes);

namespace testing {
// The time limit of the upload and the download (1800 s); tests shorten it. A zero duration restores it.
void set_backup_transfer_limit(std::chrono::milliseconds total);
}  // namespace testing

}  // namespace vorn::cloud
