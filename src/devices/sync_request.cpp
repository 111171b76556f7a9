#include "devices/sync_request.h"

#include <map>

#include "controller/address.h"
#include "controller/person_write.h"
#include "controller/user_payload.h"
#include "controller/user_read.h"
#include "core/parse.h"
#include "core/text.h"
#include "sync/creators.h"
#include "sync/job_routes.h"
#include "sync/plan.h"
#include "web/reply.h"
#include "web/route_controllers.h"

namespace vorn::devices {

namespace {

bool is_token(std::string_view text) {
  if (text.size() != 16) return false;
  for (char c : text)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
  return true;
}

// "user:token" pairs, neither trimmed nor skipped when empty.
Result<sync::PreviewTokens> parse_tokens(std::string_view text) {
  sync::PreviewTokens tokens;
  for (std::string_view piece : core::split(text, ',')) {
    const std::size_t colon = piece.find(':');
    if (colon == std::string_view::npos) return fail("同步預覽憑證格式無效；未建立工作");
    auto user = core::parse_int<std::uint32_t>(piece.substr(0, colon));
    const std::string_view token = piece.substr(colon + 1);
    if (!user || !is_token(token)) return fail("同步預覽憑證格式無效；未建立工作");
    if (!tokens.emplace(*user, std::string(token)).second) return fail("同步預覽憑證有人員重複；未建立工作");
  }
  return tokens;
}

// Whether the controller's slot of the entry still differs from it; a read that fails is the error to answer.
Result<bool> slot_differs(const controller::DeviceAddressNode& device, std::string_view model,
                          const sync::PersonApplyPlan& plan, const sync::PlanEntry& entry, const std::string& who) {
  const std::uint16_t position = entry.ctrl.user_addr;
  if (model == "H") {
    auto back = controller::read_h_series_users(device.address, device.node, position);
    if (!back) return fail(who + " 卡機讀回失敗；未建立工作");
    return controller::pack_device_user_fields(*back) != controller::pack_device_user_fields(entry.ctrl);
  }
  auto users = controller::read_device_users(device.address, device.node, position, 1);
  if (!users) return fail(who + " 卡機讀回失敗；未建立工作");
  if (users->empty()) return fail(who + " 卡機讀回筆數為 0；未建立工作");
  const bool fields_differ = !controller::describe_user_fields(entry.ctrl, users->front()).empty();
  auto names = controller::read_device_aliases(device.address, device.node, position, 1);
  if (!names) return fail(who + " 姓名／別名讀回失敗；未建立工作");
  return fields_differ || names->empty() || names->front() != controller::device_name_field(plan.alias);
}

Result<std::int64_t> request_job(const web::FormFields& f, core::Db& db, std::optional<std::int64_t> actor_id,
                                 const std::vector<controller::DeviceAddressNode>& controllers) {
  const std::string device = web::form_text(f, "device");
  const controller::DeviceAddressNode* found = nullptr;
  for (const controller::DeviceAddressNode& c : controllers)
    if (controller::format_device_key(c.address, c.node) == device) found = &c;
  if (!found) return fail("卡機不在目前使用中的設備清單，未建立工作");

  auto users_field = f.find("users");
  std::optional<std::vector<std::uint32_t>> users;
  if (users_field != f.end()) users = sync::parse_position_list(users_field->second, kMaxSyncRequestPeople);
  if (!users) return fail("人員清單無效");
  auto tokens_field = f.find("preview_tokens");
  if (tokens_field == f.end()) return fail("缺少同步預覽憑證；請重新預覽，未建立工作");
  const sync::PreviewTokens tokens = TRY(parse_tokens(tokens_field->second));
  if (tokens.size() != users->size() || !std::ranges::all_of(*users, [&](auto u) { return tokens.contains(u); }))
    return fail("同步預覽憑證與人員清單不符；請重新預覽，未建立工作");
  const std::string label = "指定卡機同步 " + device;
  sync::TargetPairs pairs;
  for (std::uint32_t u : *users) pairs.emplace(u, device);

  if (!TRY(db.query_int("SELECT EXISTS(SELECT 1 FROM configured_devices WHERE device_key=?1 AND retired_at IS NULL)",
                        device)).value_or(0))
    return fail("卡機已停用或已移除，未建立工作");
  for (std::uint32_t user_no : *users) {
    const std::string who = "人員 #" + std::to_string(user_no);
    if (TRY(db.query_int("SELECT EXISTS(SELECT 1 FROM apply_items WHERE user_no=?1 AND device_key=?2 AND state IN "
                         "('queued','running','paused','review'))",
                         user_no, device)).value_or(0))
      return fail(who + " 在此卡機已有未完成工作；請先查看工作狀態，未建立重複工作");
    auto plan = sync::load_person_apply_plan(db, controllers, user_no);
    if (!plan) return fail(who + " 的預覽已失效；請重新預覽，未建立工作");
    if (tokens.at(user_no) != plan->preview_token) return fail(who + " 的設定在預覽後已變更；請重新預覽，未建立工作");
    if (!sync::find_plan_entry(*plan, device)) return fail(who + " 未設定此卡機為目標；未建立工作");
    auto model = db.query_text("SELECT model FROM configured_devices WHERE device_key=?1 AND retired_at IS NULL", device);
    if (!model || !*model) return fail("卡機已停用或已移除");
    auto fresh = sync::load_person_apply_plan(db, controllers, user_no);
    if (!fresh) return fail(who + " 的設定無法建立同步計畫；未建立工作");
    const sync::PlanEntry* entry = sync::find_plan_entry(*fresh, device);
    if (!entry) return fail(who + " 未設定此卡機為目標；未建立工作");
    if (!TRY(slot_differs(*found, **model, *fresh, *entry, who)))
      return fail(who + " 的卡機資料已與設定相符；請重新預覽，未建立工作");
  }
  return sync::create_job_from_preview(db, label, actor_id, *users, pairs, tokens);
}

}  // namespace

std::string handle_devices_sync(const web::FormFields& fields, core::Db& db, std::optional<std::int64_t> actor_id,
                                const std::vector<controller::DeviceAddressNode>& controllers) {
  auto job = request_job(fields, db, actor_id, controllers);
  if (!job) return web::json_ok_msg(false, job.error().message);
  const std::string id = std::to_string(*job);
  return "{\"ok\":true,\"id\":" + id + ",\"msg\":\"已建立只針對此卡機的同步工作 #" + id + "\"}";
}

Result<std::optional<web::HttpReply>> handle_devices_sync_route(web::RouteCall& call) {
  const web::FormFields f = web::parse_form_fields(call.request.body_text);
  auto controllers = web::call_controllers(call);
  if (!controllers) return web::json_msg_reply("200 OK", false, controllers.error().message);
  return web::HttpReply{"200 OK", "application/json", handle_devices_sync(f, call.db, web::call_actor(call), *controllers)};
}

}  // namespace vorn::devices
