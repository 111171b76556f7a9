#pragma once
// The cloud link record, CloudState: everything the site keeps about its link with the vendor's cloud service, in
// cloud.json in the data folder and nowhere else. The site is registered exactly when the file loads with a
// non-empty site_id and secret.
//
// File format: one JSON object in UTF-8. The reader takes members by name in any order, skips names it does not
// know, gives absent members their defaults, and refuses the whole file (so the site reads as not registered) for
// a byte-order mark, a member named twice at any depth, a value of the wrong kind (null for a text, a fraction or a
// negative number or one beyond its width for an integer), or anything but white space after the object. The
// writer puts the forty members in their fixed order, two blanks per level, ": " after each name and no line break
// after the last brace; cloud.json.tmp is written and flushed first, readable only by the service, then renamed
// over cloud.json, so a reader without the lock sees the old or the new record whole.
//
// The file holds the site secret and the tunnel token as plain members (the uninstall script reads site_id and
// secret with an ordinary JSON reader); no reply, audit row or console line may carry them.
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

#include "backup/backup_schedule.h"
#include "core/json_reader.h"
#include "platform/result.h"

namespace vorn::cloud {

// The cloud service's base address when VORN_ACCESS_CLOUD_URL names no test service; the vendor's build sets it
// (CMake cache value VORN_CLOUD_BASE_URL).
inline constexpr const char* kDefaultCloudBaseUrl = VORN_CLOUD_BASE_URL;

// The pushed limits for logins from outside the local network.
struct RemoteLoginPolicy {
  std::uint32_t code_minutes = 10;        // minutes an e-mailed login code stays valid
  std::uint32_t code_attempts = 5;        // wrong entries allowed for one code
  std::uint32_t remember_days = 30;       // days a remembered device may skip the code
  std::uint32_t login_fail_limit = 5;     // failed password logins before the account is locked
  std::uint32_t login_lock_minutes = 15;  // minutes the lock lasts
  bool operator==(const RemoteLoginPolicy&) const = default;
};

struct CloudState {
  std::string site_id;
  std::string secret;
  std::string slug;
  std::string name;
  std::string contact;
  std::string email;
  bool email_verified = false;
  std::string phone;
  std::string status;                    // "active", "disabled", ... as the cloud service last reported
  std::uint64_t heartbeat_hours = 0;     // 1 to 168 once pushed
  RemoteLoginPolicy remote_login;
  std::uint64_t last_ok = 0;
  std::uint64_t last_try = 0;
  std::string last_error;
  bool remote_enabled = false;
  std::uint16_t remote_port = 0;         // 0: automatic
  std::uint16_t remote_bound = 0;
  bool branch_enabled = false;
  bool remote_blocked = false;
  std::string remote_host;
  core::JsonValue remote_custom;         // the custom host record, or null
  bool tunnel_ready = false;
  std::uint16_t tunnel_port = 0;
  std::string tunnel_token;
  std::string connector_manifest;
  std::string connector_sig;
  bool backup_enabled = false;
  std::uint64_t backup_consent_at = 0;
  std::string backup_consent_by;
  std::uint32_t backup_keep = 0;
  std::string backup_day;
  std::uint64_t backup_ok_at = 0;
  std::uint64_t backup_size = 0;
  std::uint64_t backup_try_at = 0;
  std::string backup_error;
  std::uint32_t backup_fails = 0;
  bool backup_purge = false;
  std::uint64_t backup_max_mb = 0;
  core::JsonValue notify;                // the pushed notification rules, or null
  core::JsonValue brand;                 // the pushed dealer branding (a DealerBrand object), or null
};

// The data folder joined with "cloud.json".
std::filesystem::path cloud_state_path(const std::string& db_path);
// The record, or none when the site is not registered or the file cannot be used. Never writes.
std::optional<CloudState> load_cloud_state(const std::string& db_path);
// The record read from the bytes of a cloud.json, by the rules above.
std::optional<CloudState> read_cloud_state(std::string_view text);
// The file's text for the record.
std::string cloud_state_json(const CloudState& state);
// Writes cloud.json through cloud.json.tmp. The caller holds cloud_state_lock. Fails with
// "無法寫入雲端服務設定：" and the system's text; the old file then stays as it was.
Result<void> save_cloud_state(const std::string& db_path, const CloudState& state);

// The one process-wide lock of every load, change and save of cloud.json (not re-entrant). Plain readers do not
// take it.
std::mutex& cloud_state_lock();

// A RemoteLoginPolicy read from a JSON object (members by name, each absent one at its default, unknown names
// skipped) or an array of up to five numbers in member order; none for anything else, a member of the wrong kind
// or width included.
std::optional<RemoteLoginPolicy> read_remote_login_policy(const core::JsonValue& value);

// The cloud backup part of the record: false, 0 and empty texts when the site is not registered. Only reads.
backup::CloudBackupState load_cloud_backup_state(const std::string& db_path);

}  // namespace vorn::cloud
