/*
 * Turns a request to write configuration into a per-controller report. A route reads the device
 * and token fields, refuses through missing_token, compares the token and loads its table in
 * read_apply_input, then picks controllers with apply_targets and hands them to write_each_target.
 * The token is a hash of the current database contents, so no preview state has to be kept between
 * the two requests. The refusals belong before the writes, because a controller already written is
 * not put back.
 */
#include "access/config_apply.h"

#include "access/holidays.h"
#include "access/time_zone_slots.h"
#include "controller/address.h"
#include "controller/devices.h"
#include "core/json_text.h"
#include "core/sha256.h"
#include "web/reply.h"

namespace vorn::access {

RouteReply msg_reply(bool ok, std::string_view msg) { return web::json_msg_reply("200 OK", ok, msg); }

RouteReply json_text_reply(std::string text) {
  return web::HttpReply{"200 OK", "application/json", std::move(text)};
}

Result<std::string> timezone_preview_token(core::Db& db) {
  const std::string zones = TRY(list_time_zones_json(db));
  const std::string holidays = TRY(list_holiday_dates(db));
  return core::sha256_hex("device-sync-config-v1|" + zones + "|" + holidays);
}

ApplyRequest read_apply_request(const web::FormFields& fields) {
  ApplyRequest r;
  r.device = web::form_text(fields, "device");
  if (auto it = fields.find("preview_token"); it != fields.end()) r.preview_token = it->second;
  return r;
}

std::optional<std::string_view> missing_token(const ApplyRequest& request) {
  // A request for all controllers passes without a token. A field sent empty counts as present
  // here and then fails the later comparison, since a digest has 64 digits.
  if (!request.device.empty() && !request.preview_token) return kMissingTokenText;
  return std::nullopt;
}

Result<void> check_preview_token(core::Db& db, const ApplyRequest& request) {
  // After missing_token has run, a request gets here without a token only when it names no device.
  if (!request.preview_token) return {};
  const std::string current = TRY(timezone_preview_token(db));
  if (current != *request.preview_token) return fail(std::string(kStaleTokenText));
  return {};
}

std::vector<ApplyTarget> apply_targets(web::RouteCall& call, std::string_view device) {
  std::vector<ApplyTarget> targets;
  if (!call.controllers) return targets;
  for (const auto& d : *call.controllers) {
    std::string key = controller::format_device_key(d.address, d.node);
    if (!device.empty() && key != device) continue;
    const bool h = controller::device_model(call.db, key) == "H";
    targets.push_back({d.address, d.node, std::move(key), h});
  }
  return targets;
}

std::string write_each_target(const std::vector<ApplyTarget>& targets, const TargetWrite& write,
                              std::string_view done_text) {
  // Stays true for an empty list, which would read as success with nothing written, so callers
  // refuse an empty target list first.
  bool all = true;
  std::string entries;
  for (const ApplyTarget& t : targets) {
    const auto outcome = write(t);
    const auto* check = std::get_if<controller::WriteCheck>(&outcome);
    const bool ok = check && *check == controller::WriteCheck::Matches;
    const std::string_view msg = check ? controller::write_check_text(*check) : std::get<std::string_view>(outcome);
    // If the first of two targets matches and the second does not, the top-level ok is false while
    // the first entry still says true.
    all = all && ok;
    if (!entries.empty()) entries += ',';
    entries += "{\"device\":\"" + core::json_escape(t.key) + "\",\"ok\":" + (ok ? "true" : "false") + ",\"msg\":\"" +
               core::json_escape(msg) + "\"}";
  }
  return std::string("{\"ok\":") + (all ? "true" : "false") + ",\"msg\":\"" +
         core::json_escape(all ? done_text : kSomeTargetsText) + "\",\"targets\":[" + entries + "]}";
}

}  // namespace vorn::access
