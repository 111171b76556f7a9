#include "sync/job_routes.h"

#include <algorithm>

#include "controller/address.h"
#include "controller/device_addresses.h"
#include "core/parse.h"
#include "core/text.h"
#include "sync/creators.h"
#include "sync/jobs.h"
#include "web/form.h"
#include "web/handler_helpers.h"
#include "web/session.h"

namespace vorn::sync {

namespace {

using Reply = Result<std::optional<web::HttpReply>>;

std::optional<web::HttpReply> json_text(std::string body) {
  return web::HttpReply{"200 OK", "application/json", std::move(body)};
}
std::optional<web::HttpReply> refusal(std::string_view msg) { return web::json_msg_reply("200 OK", false, msg); }

// A job id: a signed 64-bit decimal number, nothing else around it.
std::optional<std::int64_t> job_id_field(const web::FormFields& f) {
  auto id = web::form_opt_i64(f, "id");
  return id ? *id : std::nullopt;
}

// An optional position of the run's range: absent, present and a number, or present and not one. An empty or
// blank field counts as absent: the sync page always sends both, emptied for a run over every position.
struct OptionalPosition {
  bool present = false;
  std::optional<std::uint32_t> value;
};
OptionalPosition position_field(const web::FormFields& f, const char* key) {
  auto it = f.find(key);
  if (it == f.end() || core::trim(it->second).empty()) return {};
  auto n = core::parse_int<std::uint32_t>(core::trim(it->second));
  return {true, n ? std::optional<std::uint32_t>(*n) : std::nullopt};
}

}  // namespace

std::optional<std::vector<std::uint32_t>> parse_position_list(std::string_view text, std::size_t cap) {
  std::vector<std::uint32_t> out;
  for (std::string_view piece : core::split(text, ',')) {
    piece = core::trim(piece);
    if (piece.empty()) continue;
    auto n = core::parse_int<std::uint32_t>(piece);
    if (!n) return std::nullopt;
    out.push_back(*n);
    if (out.size() > cap) return std::nullopt;
  }
  if (out.empty()) return std::nullopt;
  return out;
}

Result<std::string> handle_jobs_items(core::Db& db, std::int64_t job_id) {
  auto stmt = TRY(db.prepare(
      "SELECT i.user_no,COALESCE(u.name,CASE i.kind WHEN 'clock' THEN '卡機時鐘' WHEN 'timezones' THEN '通行時段' "
      "WHEN 'holidays' THEN '假日表' ELSE '' END),i.device_key,COALESCE(d.name,''),i.state,i.msg,i.updated_at "
      "FROM apply_items i LEFT JOIN users u ON u.user_no=i.user_no LEFT JOIN configured_devices d ON "
      "d.device_key=i.device_key WHERE i.job_id=?1 ORDER BY i.user_no,i.device_key"));
  TRY(stmt.bind(1, job_id));
  std::string items;
  while (TRY(stmt.step())) {
    if (!items.empty()) items += ',';
    items += "{\"user_no\":" + std::to_string(stmt.int64(0)) + ",\"name\":" + web::json_quoted(stmt.text(1)) +
             ",\"device\":" + web::json_quoted(stmt.text(2)) + ",\"device_name\":" + web::json_quoted(stmt.text(3)) +
             ",\"state\":" + web::json_quoted(stmt.text(4)) + ",\"msg\":" + web::json_quoted(stmt.text(5)) +
             ",\"updated_at\":" + web::json_quoted(stmt.text(6)) + "}";
  }
  return "{\"ok\":true,\"items\":[" + items + "]}";
}

Result<std::int64_t> handle_jobs_retry(core::Db& db, std::int64_t job_id, std::optional<std::int64_t> actor_id) {
  TargetPairs pairs;
  {
    auto stmt = TRY(db.prepare(
        "SELECT user_no,device_key FROM apply_items WHERE job_id=?1 AND kind='person' AND state IN "
        "('failed','skipped')"));
    TRY(stmt.bind(1, job_id));
    while (TRY(stmt.step())) pairs.emplace(static_cast<std::uint32_t>(stmt.int64(0)), stmt.text(1));
  }
  if (pairs.empty()) return fail("沒有失敗或跳過的項目");
  std::vector<std::uint32_t> people;
  for (const auto& [user_no, key] : pairs)
    if (people.empty() || people.back() != user_no) people.push_back(user_no);
  // A placeholder item (a person whose record could not be built) has no controller: retry it everywhere.
  std::vector<std::uint32_t> widen;
  for (const auto& [user_no, key] : pairs)
    if (key.empty()) widen.push_back(user_no);
  if (!widen.empty()) {
    const auto controllers = TRY(controller::list_device_addresses(db));
    for (std::uint32_t user_no : widen)
      for (const controller::DeviceAddressNode& c : controllers)
        pairs.emplace(user_no, controller::format_device_key(c.address, c.node));
  }
  return create_job_for_users(db, "重試工作 #" + std::to_string(job_id), actor_id, people, pairs);
}

Reply handle_jobs_items_route(web::RouteCall& call) {
  const web::FormFields f = web::parse_form_fields(call.request.query);
  const auto id = job_id_field(f);
  if (!id) return refusal("工作編號無效");
  return web::json_reply_or_500(handle_jobs_items(call.db, *id));
}

Reply handle_jobs_cancel_route(web::RouteCall& call) {
  const web::FormFields f = web::parse_form_fields(call.request.body_text);
  const auto id = job_id_field(f);
  if (!id) return refusal("工作編號無效");
  auto cancelled = handle_jobs_cancel(call.db, *id);
  if (!cancelled) return refusal(cancelled.error().message);
  return json_text("{\"ok\":true,\"msg\":" + web::json_quoted("已取消 " + std::to_string(*cancelled) + " 個尚未送出的項目") +
                   "}");
}

Reply handle_jobs_retry_route(web::RouteCall& call) {
  const web::FormFields f = web::parse_form_fields(call.request.body_text);
  const auto id = job_id_field(f);
  if (!id) return refusal("工作編號無效");
  auto job = handle_jobs_retry(call.db, *id, web::call_actor(call));
  if (!job) return refusal(job.error().message);
  return json_text("{\"ok\":true,\"id\":" + std::to_string(*job) +
                   ",\"msg\":" + web::json_quoted("已建立重試工作 #" + std::to_string(*job)) + "}");
}

Reply handle_jobs_clear_terminal_route(web::RouteCall& call) {
  // The one job route that tests the word itself: it deletes history.
  if (!call.session || !web::has_permission(call.session->permissions, "access"))
    return web::json_msg_reply("403 Forbidden", false, "需要管理者權限");
  auto deleted = handle_jobs_clear_terminal(call.db);
  if (!deleted) return refusal(deleted.error().message);
  return web::json_msg_reply(
      "200 OK", true, "已清除 " + std::to_string(*deleted) + " 筆已結束工作紀錄；未完成或待核對工作已保留。");
}

Reply handle_jobs_create(web::RouteCall& call) {
  const web::FormFields f = web::parse_form_fields(call.request.body_text);
  auto users = f.contains("users") ? parse_position_list(f.at("users"), kMaxListedPeople) : std::nullopt;
  if (!users) return refusal("人員清單無效");
  const std::string label(core::trim(web::form_text(f, "label")));
  const bool usable = !label.empty() && core::utf8_char_count(label) <= kMaxJobLabelChars;
  auto job = create_job_for_users(call.db, usable ? std::string_view(label) : kDefaultJobLabel, web::call_actor(call), *users,
                                  std::nullopt);
  if (!job) return refusal(job.error().message);
  return json_text("{\"ok\":true,\"id\":" + std::to_string(*job) + ",\"msg\":" +
                   web::json_quoted("已建立套用工作 #" + std::to_string(*job) + "，由主機在背景處理") + "}");
}

Reply handle_apply_person(web::RouteCall& call) {
  const web::FormFields f = web::parse_form_fields(call.request.body_text);
  const char* key = f.contains("users") ? "users" : "user_no";
  auto users = f.contains(key) ? parse_position_list(f.at(key), kMaxListedPeople) : std::nullopt;
  if (!users) return refusal("人員編號無效");
  std::sort(users->begin(), users->end());
  users->erase(std::unique(users->begin(), users->end()), users->end());
  auto summary = sync_targets(call.db, web::call_actor(call), SyncRunItems{}, PositionRange{}, *users);
  if (!summary) return refusal(summary.error().message);
  const std::string text = format_sync_summary(*summary);
  web::audit_call(call, "apply_person",
        users->size() == 1 ? std::to_string(users->front()) : std::to_string(users->size()) + " 位", text);
  return json_text(web::apply_job_reply(summary->job, static_cast<std::int64_t>(summary->queued),
                                        static_cast<std::int64_t>(summary->offline),
                                        static_cast<std::int64_t>(summary->unchanged), text));
}

Reply handle_apply_run(web::RouteCall& call) {
  const web::FormFields f = web::parse_form_fields(call.request.body_text);
  const std::string item = web::form_text(f, "item");
  SyncRunItems items;
  if (item == "clock") items.clock = true;
  else if (item == "timezones") items.timezones = true;
  else if (item == "holidays") items.holidays = true;
  else if (item == "people") items.people = true;
  else if (item == "lift") items.lift = true;
  else if (item == "all") items = SyncRunItems{true, true, true, true, true};
  else return refusal("套用項目無效");

  const OptionalPosition from = position_field(f, "pos_from");
  const OptionalPosition to = position_field(f, "pos_to");
  if ((from.present && !from.value) || (to.present && !to.value)) return refusal("用戶範圍請填數字");
  if (from.value && to.value && *from.value > *to.value) return refusal("用戶範圍「從」不能大於「到」");
  PositionRange range{from.value, to.value, web::form_text(f, "purge") == "1"};
  if (range.purge && (!range.from || !range.to))
    return refusal("要刪除軟體沒有的用戶，用戶範圍「從」和「到」都要填");

  auto summary = sync_targets(call.db, web::call_actor(call), items, range, std::nullopt);
  if (!summary) return refusal(summary.error().message);
  const std::string text = format_sync_summary(*summary);
  web::audit_call(call, "apply_run", std::to_string(summary->job), text);
  return json_text("{\"ok\":true,\"job\":" + std::to_string(summary->job) + ",\"msg\":" + web::json_quoted(text) +
                   "}");
}

Reply handle_apply_targets(web::RouteCall& call) {
  const web::FormFields f = web::parse_form_fields(call.request.body_text);
  std::vector<std::string> keys;
  const std::string listed = web::form_text(f, "keys");
  for (std::string_view piece : core::split(listed, ',')) {
    piece = core::trim(piece);
    if (!piece.empty()) keys.emplace_back(piece);
  }
  Result<std::size_t> saved = [&]() -> Result<std::size_t> {
    auto tx = TRY(core::Transaction::begin(call.db, core::Transaction::Kind::immediate));
    for (const std::string& key : keys)
      if (TRY(call.db.query_int("SELECT EXISTS(SELECT 1 FROM configured_devices WHERE device_key=?1)", key)) != 1)
        return fail("找不到卡機 " + key);
    TRY(call.db.run("UPDATE configured_devices SET apply_target=0"));
    for (const std::string& key : keys)
      TRY(call.db.run("UPDATE configured_devices SET apply_target=1 WHERE device_key=?1", key));
    TRY(tx.commit());
    std::sort(keys.begin(), keys.end());
    return static_cast<std::size_t>(std::unique(keys.begin(), keys.end()) - keys.begin());
  }();
  if (!saved) return refusal(saved.error().message);
  web::audit_call(call, "apply_targets_save", "", std::to_string(*saved) + " 台");
  return json_text("{\"ok\":true,\"targets\":" + std::to_string(*saved) + ",\"msg\":" +
                   web::json_quoted("已儲存套用目標：" + std::to_string(*saved) + " 台") + "}");
}

}  // namespace vorn::sync
