#pragma once
// Webhook notices of attendance requests: one URL the administrator sets, a short JSON notice per new request or
// decision, posted from a short-lived thread of its own so that sending never delays or fails the request that
// caused it. One retry after 5 seconds; the outcome of the last notice is kept in attendance_notify_last_error.
// Nothing is queued: a notice lives only in its thread.
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/db.h"

namespace vorn::attendance {

// Checks and stores the settings on the caller's connection (its transaction): the URL trimmed, empty (notices
// off) or beginning with http:// or https:// and at most 500 bytes; the two switches as "1" or "0".
Result<void> save_attendance_webhook(core::Db& db, std::string_view url, bool on_submit, bool on_review);

// The notice object: content, event, message, text, timestamp, title in that order, where text and content are
// "[Vorn Access] " + title + "\n" + message and timestamp the process clock's local time in RFC 3339 with its
// offset ("2026-01-01T08:00:00.250+08:00").
std::string build_attendance_notice(std::string_view event, std::string_view title, std::string_view message);
// The RFC 3339 local time of a Unix time in microseconds: no fraction, or 3 or 6 digits, as few as exact.
std::string rfc3339_local(std::int64_t unix_us);

struct WebhookPostOptions {
  std::chrono::milliseconds total{5000};  // the whole exchange
  std::string ca_file;                    // a PEM file of the authorities to trust instead of the system's
};

// One POST of body as application/json to the trimmed URL, redirects not followed: the reply's status when it
// is below 400. Otherwise "尚未設定 Webhook URL", "Webhook URL 需以 http:// 或 https:// 開頭", or
// "Webhook 發送失敗：" + the client's description, which names the failure and the status, never the URL.
Result<std::uint16_t> post_webhook_json(std::string_view url, std::string_view body,
                                        const WebhookPostOptions& options = {});

// Sends a notice when the stored settings ask for it (a URL, and the event's switch not "0": events ending in
// "_review" follow attendance_notify_on_review, the others attendance_notify_on_submit), from a detached thread
// with its own connection to db_path. Returns at once and never reports a failure: a failed post is retried once
// after 5 seconds (the process clock's sleep), then written to stderr and to attendance_notify_last_error; a
// delivered one empties that setting. Called by the request routes after their change is committed.
void dispatch_attendance_notice(const std::string& db_path, std::string_view event, std::string_view title,
                                std::string_view message, const WebhookPostOptions& options = {});

// Notice threads started and not yet finished.
int attendance_notices_in_flight();
// Blocks until no notice thread is running (tests and the benchmark wait on their notices with it).
void wait_for_attendance_notices();

}  // namespace vorn::attendance
