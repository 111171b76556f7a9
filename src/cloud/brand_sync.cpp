#include "cloud/brand_sync.h"

#include <algorithm>
#include <mutex>

#include "cloud/brand.h"
#include "cloud/cloud_client.h"
#include "cloud/digest.h"
#include "cloud/pushed_settings.h"
#include "core/http_client.h"
#include "core/text.h"
#include "platform/files.h"
#include "platform/read_file.h"

namespace vorn::cloud {

namespace {

constexpr std::chrono::milliseconds kDealerLimit{10000};
constexpr std::size_t kDealerReplyMaxBytes = 16'384;

std::mutex& brand_sync_lock() {
  static std::mutex m;
  return m;
}

bool file_matches(const std::filesystem::path& path, const std::string& expected) {
  auto bytes = platform::read_file(path);
  return bytes && sha256_hex_of(std::string_view(*bytes)) == expected;
}

void sync_one(const std::string& db_path, std::string_view base, const CloudState& state, std::string_view kind) {
  const std::string expected = brand_text(state.brand, kind);
  const std::filesystem::path path = brand_image_path(db_path, kind);
  if (expected.empty()) {
    (void)platform::remove_file(path);  // a missing file is as good as a deleted one
    return;
  }
  if (file_matches(path, expected)) return;
  core::HttpGetOptions options;
  options.total = cloud_call_limit();
  options.max_body = kBrandImageMaxBytes;
  options.max_redirects = 0;  // the credentials go to the cloud service only
  options.builtin_roots = true;
  options.error_status_fails = false;
  options.headers.emplace_back("Authorization", authorization_value(credentials_of(state)));
  auto reply = core::http_get(std::string(base) + "/api/v1/brand/image?kind=" + std::string(kind), options);
  if (!reply || reply->status != 200) return;
  if (sha256_hex_of(reply->body) != expected || !sniff_image_type(reply->body)) return;
  std::filesystem::path temp = path;
  temp += ".tmp";  // brand-logo.img.tmp
  const std::string_view bytes(reinterpret_cast<const char*>(reply->body.data()), reply->body.size());
  (void)platform::write_file_through(temp, path, bytes, platform::FileAccess::shared);
}

bool dealer_code_valid(std::string_view code) {
  return code.size() >= 3 && code.size() <= 12 && std::all_of(code.begin(), code.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
         });
}

}  // namespace

void sync_brand_images(const std::string& db_path, std::string_view base, const CloudState& state) {
  std::lock_guard lock(brand_sync_lock());
  for (std::string_view kind : {"logo", "line_qr"}) sync_one(db_path, base, state, kind);
}

Result<std::string> lookup_dealer(std::string_view raw_code) {
  constexpr const char* kUnknown = "查不到這個代碼";
  constexpr const char* kLater = "暫時查不到，請稍後再試";
  const std::string_view code = core::trim_unicode_space(raw_code);
  if (!dealer_code_valid(code)) return fail(kUnknown);
  core::HttpGetOptions options;
  options.total = kDealerLimit;
  options.max_body = kDealerReplyMaxBytes;
  options.max_redirects = 0;
  options.builtin_roots = true;
  options.error_status_fails = false;
  auto reply = core::http_get(cloud_base_url() + "/api/v1/dealer?code=" + std::string(code), options);
  if (!reply && reply.error().stage == core::HttpStage::request) return fail(kCloudConnectFailed);
  // A body that cannot be read counts as empty; the status still decides.
  const long status = reply ? reply->status : reply.error().status;
  core::JsonValue body;
  if (reply) {
    auto parsed = core::parse_json(std::string_view(reinterpret_cast<const char*>(reply->body.data()), reply->body.size()));
    if (parsed) body = std::move(*parsed);
  }
  if (status == 404) return fail(kUnknown);
  if (status == 200) {
    const core::JsonValue* name = body.is_object() ? body.find("name") : nullptr;
    if (name && name->is_string()) return name->text;
  }
  return fail(cloud_reply_msg(body, kLater));
}

}  // namespace vorn::cloud
