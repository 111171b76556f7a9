#pragma once
// Every call to the vendor's cloud service: where it is, how a request is made and authenticated, how the reply
// is read, and the fixed texts a caller gets when something goes wrong. A request is a POST with a compact JSON
// body, or a DELETE without one, to the base address followed by a path under /api/v1/; with the site
// credentials it carries "Authorization: Bearer <site_id>.<secret>". One client per request, 20 s for the whole
// exchange, TLS verified against the compiled-in public roots only, no redirect followed (the credentials never
// travel to another address). The HTTP status is not looked at: the reply is a JSON object whose "ok" is the
// boolean true, its "msg" the text for the user.
//
// The checked call holds cloud_state_lock across its exchange, refuses when the site is not registered, applies
// the pushed settings of an accepted reply and saves the record; only heartbeat failures are recorded.
#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "cloud/cloud_state.h"
#include "core/http_client.h"
#include "core/json_reader.h"

namespace vorn::cloud {

inline constexpr const char* kCloudConnectFailed = "無法連線雲端服務，請確認這台電腦可以上網";
inline constexpr const char* kCloudReadFailed = "雲端服務的回應讀取失敗";
inline constexpr const char* kCloudReplyUnknown = "雲端服務的回應無法辨識";
inline constexpr const char* kCloudNotRegistered = "尚未註冊雲端服務";
inline constexpr const char* kCloudRefused = "雲端服務拒絕了這個要求";
inline constexpr std::size_t kCloudReplyMaxBytes = 65536;
inline constexpr const char* kHeartbeatPath = "/api/v1/heartbeat";

// The site credentials of a loaded record.
struct SiteCredentials {
  std::string site_id;
  std::string secret;
};
SiteCredentials credentials_of(const CloudState& state);
// "Bearer " + site_id + "." + secret.
std::string authorization_value(const SiteCredentials& credentials);

// VORN_ACCESS_CLOUD_URL when, trimmed, it is "http://127.0.0.1:" and a port (trailing "/" removed); otherwise the
// built-in address. Read anew on every call.
std::string cloud_base_url();
// Whether the base address is a test service rather than the built-in one.
bool cloud_test_server(std::string_view base);

// The reply object, or one of the texts above.
using CloudReply = std::expected<core::JsonValue, std::string>;
// method "DELETE" sends no body; any other method is a POST of body_json (compact JSON text).
CloudReply cloud_request(std::string_view base, std::string_view method, std::string_view path,
                         const std::optional<SiteCredentials>& credentials, std::string_view body_json);
// The reply object of a finished exchange (any status): kCloudConnectFailed when no reply head came,
// kCloudReadFailed when its body could not be read, kCloudReplyUnknown when it is not a JSON object.
CloudReply cloud_reply_of(const std::expected<core::HttpReplyBody, core::HttpFailure>& reply);
CloudReply cloud_post(std::string_view base, std::string_view path, const std::optional<SiteCredentials>& credentials,
                      std::string_view body_json);

// The reply's "msg" when it is a non-empty text, else the fallback.
std::string cloud_reply_msg(const core::JsonValue& reply, std::string_view fallback);
// The member when it is a text, else the empty text.
std::string cloud_reply_text(const core::JsonValue& reply, std::string_view member);
// Whether the member is the boolean true.
bool cloud_reply_flag(const core::JsonValue& reply, std::string_view member);

// The success message (the reply's msg, else "完成") or the error text.
std::expected<std::string, std::string> cloud_call_checked(const std::string& db_path, std::string_view base,
                                                           std::string_view path, std::string_view body_json);

// The time limit of a cloud exchange (20 s unless a test shortened it), also that of the brand picture requests.
std::chrono::milliseconds cloud_call_limit();

namespace testing {
// The time limit of every cloud exchange (20 s); tests shorten it. A zero duration restores the default.
void set_cloud_call_limit(std::chrono::milliseconds total);
}  // namespace testing

}  // namespace vorn::cloud
