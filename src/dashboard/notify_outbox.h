#pragma once
// The notification outbox: every notification is first a row of notify_outbox under a key naming its occasion,
// so one occasion is queued once however often it is seen. The sender expires rows that waited too long, purges
// finished rows after 30 days and posts up to 20 pending ones per pass, oldest first, to the cloud service's
// POST /api/v1/notify, keeping each outcome on its row. Bodies and posted messages are compact JSON objects with
// members in ascending name order.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "cloud/cloud_state.h"
#include "core/db.h"
#include "dashboard/notify_settings.h"

namespace vorn::dashboard {

inline constexpr const char* kNotifyPath = "/api/v1/notify";
inline constexpr int kNotifySendLimit = 20;

// Inserts a pending row unless the key has one already (left exactly as it is); whether a row was inserted.
Result<bool> queue_notification(core::Db& db, std::string_view key, std::string_view kind, const nlohmann::json& body,
                                std::int64_t created_at);
// The row's new status and outcome text (its first 200 characters); tries + 1; done_at 0 when pending, else at.
Result<void> set_outbox_status(core::Db& db, std::string_view key, std::string_view status, std::string_view error,
                               std::int64_t at);
// The local recipients, then (admins on) each administrator's address not yet listed, cut to recipient_max
// (0 counts as 1).
std::vector<std::string> notify_recipients(const NotifyLocalSettings& local, core::Db& db, std::uint64_t recipient_max);
// The message posted for a notification: the body's members with kind, key and (when not empty) to set.
std::string notify_message(const nlohmann::json& body, std::string_view kind, std::string_view key,
                           const std::vector<std::string>& to);
// Expiry, purge and sending of one pass; every outcome is written to the rows.
void send_pending_notifications(core::Db& db, std::string_view base, const cloud::CloudState& state,
                                const NotifyLocalSettings& local, const NotifySettings& rules, std::int64_t now);

}  // namespace vorn::dashboard
