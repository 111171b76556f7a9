#include "cloud/cloud_client.h"

#include <atomic>
#include <cstdlib>

#include "cloud/pushed_settings.h"
#include "core/http_client.h"
#include "core/json_writer.h"
#include "core/settings.h"
#include "core/text.h"

namespace vorn::cloud {

namespace {

constexpr std::chrono::milliseconds kCloudCallLimit{20000};
std::atomic<long long> call_limit_ms{kCloudCallLimit.count()};

bool is_digits(std::string_view s) {
  return !s.empty() && s.find_first_not_of("0123456789") == std::string_view::npos;
}

// Records a failed heartbeat in the loaded record (the caller holds the lock); a failed save is dropped, as the
// next heartbeat tries again anyway.
void record_heartbeat_failure(const std::string& db_path, CloudState& state, std::string_view text) {
  state.last_try = static_cast<std::uint64_t>(core::unix_now());
  state.last_error = text;
  (void)save_cloud_state(db_path, state);
}

}  // namespace

SiteCredentials credentials_of(const CloudState& state) { return {state.site_id, state.secret}; }

std::string authorization_value(const SiteCredentials& c) { return "Bearer " + c.site_id + "." + c.secret; }

std::string cloud_base_url() {
  const char* raw = std::getenv("VORN_ACCESS_CLOUD_URL");
  if (raw) {
    std::string_view value = core::trim_unicode_space(raw);
    constexpr std::string_view kLoopback = "http://127.0.0.1:";
    if (value.starts_with(kLoopback)) {
      std::string_view rest = value.substr(kLoopback.size());
      while (!rest.empty() && rest.back() == '/') rest.remove_suffix(1);
      if (is_digits(rest)) return std::string(kLoopback) + std::string(rest);
    }
  }
  return kDefaultCloudBaseUrl;
}

bool cloud_test_server(std::string_view base) { return base != kDefaultCloudBaseUrl; }

CloudReply cloud_request(std::string_view base, std::string_view method, std::string_view path,
                         const std::optional<SiteCredentials>& credentials, std::string_view body_json) {
  core::HttpGetOptions options;
  options.total = cloud_call_limit();
  options.max_body = kCloudReplyMaxBytes;
  options.max_redirects = 0;
  options.builtin_roots = true;
  options.error_status_fails = false;
  if (credentials) options.headers.emplace_back("Authorization", authorization_value(*credentials));
  const bool is_delete = method == "DELETE";
  if (!is_delete) options.headers.emplace_back("Content-Type", "application/json");
  const std::string url = std::string(base) + std::string(path);
  return cloud_reply_of(core::http_request(is_delete ? "DELETE" : "POST", url,
                                           is_delete ? std::string_view() : body_json, options));
}

CloudReply cloud_reply_of(const std::expected<core::HttpReplyBody, core::HttpFailure>& reply) {
  // The client's own wording stays inside: the user gets one of the fixed texts.
  if (!reply) return std::unexpected(reply.error().stage == core::HttpStage::body ? kCloudReadFailed : kCloudConnectFailed);
  std::string_view text(reinterpret_cast<const char*>(reply->body.data()), reply->body.size());
  auto doc = core::parse_unique_object(text);
  if (!doc) return std::unexpected(kCloudReplyUnknown);
  return std::move(*doc);
}

CloudReply cloud_post(std::string_view base, std::string_view path, const std::optional<SiteCredentials>& credentials,
                      std::string_view body_json) {
  return cloud_request(base, "POST", path, credentials, body_json);
}

std::string cloud_reply_msg(const core::JsonValue& reply, std::string_view fallback) {
  std::string msg = cloud_reply_text(reply, "msg");
  return msg.empty() ? std::string(fallback) : msg;
}

std::string cloud_reply_text(const core::JsonValue& reply, std::string_view member) {
  const core::JsonValue* v = reply.is_object() ? reply.find(member) : nullptr;
  return v && v->is_string() ? v->text : "";
}

bool cloud_reply_flag(const core::JsonValue& reply, std::string_view member) {
  const core::JsonValue* v = reply.is_object() ? reply.find(member) : nullptr;
  return v && v->is_true();
}

std::expected<std::string, std::string> cloud_call_checked(const std::string& db_path, std::string_view base,
                                                           std::string_view path, std::string_view body_json) {
  std::lock_guard lock(cloud_state_lock());
  auto state = load_cloud_state(db_path);
  if (!state) return std::unexpected(kCloudNotRegistered);
  const bool heartbeat = path == kHeartbeatPath;
  auto reply = cloud_post(base, path, credentials_of(*state), body_json);
  if (!reply) {
    if (heartbeat) record_heartbeat_failure(db_path, *state, reply.error());
    return std::unexpected(reply.error());
  }
  if (!cloud_reply_flag(*reply, "ok")) {
    std::string error = cloud_reply_msg(*reply, kCloudRefused);
    if (heartbeat) record_heartbeat_failure(db_path, *state, error);
    return std::unexpected(std::move(error));
  }
  apply_cloud_params(*state, *reply);
  if (auto saved = save_cloud_state(db_path, *state); !saved) return std::unexpected(saved.error().message);
  return cloud_reply_msg(*reply, "完成");
}

std::chrono::milliseconds cloud_call_limit() { return std::chrono::milliseconds(call_limit_ms.load()); }

namespace testing {
void set_cloud_call_limit(std::chrono::milliseconds total) {
  call_limit_ms = total.count() > 0 ? total.count() : kCloudCallLimit.count();
}
}  // namespace testing

}  // namespace vorn::cloud
