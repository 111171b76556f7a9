/*
 * Stores the webhook settings and posts request notices in the background.
 * dispatch_attendance_notice reads the settings, builds the body, raises a shared count and starts
 * a detached thread; the thread posts through post_webhook_json, records the outcome and lowers
 * the count. Each raise needs exactly one notice_finished, or wait_for_attendance_notices would
 * block for good. The thread works on copies of its arguments, because the caller's strings may be
 * gone before it runs.
 */
#include "attendance/webhook.h"

#include <fmt/format.h>

#include <condition_variable>
#include <mutex>

#include <nlohmann/json.hpp>

#include "core/database.h"
#include "core/http_client.h"
#include "core/settings.h"
#include "core/text.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/thread.h"

namespace vorn::attendance {

namespace {

// With the default limit of 5000 ms per post, two timed-out attempts and this pause can hold a
// notice thread for about 15 seconds.
constexpr std::int64_t kRetryDelayMs = 5000;

struct InFlight {
  std::mutex mutex;
  std::condition_variable idle;
  int count = 0;
};

InFlight& in_flight() {
  static InFlight f;
  return f;
}

void notice_finished() {
  InFlight& f = in_flight();
  // Lowering and signalling happen under the lock, so a waiter cannot test the count and then miss
  // the signal before it sleeps.
  std::lock_guard lock(f.mutex);
  if (--f.count == 0) f.idle.notify_all();
}

bool http_url(std::string_view url) { return url.starts_with("https://") || url.starts_with("http://"); }

std::string local_minute_text(std::int64_t unix_seconds) {
  const std::tm t = platform::local_tm(unix_seconds);
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min);
}

// The notice thread: two attempts at most, then the outcome on a connection of its own (the request that
// dispatched the notice has closed its connection by now).
void deliver(const std::string& db_path, const std::string& url, const std::string& body, const std::string& title,
             const WebhookPostOptions& options) {
  auto sent = post_webhook_json(url, body, options);
  if (!sent) {
    platform::sleep_ms(kRetryDelayMs);
    sent = post_webhook_json(url, body, options);
  }
  // Stays empty after a delivery, and storing the empty text is what clears an earlier error.
  std::string last_error;
  if (!sent) {
    platform::write_stderr("attendance webhook notify error: " + sent.error().message + "\n");
    last_error = local_minute_text(platform::unix_ms() / 1000) + "「" + title + "」" + sent.error().message;
  }
  auto db = core::open_database(db_path);
  if (!db) return;
  (void)core::set_setting(*db, "attendance_notify_last_error", last_error);
}

}  // namespace

// Nothing is written until the URL has passed. A failing write returns at once, so undoing the
// earlier ones is left to the caller's transaction.
Result<void> save_attendance_webhook(core::Db& db, std::string_view url, bool on_submit, bool on_review) {
  const std::string_view trimmed = core::trim(url);
  if (!trimmed.empty() && (trimmed.size() > 500 || !http_url(trimmed)))
    return fail("Webhook URL 需以 http:// 或 https:// 開頭，且不可超過 500 字元");
  TRY(core::set_setting(db, "attendance_notify_webhook_url", trimmed));
  TRY(core::set_setting(db, "attendance_notify_on_submit", on_submit ? "1" : "0"));
  TRY(core::set_setting(db, "attendance_notify_on_review", on_review ? "1" : "0"));
  return {};
}

std::string rfc3339_local(std::int64_t unix_us) {
  std::int64_t seconds = unix_us / 1'000'000;
  std::int64_t micros = unix_us % 1'000'000;
  // Division rounds toward zero, so times before 1970 leave a negative remainder: -1 gives 0 s and
  // -1 µs, turned here into -1 s and 999999 µs.
  if (micros < 0) {
    micros += 1'000'000;
    --seconds;
  }
  const std::tm t = platform::local_tm(seconds);
  // 250000 µs gives .250, 250500 µs gives .250500 and 0 gives no fraction.
  std::string fraction;
  if (micros % 1000 != 0) fraction = fmt::format(".{:06}", micros);
  else if (micros != 0) fraction = fmt::format(".{:03}", micros / 1000);
  const long offset_min = static_cast<long>(platform::local_utc_offset_s(seconds) / 60);
  // The sign is split off before dividing, so -210 minutes prints as -03:30 and 480 as +08:00.
  const long abs_min = offset_min < 0 ? -offset_min : offset_min;
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}{}{}{:02}:{:02}", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday,
                     t.tm_hour, t.tm_min, t.tm_sec, fraction, offset_min < 0 ? '-' : '+', abs_min / 60, abs_min % 60);
}

std::string build_attendance_notice(std::string_view event, std::string_view title, std::string_view message) {
  const std::string text = "[Vorn Access] " + std::string(title) + "\n" + std::string(message);
  const nlohmann::json doc = {
      {"content", text},
      {"event", event},
      {"message", message},
      {"text", text},
      {"timestamp", rfc3339_local(platform::unix_us())},
      {"title", title},
  };
  // With its default handler dump throws on text that is not valid UTF-8; replace puts U+FFFD in
  // its place.
  return doc.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

Result<std::uint16_t> post_webhook_json(std::string_view url, std::string_view body, const WebhookPostOptions& options) {
  const std::string_view trimmed = core::trim(url);
  if (trimmed.empty()) return fail("尚未設定 Webhook URL");
  if (!http_url(trimmed)) return fail("Webhook URL 需以 http:// 或 https:// 開頭");
  core::HttpGetOptions client;
  client.total = options.total;
  client.ca_file = options.ca_file;
  client.max_redirects = 0;  // a redirect is the answer: the notice is never re-sent elsewhere
  client.headers = {{"Content-Type", "application/json"}};
  auto reply = core::http_request("POST", trimmed, body, client);
  // The client's texts name the failure and the status only, so a secret in the URL's path or query stays out
  // of the error stream and of the setting the policy screen shows.
  if (!reply) return fail("Webhook 發送失敗：" + reply.error().text);
  return static_cast<std::uint16_t>(reply->status);
}

void dispatch_attendance_notice(const std::string& db_path, std::string_view event, std::string_view title,
                                std::string_view message, const WebhookPostOptions& options) {
  std::string url;
  {
    auto db = core::open_database(db_path);
    if (!db) return;
    auto stored = core::get_setting(*db, "attendance_notify_webhook_url");
    if (!stored || !*stored) return;
    url = std::string(core::trim(**stored));
    if (url.empty()) return;
    // Only a stored 0 stops the notice: a switch that was never set, or cannot be read, lets it go
    // out.
    auto flag = core::get_setting(*db, std::string_view(event).ends_with("_review") ? "attendance_notify_on_review"
                                                                                     : "attendance_notify_on_submit");
    if (flag && *flag == "0") return;
  }
  std::string body = build_attendance_notice(event, title, message);
  {
    // Counted before the thread exists, so a wait begun right after dispatch returns already
    // covers this notice.
    std::lock_guard lock(in_flight().mutex);
    ++in_flight().count;
  }
  auto started = platform::spawn_detached(
      [db_path, url = std::move(url), body = std::move(body), title = std::string(title), options] {
        deliver(db_path, url, body, title, options);
        notice_finished();
      });
  // The thread's function did not run, so the count is lowered here instead.
  if (!started) {
    notice_finished();
    platform::write_stderr("attendance webhook notify error: 無法啟動推播執行緒，已略過通知「" + std::string(title) +
                           "」\n");
  }
}

int attendance_notices_in_flight() {
  std::lock_guard lock(in_flight().mutex);
  return in_flight().count;
}

void wait_for_attendance_notices() {
  InFlight& f = in_flight();
  std::unique_lock lock(f.mutex);
  // The condition is tested before sleeping and after each wake-up, so with no notices running
  // this returns at once.
  f.idle.wait(lock, [&] { return f.count == 0; });
}

}  // namespace vorn::attendance
