/*
 * Picks one address by trying the remote tunnel first and the LAN listener second, and derives a
 * reason from the tunnel's phase only when neither gives one. The tunnel and listener states are
 * snapshots taken one after the other, so the answer describes the moment of the call. Exactly one
 * of url and reason is filled.
 */
#include "service/share.h"

#include "cloud/remote_state.h"
#include "service/lan_addresses.h"
#include "service/lan_listener.h"
#include "service/qr_code.h"
#include "web/lan_settings.h"

namespace vorn::service {

namespace {

// "https://<lowest offered address, else the host name>:<port>/" while LAN access is on and the listener runs on
// the configured port; empty otherwise (also when the only name is one a browser cannot open).
std::string lan_address(core::Db& db) {
  const web::LanSettings settings = web::lan_settings(db);
  const LanStateSnapshot listener = lan_state_snapshot();
  // A listener still on 8443 after the setting became 9443 yields no address, since the link below
  // carries the configured port.
  if (!settings.enabled || !listener.running || listener.port != settings.port) return "";
  LanHostAddresses names = lan_host_addresses();
  std::string host;
  if (!names.addresses.empty()) host = ipv4_text(names.addresses.front());
  else if (is_dns_host_name(names.host)) host = names.host;
  else return "";
  return "https://" + host + ":" + std::to_string(settings.port) + "/";
}

}  // namespace

nlohmann::json handle_share(core::Db& db, bool with_qr) {
  const cloud::TunnelStatus tunnel = cloud::remote_state_snapshot();
  const bool web_allowed = cloud::remote_web_allowed.load();
  std::string remote_host = cloud::read_custom_host_text();
  if (remote_host.empty()) remote_host = cloud::read_remote_host_text();

  std::string url, kind, reason;
  if (web_allowed && tunnel.phase == "connected" && !remote_host.empty()) {
    url = "https://" + remote_host + "/";
    kind = "remote";
  } else if (std::string lan = lan_address(db); !lan.empty()) {
    url = std::move(lan);
    kind = "lan";
  } else if ((tunnel.phase == "blocked" || tunnel.phase == "error") && !tunnel.detail.empty()) {
    // Reached only without a LAN address: while one exists, a blocked or failed tunnel goes
    // unmentioned in the answer.
    reason = "遠端網址無法使用：" + tunnel.detail;
  } else if (web_allowed &&
             (tunnel.phase == "starting" || tunnel.phase == "downloading" || tunnel.phase == "connecting")) {
    reason = "遠端網址連線中，請稍候再試";
  } else {
    reason = kNoShareAddress;
  }
  nlohmann::json out = nlohmann::json::object();
  out["kind"] = kind;
  out["reason"] = reason;
  out["url"] = url;
  if (with_qr && !url.empty()) out["qr"] = qr_code_svg(url);
  return out;
}

}  // namespace vorn::service
