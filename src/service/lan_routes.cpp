/*
 * Turns the LAN screen's requests into settings, certificate work and JSON replies. Saving only
 * stores the switch and the port; the listener's controller picks them up on a later pass, hence
 * the "few seconds" in the reply. The state query puts together the stored settings, the
 * listener's snapshot and the certificate files, which can differ for a moment after a save.
 */
#include "service/lan_routes.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "core/parse.h"
#include "core/settings.h"
#include "service/lan_addresses.h"
#include "service/lan_certs.h"
#include "service/lan_listener.h"
#include "service/qr_code.h"
#include "service/route_reply.h"
#include "service/share.h"
#include "web/form.h"
#include "web/lan_settings.h"
#include "web/local_http.h"

namespace vorn::service {

namespace {
constexpr std::uint16_t kLowestLanPort = 1024;
}  // namespace

std::string handle_lan(core::Db& db, const std::string& db_path) {
  const web::LanSettings settings = web::lan_settings(db);
  const LanHostAddresses names = lan_host_addresses();
  const LanStateSnapshot listener = lan_state_snapshot();
  auto info = read_lan_cert_info(db_path);

  const std::string port = fmt::format(":{}", settings.port);
  nlohmann::json urls = nlohmann::json::array(), qr = nlohmann::json::array();
  // Fills both arrays in one step, so qr[i] always belongs to urls[i]. The code is drawn before
  // url is moved away.
  auto offer = [&](const std::string& host) {
    std::string url = "https://" + host + port;
    qr.push_back(qr_code_svg(url));
    urls.push_back(std::move(url));
  };
  for (const Ipv4& a : names.addresses) offer(ipv4_text(a));
  if (is_dns_host_name(names.host)) offer(names.host);

  nlohmann::json doc;
  // Null tells the screen that the certificate state could not be read, as before the first
  // generation.
  doc["ca_sha256"] = info ? nlohmann::json(info->ca_sha256) : nlohmann::json(nullptr);
  doc["cert_current"] = info && info->cert_current;
  doc["cert_names"] = info ? nlohmann::json(info->cert_names) : nlohmann::json(nullptr);
  doc["enabled"] = settings.enabled;
  doc["error"] = listener.last_error;
  doc["host"] = names.host;
  // Compares with the stored port: after a save from 8443 to 9443 this is false until the
  // controller has moved the listener.
  doc["listening"] = listener.running && listener.port == settings.port;
  doc["ok"] = true;
  doc["port"] = settings.port;
  doc["qr"] = std::move(qr);
  doc["urls"] = std::move(urls);
  // Text that is not valid UTF-8, a host name for instance, gets replacement characters; the
  // default handler would throw.
  return doc.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

Result<void> handle_lan_save(core::Db& db, bool enabled, std::uint16_t port) {
  // The upper end in the message needs no test, since the type stops at 65535.
  if (port < kLowestLanPort) return fail("連接埠需介於 1024～65535");
  if (port == web::current_local_port(db)) return fail(fmt::format("{} 已經是本機管理頁的連接埠，兩者不能相同", port));
  TRY(core::set_setting(db, "lan_https_enabled", enabled ? "1" : "0"));
  TRY(core::set_setting(db, "lan_https_port", std::to_string(port)));
  return {};
}

RouteReply handle_lan_route(web::RouteCall& call) { return json_200(handle_lan(call.db, call.db_path)); }

RouteReply handle_lan_save_route(web::RouteCall& call) {
  web::FormFields f = web::parse_form_fields(call.request.body_text);
  const bool enabled = web::form_text(f, "enabled") == "1";
  // Text that is no 16-bit number, such as "70000", becomes the default port here; "80" parses and
  // is refused by handle_lan_save.
  const std::uint16_t port = core::parse_int<std::uint16_t>(web::form_text(f, "port")).value_or(web::kDefaultLanHttpsPort);
  const std::string target = fmt::format("enabled={};port={}", enabled ? "true" : "false", port);
  auto saved = audited(call, "lan_https_save", target, [&] { return handle_lan_save(call.db, enabled, port); });
  if (!saved) return msg("400 Bad Request", false, saved.error().message);
  return msg("200 OK", true, enabled ? "已開啟內網存取；幾秒內生效" : "已關閉內網存取；幾秒內生效");
}

RouteReply handle_lan_regenerate_route(web::RouteCall& call) {
  auto made = handle_lan_regenerate(call.db_path);
  if (!made) return msg("400 Bad Request", false, made.error().message);
  // Puts the notice into the listener's last error, which handle_lan returns as "error".
  if (made->root_reissued) note_lan_error(kRootReissuedText);
  (void)core::write_audit(call.db, call.session->id, "lan_https_regenerate", "server certificate", "ok");
  return msg("200 OK", true, "已依目前的主機名稱與 IP 重新產生伺服器憑證；已安裝的根憑證不必重裝");
}

RouteReply handle_share_route(web::RouteCall& call) {
  nlohmann::json doc = handle_share(call.db, true);
  doc["ok"] = true;
  return json_200(doc.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

}  // namespace vorn::service
