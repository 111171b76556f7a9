#pragma once
// What the save and the delete of a controller both ask of the tables that name it by its device key: the work
// still open for it, and the link-state rows that describe an endpoint rather than history.
#include <string_view>

#include "core/db.h"

namespace vorn::devices {

// One EXISTS test each on ?1, the device key.
inline constexpr std::string_view kOpenQueueSql =
    "SELECT EXISTS(SELECT 1 FROM queue_advances WHERE device=?1 AND state IN "
    "('prepared','inflight','acknowledged','uncertain')) OR EXISTS(SELECT 1 FROM queue_holds WHERE device=?1)";
inline constexpr std::string_view kPendingUploadSql =
    "SELECT EXISTS(SELECT 1 FROM device_upload_attempts WHERE device_key=?1 AND state='pending')";
inline constexpr std::string_view kReadingScanSql =
    "SELECT EXISTS(SELECT 1 FROM device_scans WHERE device_key=?1 AND state='reading')";
inline constexpr std::string_view kOpenApplySql =
    "SELECT EXISTS(SELECT 1 FROM apply_items WHERE device_key=?1 AND state IN "
    "('queued','running','review','paused','uncertain'))";
inline constexpr std::string_view kOpenFingerprintSql =
    "SELECT EXISTS(SELECT 1 FROM fingerprint_job_items WHERE target_device=?1 AND state IN "
    "('queued','running','reconcile_queued','review','paused','uncertain'))";

// Deletes the clock, probe, link-health, link-detail and poll-statistics rows of the key.
Result<void> drop_link_state(core::Db& db, std::string_view key);

}  // namespace vorn::devices
