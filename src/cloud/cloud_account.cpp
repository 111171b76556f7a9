#include "cloud/cloud_account.h"

#include <algorithm>
#include <charconv>

#include "cloud/brand_sync.h"
#include "cloud/cloud_client.h"
#include "cloud/cloud_state.h"
#include "cloud/manifest.h"
#include "cloud/pushed_settings.h"
#include "cloud/remote_state.h"
#include "cloud/support_settings.h"
#include "core/cli.h"
#include "core/database.h"
#include "core/json_text.h"
#include "core/json_writer.h"
#include "core/settings.h"
#include "core/sha256.h"
#include "core/text.h"
#include "platform/registry.h"
#include "platform/utf8.h"

namespace vorn::cloud {

namespace {

// The tag line before the machine GUID in the hashed text: 18 bytes, the same in every build, so the cloud
// service recognises a PC registered before.
constexpr std::string_view kMachineTag = "vorn-access-hw-v1\n";
static_assert(kMachineTag.size() == 18);

bool six_digits(std::string_view s) {
  return s.size() == 6 && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::string trimmed(std::string_view s) { return std::string(core::trim_unicode_space(s)); }

RegisterError text_error(std::string msg) { return RegisterError{std::move(msg), "", "", ""}; }

AccountResult checked(const std::string& db_path, std::string_view path, std::string_view body) {
  auto result = cloud_call_checked(db_path, cloud_base_url(), path, body);
  if (!result) return std::unexpected(text_error(std::move(result.error())));
  return std::move(*result);
}

// The version of the stored connector manifest when it parses, else the empty text.
std::string connector_version(const CloudState& s) {
  auto manifest = parse_connector_manifest(s.connector_manifest);
  return manifest ? manifest->version : "";
}

void append_support_groups(core::JsonObjectText& out, core::Db& db) {
  std::string list = "[";
  auto read = [&]() -> Result<void> {
    auto stmt = TRY(db.prepare("SELECT id,name,builtin='system' FROM auth_groups ORDER BY builtin!='system',id"));
    bool first = true;
    while (TRY(stmt.step())) {
      core::JsonObjectText row;
      row.signed_number("id", stmt.int64(0)).text("name", stmt.text(1)).boolean("system", stmt.int64(2) != 0);
      list += first ? "" : ",";
      list += row.done();
      first = false;
    }
    return {};
  };
  if (!read()) list.resize(1);  // "[" alone: never a partial list
  out.raw("support_groups", list + "]");
}

}  // namespace

std::string machine_hash_digest(std::string_view machine_guid) {
  return core::sha256_hex(std::string(kMachineTag) + std::string(machine_guid));
}

Result<std::string> machine_hash() {
  constexpr const char* kUnreadable = "無法取得這台電腦的識別資料";
  auto units = platform::read_registry_text_units(platform::kMachineGuidKey, "MachineGuid", 256);
  if (!units) return fail(kUnreadable);
  std::u16string_view view(*units);
  while (!view.empty() && view.back() == u'\0') view.remove_suffix(1);
  const std::string guid = trimmed(platform::from_wide_lossy(view));
  if (guid.empty()) return fail(kUnreadable);
  return machine_hash_digest(guid);
}

std::string read_origin_site_id(core::Db& db) {
  auto value = core::get_setting(db, "cloud_origin_site_id");
  if (!value || !*value) return "";
  const std::string id = trimmed(**value);
  const bool valid = !id.empty() && id.size() <= 40 && std::all_of(id.begin(), id.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
  });
  return valid ? id : "";
}

std::string cloud_status_json(core::Db& db, const std::string& db_path) {
  const bool test_server = cloud_test_server(cloud_base_url());
  core::JsonObjectText out;
  out.boolean("ok", true);
  auto state = load_cloud_state(db_path);
  if (!state) return out.boolean("registered", false).boolean("test_server", test_server).done();
  const CloudState& s = *state;
  out.boolean("registered", true).boolean("test_server", test_server);
  out.text("site_id", s.site_id).text("slug", s.slug).text("name", s.name).text("contact", s.contact);
  out.text("email", s.email).boolean("email_verified", s.email_verified).text("phone", s.phone);
  out.text("status", s.status).number("last_ok", s.last_ok).text("last_error", s.last_error);
  out.signed_number("now", core::unix_now());

  const TunnelStatus tunnel = remote_state_snapshot();
  core::JsonObjectText remote;
  remote.boolean("enabled", s.remote_enabled).boolean("branch_enabled", s.branch_enabled);
  remote.boolean("blocked", s.remote_blocked).text("host", s.remote_host).number("port_setting", s.remote_port);
  remote.number("port", tunnel.port).text("phase", tunnel.phase).text("detail", tunnel.detail);
  remote.text("connector_version", connector_version(s));
  out.raw("remote", remote.done());
  out.value("custom", s.remote_custom);
  out.text("custom_reason", s.status == "disabled" ? "案場已停用，無法設定自訂網址"
                            : s.remote_blocked     ? "遠端網址已被安裝廠商停用，無法設定自訂網址"
                                                   : "");

  auto enabled = cloud::support_enabled(db);
  out.boolean("support_enabled", enabled && *enabled);
  auto group = cloud::support_group_setting(db);
  if (group && *group)
    out.signed_number("support_group", **group);
  else
    out.null("support_group");
  auto lan = cloud::support_lan_enabled(db);
  out.boolean("support_lan", lan && *lan);
  append_support_groups(out, db);
  return out.done();
}

AccountResult cloud_register(core::Db& db, const std::string& db_path, const RegisterRequest& r) {
  const std::string base = cloud_base_url();
  auto hw = machine_hash();
  if (!hw) return std::unexpected(text_error(hw.error().message));
  std::lock_guard lock(cloud_state_lock());
  if (load_cloud_state(db_path)) return std::unexpected(text_error("這台電腦已經註冊過了"));
  if (r.terms != kTermsVersion) return std::unexpected(text_error("請先閱讀並勾選同意使用條款"));
  const std::string code = trimmed(r.code);
  if (!code.empty() && !six_digits(code)) return std::unexpected(RegisterError{"請輸入 6 碼驗證碼", "", "code_required", ""});

  core::JsonObjectText body;
  body.text("name", trimmed(r.name)).text("slug", core::to_lower_ascii(trimmed(r.slug)));
  body.text("contact", trimmed(r.contact)).text("email", trimmed(r.email)).text("phone", trimmed(r.phone));
  body.text("installer_code", trimmed(r.installer_code)).text("hw_hash", *hw);
  body.text("version", core::kProgramVersion).text("terms_version", kTermsVersion);
  if (std::string origin = read_origin_site_id(db); !origin.empty()) body.text("origin_site_id", origin);
  if (r.confirm_email_change) body.boolean("confirm_email_change", true);
  if (!code.empty()) body.text("code", code);

  auto reply = cloud_post(base, "/api/v1/register", std::nullopt, body.done());
  if (!reply) return std::unexpected(text_error(std::move(reply.error())));
  if (cloud_reply_flag(*reply, "ok")) {
    CloudState state;
    state.site_id = cloud_reply_text(*reply, "site_id");
    state.secret = cloud_reply_text(*reply, "secret");
    if (state.site_id.empty() || state.secret.empty()) return std::unexpected(text_error("雲端服務的回應缺少案場資料"));
    apply_cloud_params(state, *reply);
    if (auto saved = save_cloud_state(db_path, state); !saved) return std::unexpected(text_error(saved.error().message));
    (void)db.run("INSERT OR IGNORE INTO app_settings(key,value) VALUES(?1,?2)", "cloud_origin_site_id", state.site_id);
    return cloud_reply_msg(*reply, "註冊完成");
  }
  RegisterError e;
  e.msg = cloud_reply_msg(*reply, "註冊失敗");
  e.field = cloud_reply_text(*reply, "field");
  e.old_email = cloud_reply_text(*reply, "old_email");
  e.step = cloud_reply_flag(*reply, "email_change")        ? "email_change"
           : cloud_reply_flag(*reply, "code_required")     ? "code_required"
           : cloud_reply_flag(*reply, "recovery_required") ? "recovery_required"
                                                           : "";
  return std::unexpected(std::move(e));
}

AccountResult cloud_verify_email(const std::string& db_path, std::string_view code) {
  const std::string c = trimmed(code);
  if (!six_digits(c)) return std::unexpected(text_error("請輸入 6 碼驗證碼"));
  return checked(db_path, "/api/v1/verify-email", core::JsonObjectText().text("code", c).done());
}

AccountResult cloud_resend_code(const std::string& db_path) { return checked(db_path, "/api/v1/resend-code", "{}"); }

AccountResult cloud_contact(const std::string& db_path, std::string_view contact, std::string_view email,
                            std::string_view phone, std::string_view installer_code) {
  core::JsonObjectText body;
  body.text("contact", trimmed(contact)).text("email", trimmed(email)).text("phone", trimmed(phone));
  if (std::string code = trimmed(installer_code); !code.empty()) body.text("installer_code", code);
  return checked(db_path, "/api/v1/contact", body.done());
}

Result<std::string> cloud_custom_host(const std::string& db_path, std::string_view hostname, bool refresh) {
  core::JsonObjectText body;
  if (refresh)
    body.boolean("refresh", true);
  else
    body.text("hostname", trimmed(hostname));
  auto result = cloud_call_checked(db_path, cloud_base_url(), "/api/v1/custom-host", body.done());
  if (!result) return fail(std::move(result.error()));
  return std::move(*result);
}

Result<std::string> save_remote_port(const std::string& db_path, bool enabled, std::string_view port_text) {
  std::string_view p = core::trim_unicode_space(port_text);
  std::uint16_t port = 0;
  if (!p.empty() && p != "0") {
    std::string_view digits = p.starts_with('+') ? p.substr(1) : p;
    unsigned value = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    const bool all_digits = !digits.empty() && std::all_of(digits.begin(), digits.end(), [](char c) {
      return c >= '0' && c <= '9';
    });
    if (!all_digits || ec != std::errc() || end != digits.data() + digits.size() || value < 1024 || value > 65535)
      return fail("遠端專用埠請輸入 1024～65535，或留空自動選擇");
    port = static_cast<std::uint16_t>(value);
  }
  {
    std::lock_guard lock(cloud_state_lock());
    auto state = load_cloud_state(db_path);
    if (!state) return fail("尚未註冊雲端服務");
    state->remote_enabled = enabled;
    state->remote_port = port;
    if (auto saved = save_cloud_state(db_path, *state); !saved) return fail(saved.error().message);
  }
  tunnel_wake.exchange(true);
  return std::string(enabled ? "遠端網址開啟中，連線需要幾秒鐘" : "遠端網址已關閉");
}

namespace {

// The heartbeat's body; without a connection (the database would not open) 0 controllers, support off and no
// origin site.
std::string heartbeat_body(core::Db* db, const std::string& db_path) {
  const std::int64_t devices =
      db ? db->query_int("SELECT COUNT(*) FROM configured_devices WHERE retired_at IS NULL").value_or(0).value_or(0) : 0;
  const std::string phase = remote_state_snapshot().phase;
  auto support = db ? cloud::support_enabled(*db) : Result<bool>(false);
  core::JsonObjectText body;
  body.text("version", core::kProgramVersion).signed_number("devices", devices);
  body.boolean("remote_enabled", phase == "connecting" || phase == "connected");
  body.boolean("support_enabled", support && *support);
  if (std::string origin = db ? read_origin_site_id(*db) : ""; !origin.empty()) {
    auto state = load_cloud_state(db_path);
    if (state && state->site_id != origin) body.text("origin_site_id", origin);
  }
  return body.done();
}

Result<std::string> heartbeat_with(core::Db* db, const std::string& db_path) {
  const std::string base = cloud_base_url();
  const std::string body = heartbeat_body(db, db_path);
  auto result = cloud_call_checked(db_path, base, kHeartbeatPath, body);
  if (!result) return fail(std::move(result.error()));
  // The pictures follow the digests just saved; whatever happens to them, the heartbeat went through.
  if (auto saved = load_cloud_state(db_path)) sync_brand_images(db_path, cloud_base_url(), *saved);
  return std::string("已和雲端服務同步");
}

}  // namespace

Result<std::string> send_heartbeat(core::Db& db, const std::string& db_path) { return heartbeat_with(&db, db_path); }

Result<std::string> send_heartbeat(const std::string& db_path) {
  auto db = core::open_database(db_path);
  return heartbeat_with(db ? &*db : nullptr, db_path);
}

}  // namespace vorn::cloud
