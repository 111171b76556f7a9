/*
 * Answers the two routes for the self-service settings, one reading them and one saving them. The
 * read gathers the approval settings and the switches into a single JSON object. The save checks
 * the sent fields against the caller's permissions first, then writes the approval settings, their
 * audit row and the switches in one transaction. Both walk the same list of switch names, so a
 * name added there is picked up by both.
 */
#include "attendance/self_service_routes.h"

#include <fmt/format.h>

#include <array>

#include <nlohmann/json.hpp>

#include "attendance/approval_routing.h"
#include "core/audit.h"
#include "core/parse.h"
#include "web/form.h"
#include "web/modules.h"
#include "web/reply.h"

namespace vorn::attendance {

namespace {

using Reply = Result<std::optional<web::HttpReply>>;

constexpr std::array<std::string_view, 7> kSwitchNames = {"log",      "leave",  "view",        "correction",
                                                          "overtime", "photos", "photo_upload"};

Reply msg(std::string_view status, bool ok, std::string_view text) {
  return std::optional<web::HttpReply>(web::json_msg_reply(status, ok, text));
}

// The texts of the words the caller lacks for the fields sent, each once, people first.
std::string missing_words(const web::WebSession& session, const web::FormFields& f) {
  bool people = false, attendance = false;
  for (const auto& [name, value] : f) {
    // A field without a settings domain is passed over, so an unknown name in the form never
    // causes a refusal here.
    const auto domain = web::settings_domain(name);
    if (!domain || web::has_permission(session.permissions, *domain)) continue;
    // The system permission can stand in for a missing domain permission, except for these three
    // fields.
    const bool system_suffices = name != "photos" && name != "approval_levels" && name != "approval_overdue_days";
    if (system_suffices && web::has_permission(session.permissions, "system")) continue;
    (*domain == "people" ? people : attendance) = true;
  }
  std::string out;
  if (people) out = "人員照片的開關需要人員權限";
  if (attendance) out += std::string(out.empty() ? "" : "、") + "員工自助與審核需要考勤權限";
  return out;
}

}  // namespace

Reply handle_self_service(web::RouteCall& call) {
  auto body = [&]() -> Result<std::string> {
    nlohmann::json reply = {{"ok", true},
                            {"approval_levels", TRY(read_approval_levels(call.db))},
                            {"approval_overdue_days", TRY(read_approval_overdue_days(call.db))}};
    for (std::string_view name : kSwitchNames) reply[std::string(name)] = web::self_service_switches(call.db, name);
    return reply.dump();
  }();
  return std::optional<web::HttpReply>(web::json_reply_or_500(body));
}

Reply handle_self_service_save(web::RouteCall& call) {
  if (!call.session) return msg("403 Forbidden", false, "請先登入");
  const web::FormFields f = web::parse_form_fields(call.request.body_text);
  // The whole form is checked before anything is stored, so one forbidden field also holds back
  // the permitted ones. The audit result is dropped, so a failed audit write still ends in the
  // 403.
  if (std::string missing = missing_words(*call.session, f); !missing.empty()) {
    missing += "；這次沒有儲存任何設定";
    (void)core::write_audit(call.db, call.session->id, "self_service_save", missing, "denied");
    return msg("403 Forbidden", false, missing);
  }
  std::vector<std::pair<std::string, bool>> switches;
  for (std::string_view name : kSwitchNames) {
    // A switch absent from the form stays out of the list. A sent one counts as on only for
    // exactly "1"; "true" reads as off.
    if (auto it = f.find(std::string(name)); it != f.end()) switches.emplace_back(name, it->second == "1");
  }
  const auto levels = core::parse_int<std::uint8_t>(web::form_text(f, "approval_levels"));
  const auto days = core::parse_int<std::uint32_t>(web::form_text(f, "approval_overdue_days"));

  auto saved = [&]() -> Result<void> {
    auto tx = TRY(core::Transaction::begin(call.db));
    if (levels && days) {
      TRY(save_approval_settings(call.db, *levels, *days));
      TRY(core::write_audit(call.db, call.session->id, "approval_flow_save",
                            fmt::format("levels={};overdue_days={}", static_cast<unsigned>(*levels), *days), "ok"));
    }
    TRY(web::write_self_service(call.db, call.session->id, switches));
    // A failed TRY above returns before this commit, so the approval settings and switches take
    // effect together or not at all.
    return tx.commit();
  }();
  if (!saved) return msg("400 Bad Request", false, saved.error().message);
  return msg("200 OK", true, "設定已儲存；立即生效");
}

}  // namespace vorn::attendance
