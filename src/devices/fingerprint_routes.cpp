#include "devices/fingerprint_routes.h"

#include <fmt/format.h>

#include "controller/fingerprint.h"
#include "controller/user_read.h"
#include "core/parse.h"
#include "devices/param_forms.h"
#include "devices/params_routes.h"
#include "sync/fingerprint_jobs.h"
#include "web/form.h"
#include "web/reply.h"
#include "web/session.h"

namespace vorn::devices {

namespace {

using Reply = Result<std::optional<web::HttpReply>>;

Reply msg(bool ok, std::string_view text) {
  return std::optional<web::HttpReply>(web::json_msg_reply("200 OK", ok, text));
}
Reply json_text(std::string body) {
  return std::optional<web::HttpReply>(web::HttpReply{"200 OK", "application/json", std::move(body)});
}
Reply read_reply(const Result<std::string>& outcome) {
  return std::optional<web::HttpReply>(web::json_reply_or_500(outcome));
}
web::FormFields body_fields(const web::RouteCall& call) { return web::parse_form_fields(call.request.body_text); }

std::optional<std::int64_t> signed_field(const web::FormFields& f, std::string_view key) {
  auto it = f.find(std::string(key));
  if (it == f.end()) return std::nullopt;
  auto n = core::parse_int<std::int64_t>(it->second);
  if (!n) return std::nullopt;
  return *n;
}

std::string unfinished_sql(std::string_view head) { return std::string(head) + std::string(sync::kUnfinishedStates) + ")"; }

// The first reason a person cannot be sent in a dispatch, read inside the creating transaction.
Result<std::optional<std::string_view>> unsendable(core::Db& db, std::uint32_t user_no) {
  auto card = TRY(sync::load_user_card_tag(db, user_no));
  if (!card || !sync::valid_card_tag(*card)) return std::optional<std::string_view>("人員沒有有效卡號，未派送");
  auto stmt = TRY(db.prepare("SELECT card_tag,length(template_blob) FROM biometric_vault WHERE user_no=?1"));
  TRY(stmt.bind(1, static_cast<std::int64_t>(user_no)));
  if (!TRY(stmt.step())) return std::optional<std::string_view>("尚未保存來源範本");
  if (stmt.int64(0) != static_cast<std::int64_t>(*card))
    return std::optional<std::string_view>("卡號已變更，請重新讀取來源範本");
  if (stmt.int64(1) <= 0) return std::optional<std::string_view>("保存的指紋範本為空");
  return std::optional<std::string_view>();
}

// The route's audit row, on the request's connection inside its transaction: it commits with the change.
Result<void> audit(web::RouteCall& call, std::string_view action, std::string_view target, std::string_view outcome) {
  return web::auth_hooks()->write_audit(call.db, web::call_actor(call), action, target, outcome);
}

bool active_key(core::Db& db, std::string_view key) {
  auto found = db.query_int("SELECT 1 FROM configured_devices WHERE device_key=?1 AND retired_at IS NULL", key);
  return found && *found;
}

// The people list of the field users with the job's bounds.
Result<std::vector<std::uint32_t>> job_people(const web::FormFields& f) {
  auto people = TRY(form_user_list(f));
  TRY(sync::validate_job_people(people));
  return people;
}

}  // namespace

Reply handle_fingerprint_vault_route(web::RouteCall& call) { return read_reply(sync::handle_fingerprint_vault(call.db)); }

Reply handle_fingerprint_batch_jobs(web::RouteCall& call) { return read_reply(sync::list_fingerprint_jobs(call.db)); }

Reply handle_fingerprint_batch_items_route(web::RouteCall& call) {
  const web::FormFields f = web::parse_form_fields(call.request.query);
  auto id = signed_field(f, "id");
  // A missing or unknown job answers as a failed read.
  if (!id) return read_reply(fail("批次編號無效"));
  auto found = call.db.query_int("SELECT id FROM fingerprint_jobs WHERE id=?1", *id);
  if (!found) return read_reply(fail(found.error()));
  if (!*found) return read_reply(fail("找不到批次"));
  return read_reply(sync::handle_fingerprint_batch_items(call.db, *id, signed_field(f, "offset").value_or(0),
                                                         signed_field(f, "limit").value_or(200)));
}

namespace {

// A dispatch's fields and its preflight; the targets' live reads happen here, outside any write lock.
struct Dispatch {
  std::vector<std::uint32_t> people;
  std::vector<std::string> targets;
  std::string plan;
};
Result<Dispatch> dispatch_plan(web::RouteCall& call) {
  const web::FormFields f = body_fields(call);
  Dispatch d;
  d.people = TRY(form_user_list(f));
  d.targets = TRY(form_target_list(f));
  d.plan = TRY(sync::preflight_fingerprint_job(call.db, d.targets, d.people));
  return d;
}

}  // namespace

Reply handle_fingerprint_batch_preflight(web::RouteCall& call) {
  auto d = dispatch_plan(call);
  if (!d) return msg(false, d.error().message);
  return json_text(std::move(d->plan));
}

Reply handle_fingerprint_batch_create(web::RouteCall& call) {
  auto d = dispatch_plan(call);
  if (!d) return msg(false, d.error().message);
  const auto* people = &d->people;
  const auto* targets = &d->targets;
  const std::string& plan_text = d->plan;

  auto created = [&]() -> Result<std::variant<std::string, std::int64_t>> {
    auto tx = TRY(core::Transaction::begin(call.db));
    for (const std::string& key : *targets)
      if (!active_key(call.db, key)) return std::string("卡機已停用或不在使用清單");
    for (std::uint32_t p : *people) {
      auto open = TRY(call.db.query_int(
          unfinished_sql("SELECT EXISTS(SELECT 1 FROM fingerprint_job_items i JOIN fingerprint_jobs j ON "
                         "j.id=i.job_id WHERE i.user_no=?1 AND j.mode='capture' AND i.state IN "),
          static_cast<std::int64_t>(p)));
      if (open.value_or(0))
        return "位置 #" + std::to_string(p) + " 的來源範本仍在讀取；請等讀取保存完成後再派送";
    }
    std::vector<std::optional<std::string_view>> reasons;
    reasons.reserve(people->size());
    bool any = false;
    for (std::uint32_t p : *people) {
      reasons.push_back(TRY(unsendable(call.db, p)));
      any = any || !reasons.back();
    }
    if (!any) return std::string("沒有可派送項目；請先保存範本並確認人員卡號");
    auto job = TRY(
        sync::create_fingerprint_job(call.db, "copy", sync::kVaultSource, *targets, *people, web::call_actor(call)));
    for (std::size_t i = 0; i < people->size(); ++i) {
      if (!reasons[i]) continue;
      TRY(call.db.run("UPDATE fingerprint_job_items SET state='skipped',msg=?1 WHERE job_id=?2 AND user_no=?3",
                      *reasons[i], job, static_cast<std::int64_t>((*people)[i])));
    }
    TRY(audit(call, "fingerprint_batch_create", "vault",
                          fmt::format("job={};people={};targets={}", job, people->size(), targets->size())));
    TRY(tx.commit());
    return job;
  }();
  if (!created) return msg(false, created.error().message);
  if (auto* refusal = std::get_if<std::string>(&*created)) return msg(false, *refusal);
  return json_text(fmt::format("{{\"ok\":true,\"id\":{},\"msg\":\"批次已建立並開始\",\"preflight\":{}}}",
                               std::get<std::int64_t>(*created), plan_text));
}

Reply handle_fingerprint_capture(web::RouteCall& call) {
  const web::FormFields f = body_fields(call);
  auto people = job_people(f);
  if (!people) return msg(false, people.error().message);
  const std::string source = web::form_text(f, "source");
  if (auto device = sync::load_active_device(call.db, source); !device) return msg(false, device.error().message);

  auto created = [&]() -> Result<std::variant<std::string, std::int64_t>> {
    auto tx = TRY(core::Transaction::begin(call.db));
    for (std::uint32_t p : *people) {
      auto open = TRY(call.db.query_int(
          unfinished_sql("SELECT EXISTS(SELECT 1 FROM fingerprint_job_items WHERE user_no=?1 AND state IN "),
          static_cast<std::int64_t>(p)));
      if (open.value_or(0)) return "位置 #" + std::to_string(p) + " 有尚未完成的指紋批次；請先處理既有工作";
    }
    const std::int64_t job =
        TRY(sync::create_fingerprint_job(call.db, "capture", source, {source}, *people, web::call_actor(call)));
    TRY(audit(call, "fingerprint_capture", source,
                          fmt::format("job={};people={}", job, people->size())));
    TRY(tx.commit());
    return job;
  }();
  if (!created) return msg(false, created.error().message);
  if (auto* refusal = std::get_if<std::string>(&*created)) return msg(false, *refusal);
  return json_text(fmt::format("{{\"ok\":true,\"id\":{},\"msg\":{}}}", std::get<std::int64_t>(*created),
                               web::json_quoted("已建立來源讀取與保存工作：" + std::to_string(people->size()) + " 位人員")));
}

Reply handle_fingerprint_batch_cancel(web::RouteCall& call) {
  auto id = signed_field(body_fields(call), "id");
  if (!id) return msg(false, "批次編號無效");
  auto changed = [&]() -> Result<int> {
    auto tx = TRY(core::Transaction::begin(call.db));
    const int n = TRY(call.db.run(
        "UPDATE fingerprint_job_items SET state='cancelled',msg='已取消，未傳送',updated_at=datetime('now') WHERE "
        "job_id=?1 AND state IN ('queued','paused')",
        *id));
    TRY(audit(call, "fingerprint_batch_cancel", std::to_string(*id),
                          "items=" + std::to_string(n)));
    TRY(tx.commit());
    return n;
  }();
  if (!changed) return msg(false, changed.error().message);
  return msg(true, "已取消 " + std::to_string(*changed) + " 筆尚未送出的項目");
}

Reply handle_fingerprint_batch_reconcile(web::RouteCall& call) {
  auto id = signed_field(body_fields(call), "id");
  if (!id) return msg(false, "批次編號無效");
  auto changed = [&]() -> Result<int> {
    auto tx = TRY(core::Transaction::begin(call.db));
    const int n = TRY(call.db.run(
        "UPDATE fingerprint_job_items SET state='reconcile_queued',msg='正在讀回確認；不會盲目重送',"
        "updated_at=datetime('now') WHERE job_id=?1 AND state IN ('review','failed','skipped','paused')",
        *id));
    if (n == 0) return 0;
    TRY(audit(call, "fingerprint_batch_reconcile", std::to_string(*id),
                          "items=" + std::to_string(n)));
    TRY(tx.commit());
    return n;
  }();
  if (!changed) return msg(false, changed.error().message);
  if (*changed == 0) return msg(false, "沒有需要重新讀回的項目");
  return json_text(fmt::format("{{\"ok\":true,\"msg\":{},\"id\":{}}}",
                               web::json_quoted("已排入 " + std::to_string(*changed) +
                                                " 筆讀回確認；核對為空的目標才會安全重試"),
                               *id));
}

Reply handle_fingerprint_vault_delete(web::RouteCall& call) {
  const web::FormFields f = body_fields(call);
  auto it = f.find("user_no");
  auto user_no = it == f.end() ? Result<std::int64_t>(fail("")) : core::parse_int<std::int64_t>(it->second);
  if (!user_no || it->second.starts_with('+') || it->second.starts_with('-')) return msg(false, "用戶位置無效");
  auto outcome = [&]() -> Result<std::string> {
    auto tx = TRY(core::Transaction::begin(call.db));
    auto open = TRY(call.db.query_int(
        unfinished_sql("SELECT EXISTS(SELECT 1 FROM fingerprint_job_items WHERE user_no=?1 AND state IN "), *user_no));
    if (open.value_or(0)) return std::string("此人員有未完成批次，完成或取消後才能刪除保存範本");
    if (TRY(call.db.run("DELETE FROM biometric_vault WHERE user_no=?1", *user_no)) == 0)
      return std::string("找不到保存的範本");
    TRY(audit(call, "fingerprint_vault_delete", std::to_string(*user_no), "deleted"));
    TRY(tx.commit());
    return std::string();
  }();
  if (!outcome) return msg(false, outcome.error().message);
  if (!outcome->empty()) return msg(false, *outcome);
  return msg(true, "已刪除位置 #" + std::to_string(*user_no) + " 的保存範本");
}

Reply handle_fingerprint_copy(web::RouteCall& call) {
  const web::FormFields f = body_fields(call);
  auto source_user = web::form_opt_u32(f, "source_user");
  auto target_user = web::form_opt_u32(f, "target_user");
  if (!std::holds_alternative<std::uint32_t>(source_user)) return msg(false, "來源位置無效");
  if (!std::holds_alternative<std::uint32_t>(target_user)) return msg(false, "目標位置無效");
  const std::string source_key = web::form_text(f, "source_device"), target_key = web::form_text(f, "target_device");
  auto source = find_listed_device(route_controllers(call), source_key);
  if (!source) return msg(false, "來源卡機不在使用中設備清單");
  auto target = find_listed_device(route_controllers(call), target_key);
  if (!target) return msg(false, "目標卡機不在使用中設備清單");
  const std::uint32_t position = std::get<std::uint32_t>(source_user);
  if (position != std::get<std::uint32_t>(target_user)) return msg(false, "來源與目標必須是同一用戶位置；請先同步人員資料");
  if (source_key == target_key) return msg(false, "來源與目標卡機相同；請選另一台相容指紋機");
  if (position > 65535) return msg(false, "用戶位置超出範圍");
  const auto slot = static_cast<std::uint16_t>(position);
  auto from = controller::read_device_users(source->address, source->node, slot, 1);
  if (!from || from->empty()) return msg(false, "無法讀取來源人員資料；未複製");
  auto to = controller::read_device_users(target->address, target->node, slot, 1);
  if (!to || to->empty()) return msg(false, "無法讀取目標人員資料；未複製");
  const auto& s = from->front();
  const auto& t = to->front();
  if (s.empty() || !sync::valid_card_tag(s.card)) return msg(false, "來源位置尚無有效人員卡號；未複製");
  if (t.empty() || t.card != s.card) return msg(false, "目標位置的人員資料尚未同步或卡號不符；先同步同一人員資料");
  auto copied = controller::copy_fingerprints(source->address, source->node, position, target->address, target->node,
                                              position);
  if (!copied) return msg(false, "指紋複製未完成：" + copied.error().message);
  std::string lengths;
  for (std::uint32_t n : *copied) lengths += (lengths.empty() ? "" : ",") + std::to_string(n);
  return json_text(fmt::format("{{\"ok\":true,\"msg\":\"已複製並逐位元組讀回核對相符\",\"templates\":{},"
                               "\"record_lengths\":[{}]}}",
                               copied->size(), lengths));
}

}  // namespace vorn::devices
