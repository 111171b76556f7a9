// POST /api/clock/sync: one controller's clock set to the host's local time, once, with the read-back that proves
// it and the reading kept in device_clock.
#include "controller/address.h"
#include "controller/clock.h"
#include "controller/clock_write.h"
#include "controller/device_lock.h"
#include "controller/health.h"
#include "core/database.h"
#include "core/parse.h"
#include "devices/param_forms.h"
#include "devices/params_routes.h"
#include "devices/schedule_routes.h"
#include "platform/clock.h"
#include "web/reply.h"

namespace vorn::devices {

namespace {

// How far the caller's preview may lie from now, either way.
constexpr std::int64_t kPreviewWindowSeconds = 120;

}  // namespace

std::string clock_sync_json(const std::string& db_path, const std::vector<controller::DeviceAddressNode>& controllers,
                            const web::FormFields& f) {
  if (auto it = f.find("preview_at"); it != f.end()) {
    auto at = core::parse_int<std::int64_t>(it->second);
    if (!at) return web::json_ok_msg(false, "校時預覽時間格式無效；未傳送卡機命令");
    const std::int64_t now = platform::unix_ms() / 1000;
    if (*at > now + kPreviewWindowSeconds || *at < now - kPreviewWindowSeconds)
      return web::json_ok_msg(false, "校時預覽已過期；請重新預覽，未傳送卡機命令");
  }
  const std::string key = web::form_text(f, "device");
  auto d = find_listed_device(controllers, key);
  if (!d) return web::json_ok_msg(false, "指定卡機不在目前設定內，未傳送");
  constexpr const char* kOutOfRange = "未校時：主機時間超出卡機可表示範圍（2000～2099）";
  // A host date the controller cannot hold needs no exchange at all.
  if (!controller::host_clock_record(platform::unix_ms())) return web::json_ok_msg(false, kOutOfRange);

  std::string before;
  std::optional<controller::ClockRecord> written;
  controller::ClockWriteOutcome outcome;
  {
    auto lock = controller::device_lock(d->address);
    std::lock_guard guard(*lock);
    auto current = controller::read_clock(d->address, d->node);
    before = current ? "（原為 " + controller::format_device_clock(*current) + "）" : "（原值讀取失敗）";
    written = controller::host_clock_record(platform::unix_ms());
    if (!written) return web::json_ok_msg(false, kOutOfRange);
    outcome = controller::write_clock_checked(d->address, d->node, *written);
  }
  if (outcome.back) {
    // Not reported when it fails: the reply tells what the controller holds either way.
    if (auto db = core::open_database(db_path))
      (void)controller::record_device_clock(*db, key, controller::clock_drift(*outcome.back, platform::unix_ms()),
                                            controller::format_device_clock(*outcome.back));
  }
  return web::json_ok_msg(outcome.check == controller::WriteCheck::Matches,
                          "校時為 " + controller::format_device_clock(*written) + before + "：" +
                              std::string(controller::write_check_text(outcome.check)));
}

Result<std::optional<web::HttpReply>> handle_clock_sync(web::RouteCall& call) {
  return std::optional<web::HttpReply>(
      web::HttpReply{"200 OK", "application/json",
                     clock_sync_json(call.db_path, route_controllers(call), web::parse_form_fields(call.request.body_text))});
}

}  // namespace vorn::devices
