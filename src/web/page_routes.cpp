/*
 * Serves the pages, the certificate download and the tray's restart check. A handler either
 * returns a filled HttpReply, or writes to call.writer itself and returns an empty optional. The
 * second way is used where the reply needs headers of its own, such as Location or Cache-Control,
 * and write_binary and tray_json_reply wrap it for their callers.
 */
#include "web/page_routes.h"

#include "controller/maintenance.h"
#include "web/form.h"
#include "web/lan_settings.h"
#include "web/page_assembly.h"

namespace vorn::web {

namespace {

using Reply = Result<std::optional<HttpReply>>;

Reply html(const std::string& page) { return std::optional<HttpReply>(HttpReply{"200 OK", "text/html; charset=utf-8", page}); }

}  // namespace

Reply handle_app_page(RouteCall&) { return html(app_page_html()); }

Reply handle_login_page(RouteCall& call) {
  // The form is shown only without a session; a signed-in browser is sent to "/".
  if (!call.session) return html(login_page_html());
  TRY(write_http_reply(call.writer, "302 Found", "text/plain", "", "Location: /\r\n"));
  return std::optional<HttpReply>();
}

Reply handle_lan_help(RouteCall&) { return html(lan_help_html()); }

Reply handle_workbench_redirect(RouteCall& call) {
  FormFields f = parse_form_fields(call.request.query);
  // Reduces the query to one of two fixed words, so no request text reaches the Location header.
  // "view=daily" leads to /#attendance/daily; an absent or different view leads to
  // /#attendance/schedule.
  std::string view = form_text(f, "view") == "daily" ? "daily" : "schedule";
  TRY(write_http_reply(call.writer, "302 Found", "text/plain; charset=utf-8", "",
                       "Location: /#attendance/" + view + "\r\nCache-Control: no-store\r\n"));
  return std::optional<HttpReply>();
}

Reply handle_lan_certificate(RouteCall& call) {
  auto cert = read_lan_root_certificate(call.db_path);
  // Whatever the reason the certificate could not be read, the answer is this 404.
  if (!cert) return std::optional<HttpReply>(HttpReply{"404 Not Found", "text/plain; charset=utf-8", "尚未產生憑證"});
  return write_binary(call, "application/x-x509-ca-cert", "attachment; filename=\"vorn-access-root.cer\"", *cert);
}

Reply handle_tray_restart_preflight(RouteCall& call) {
  auto busy = controller::update_busy_reason(call.db);
  // The error is passed on so that tray_json_reply turns it into its 503.
  if (!busy) return tray_json_reply(call, std::unexpected(busy.error()));
  // busy holds an optional reason inside a result. No reason gives can_restart true with an empty
  // reason; a reason gives false and its escaped text.
  std::string body = std::string("{\"can_restart\":") + (*busy ? "false" : "true") + ",\"ok\":true,\"reason\":\"" +
                     json_escape(busy->value_or("")) + "\"}";
  return tray_json_reply(call, body);
}

Reply write_binary(RouteCall& call, std::string_view content_type, std::string_view disposition,
                   const std::vector<unsigned char>& bytes) {
  // The head is written by hand, with the length taken from the byte count. An empty disposition
  // leaves that header out.
  std::string head = "HTTP/1.1 200 OK\r\nContent-Type: " + std::string(content_type) + "\r\n";
  if (!disposition.empty()) head += "Content-Disposition: " + std::string(disposition) + "\r\n";
  head += "Content-Length: " + std::to_string(bytes.size()) +
          "\r\nConnection: close\r\nCache-Control: no-store\r\nX-Content-Type-Options: nosniff\r\n\r\n";
  TRY(call.writer(head));
  // The explicit length keeps zero bytes in the content. A failed head write returns before this,
  // so no body follows it.
  TRY(call.writer(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size())));
  return std::optional<HttpReply>();
}

Reply tray_json_reply(RouteCall& call, const Result<std::string>& outcome) {
  // The caller sees a fixed text, and the error's own message is not sent.
  if (!outcome) return std::optional<HttpReply>(json_msg_reply("503 Service Unavailable", false, "狀態暫時無法讀取"));
  TRY(write_http_reply(call.writer, "200 OK", "application/json; charset=utf-8", *outcome,
                       "Cache-Control: no-store\r\n"));
  return std::optional<HttpReply>();
}

}  // namespace vorn::web
