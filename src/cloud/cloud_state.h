#pragma once
// The cloud link record kept in cloud.json in the data folder. Only what the request handler needs so far:
// whether the site is registered (a record with a site id and a secret loads). The full record with its forty
// members grows here with the cloud link itself.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace vorn::cloud {

// The cloud service's base address when VORN_ACCESS_CLOUD_URL is not set; the vendor console posts remote-support
// tickets from this origin.
inline constexpr const char* kDefaultCloudBaseUrl = "https://cloud.vorn-access.example";

struct CloudState {
  std::string site_id;
  std::string secret;
  nlohmann::json brand;  // the dealer branding the cloud service pushed (an object), null until then
};

// The cloud backup part of the record, as the backup schedule status and the notification pass read it.
struct CloudBackupState {
  bool backup_enabled = false;
  std::uint32_t backup_fails = 0;  // failed uploads since the last success or switch
  std::string backup_day;          // "YYYY-MM-DD" of the last successful upload; empty when none
  std::string backup_error;        // the last upload failure; empty after a success
};

// The data folder joined with "cloud.json".
std::filesystem::path cloud_state_path(const std::string& db_path);
// The record, or none when the file is missing, unreadable, not one JSON object, or lacks a non-empty text
// site_id or secret. Never writes.
std::optional<CloudState> load_cloud_state(const std::string& db_path);
// The cloud backup part of the record: false, 0 and empty texts when the site is not registered. The cloud
// backup itself is not built, so a registered site reads the same empty record until it lands.
CloudBackupState load_cloud_backup_state(const std::string& db_path);

}  // namespace vorn::cloud
