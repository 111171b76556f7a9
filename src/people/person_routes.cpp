/*
 * Turns web requests about people into calls on the functions that save, enrol, delete and sync
 * them, and turns their results into JSON replies. A handler reads its form or query fields, hands
 * them on with the request's database connection and sometimes the acting user, and answers a
 * failure as ok false with the error's message. Saving, deleting and disabling take effect in the
 * database first; where controller work follows, it is queued afterwards, so its failure changes
 * the message but not the stored result.
 */
#include "people/person_routes.h"

#include "controller/address.h"
#include "core/database.h"
#include "core/parse.h"
#include "people/caller.h"
#include "people/enrolment.h"
#include "people/person_deletes.h"
#include "people/person_devices.h"
#include "people/person_save.h"
#include "sync/creators.h"
#include "web/form.h"
#include "web/handler_helpers.h"
#include "web/reply.h"

namespace vorn::people {

namespace {

using Reply = Result<std::optional<web::HttpReply>>;

Reply answer(bool ok, std::string_view msg) { return web::json_msg_reply("200 OK", ok, msg); }
Reply json_body(std::string body) { return web::HttpReply{"200 OK", "application/json", std::move(body)}; }
// The success text is already a complete JSON document and goes out unchanged; only the error text
// is wrapped here.
Reply outcome_reply(const Result<std::string>& outcome) {
  if (!outcome) return answer(false, outcome.error().message);
  return json_body(*outcome);
}
// A JSON value as text; a text that is not UTF-8 (an old import) is written with replacement characters.
std::string json_text(const nlohmann::json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}
Reply json_result(const Result<nlohmann::json>& outcome) {
  if (!outcome) return answer(false, outcome.error().message);
  return json_body(json_text(*outcome));
}

web::FormFields body_fields(const web::RouteCall& call) { return web::parse_form_fields(call.request.body_text); }

// Returns a reference, so the empty fallback must be static: a local vector would be gone by the
// time the caller loops over it.
const std::vector<controller::DeviceAddressNode>& controllers_of(const web::RouteCall& call) {
  static const std::vector<controller::DeviceAddressNode> kNone;
  return call.controllers ? *call.controllers : kNone;
}

// The field as an unsigned decimal number (an optional leading '+'); 0 when absent or unreadable.
std::uint32_t u32_or_zero(const web::FormFields& f, std::string_view key) { return u32_field(f, key).value_or(0); }

// Without a session the actor is an empty string, so the save still runs but records no name.
std::string actor_text(const web::RouteCall& call) { return call.session ? call.session->username : std::string(); }

}  // namespace

Reply handle_user_save(web::RouteCall& call) {
  auto saved = save_person(call.db, body_fields(call), actor_text(call));
  if (!saved) return answer(false, saved.error().message);
  // The save has already been committed here. If reading the person back fails, the reply still
  // says ok and carries "person":null.
  auto person = handle_enroll_person(call.db, saved->user_no);
  std::string body = web::json_ok_msg(true, saved->msg);
  // Drops the closing brace of the finished object so that two more members can be appended. This
  // relies on json_ok_msg ending in exactly that brace.
  body.pop_back();
  body += ",\"user_no\":" + std::to_string(saved->user_no) + ",\"person\":" + (person ? json_text(*person) : "null");
  body += "}";
  return json_body(std::move(body));
}

Reply handle_user_set_card(web::RouteCall& call) {
  // Either permission is enough; the refusal comes before any field is read.
  if (!caller_has(call, "people") && !caller_has(call, "access"))
    return web::json_msg_reply("403 Forbidden", false, "沒有權限修改卡號");
  const web::FormFields f = body_fields(call);
  auto user_no = web::form_u32(f, "user_no");
  if (!user_no) return answer(false, "用戶位置無效");
  CardChange change{*user_no, web::form_text(f, "card"), web::form_text(f, "expect"),
                    web::form_text(f, "restore_blank") == "1", std::nullopt};
  // An absent or unreadable person_id leaves the optional empty, so set_person_card can tell "not
  // sent" from a real id.
  if (auto it = f.find("person_id"); it != f.end()) {
    if (auto id = core::parse_int<std::int64_t>(it->second)) change.person_id = *id;
  }
  auto changed = set_person_card(call.db, web::call_actor(call), change);
  if (!changed) return answer(false, changed.error().message);
  return json_body(json_text(nlohmann::json{
      {"ok", true}, {"msg", changed->restored ? "已還原為未設定卡號" : "卡號已儲存"}, {"person", changed->person}}));
}

Reply handle_user_preview(web::RouteCall& call) {
  return outcome_reply(preview_person_access(call.db, controllers_of(call), u32_or_zero(body_fields(call), "user_no")));
}

Reply handle_user_upload(web::RouteCall& call) {
  const web::FormFields f = body_fields(call);
  return outcome_reply(upload_person_now(call.db, controllers_of(call), u32_or_zero(f, "user_no"),
                                         web::form_text(f, "preview_token")));
}

Reply handle_user_clear(web::RouteCall& call) {
  const web::FormFields f = body_fields(call);
  // Success carries text as well, so both branches supply the message and only the ok flag
  // differs.
  auto cleared = clear_person_slot(call.db, controllers_of(call), u32_or_zero(f, "user_no"), web::form_text(f, "device"));
  return answer(cleared.has_value(), cleared ? *cleared : cleared.error().message);
}

Reply handle_user_delete(web::RouteCall& call) {
  const web::FormFields f = body_fields(call);
  const std::uint32_t user_no = u32_or_zero(f, "user_no");
  std::vector<std::string> keys;
  // Deletion gets the controllers as formatted address-and-node keys, taken from the list this
  // call carries; without a list the vector stays empty.
  for (const controller::DeviceAddressNode& c : controllers_of(call)) keys.push_back(controller::format_device_key(c.address, c.node));
  auto deleted = delete_person_now(call.db, user_no, keys);
  if (!deleted) return answer(false, deleted.error().message);
  // Busy is a normal outcome rather than an error: nothing was deleted and the caller may try
  // again. Any remaining outcome other than deleted is reported as person not found.
  if (*deleted == DeletionOutcome::busy)
    return answer(false, "這位人員的指紋正在寫入卡機，寫完並核對後（通常幾秒）再刪除");
  if (*deleted != DeletionOutcome::deleted) return answer(false, "找不到該使用者");
  const std::string number = "已刪除 #" + std::to_string(user_no);
  // The deletion stands; the removal job is queued on a second connection and may fail on its own.
  auto job = [&]() -> Result<sync::SyncRunSummary> {
    auto db = TRY(core::open_database(call.db_path));
    return sync::create_clear_job(db, web::call_actor(call), user_no, web::form_text(f, "name"));
  }();
  if (!job)
    return answer(true, number + "，但沒有排入從卡機移除（" + job.error().message + "）；請到「同步卡機」按一次套用");
  std::string msg = number;
  // Zero counts leave their sentence out. With queued 2 and offline 1 the message names 2
  // controllers being cleared and 1 to be synced later; with both zero only the number and the
  // closing note remain.
  if (job->queued) msg += "，正在從 " + std::to_string(job->queued) + " 台卡機移除";
  if (job->offline) msg += "；" + std::to_string(job->offline) + " 台卡機離線，恢復連線後按「同步卡機」就會移除";
  msg += "。所有卡機移除前，這個用戶位置不會給新人使用。";
  return json_body("{\"job\":" + std::to_string(job->job) + ",\"msg\":" + web::json_quoted(msg) +
                   ",\"offline\":" + std::to_string(job->offline) + ",\"ok\":true,\"queued\":" +
                   std::to_string(job->queued) + "}");
}

Reply handle_user_disable(web::RouteCall& call) {
  auto user_nos = parse_disable_list(web::form_text(body_fields(call), "user_nos"));
  if (!user_nos) return answer(false, "人員位置無效，沒有變更");
  // The cards are disabled in the database before any controller is considered, and the later sync
  // failing does not undo it.
  auto changed = disable_people_access(call.db, web::call_actor(call), *user_nos);
  if (!changed) return answer(false, changed.error().message);
  const std::string people =
      user_nos->size() == 1 ? "位置 " + std::to_string(user_nos->front()) : std::to_string(user_nos->size()) + " 位";
  // Gathers every reason for not queuing, including having no controller in use, into one error
  // that is appended to an ok reply.
  auto queued = [&]() -> Result<sync::SyncRunSummary> {
    if (!TRY(call.db.query_int("SELECT EXISTS(SELECT 1 FROM configured_devices WHERE retired_at IS NULL)")).value_or(0))
      return fail("沒有使用中的卡機");
    // Passing the user list limits the sync to the people just disabled.
    return sync::sync_targets(call.db, web::call_actor(call), sync::SyncRunItems{}, sync::PositionRange{}, *user_nos);
  }();
  if (!queued) return answer(true, "已停用 " + people + " 的卡片（電腦上）；尚未寫入卡機：" + queued.error().message);
  return json_body(web::apply_job_reply(queued->job, static_cast<std::int64_t>(queued->queued),
                                        static_cast<std::int64_t>(queued->offline),
                                        static_cast<std::int64_t>(queued->unchanged),
                                        "已停用 " + people + " 的卡片；" + sync::format_sync_summary(*queued) +
                                            "。卡機會寫入後讀回核對。"));
}

Reply handle_enroll_person_route(web::RouteCall& call) {
  const web::FormFields f = web::parse_form_fields(call.request.query);
  auto person = [&]() -> Result<nlohmann::json> {
    // The position wins when both fields are sent; card_tag is consulted only when user_no is
    // absent, unreadable or 0.
    std::uint32_t user_no = u32_or_zero(f, "user_no");
    if (user_no == 0) {
      const std::uint32_t card = u32_or_zero(f, "card_tag");
      // Zero must not reach the query: save_person passes card 0 for people without a card, so a
      // lookup by 0 could return one of them.
      if (card == 0) return fail("編號無效");
      // The ordering puts the lowest position first should several rows hold the same card.
      auto holder = TRY(call.db.query_int("SELECT user_no FROM users WHERE card_tag=?1 ORDER BY user_no", card));
      if (!holder) return fail(std::string(kPersonNotFoundText));
      user_no = static_cast<std::uint32_t>(*holder);
    }
    return handle_enroll_person(call.db, user_no);
  }();
  if (!person) return answer(false, person.error().message);
  return json_body(json_text(nlohmann::json{{"ok", true}, {"person", *person}}));
}

Reply handle_enroll_name_route(web::RouteCall& call) {
  const web::FormFields f = body_fields(call);
  // An unreadable or missing person_id is passed as 0, and the expected text goes along with the
  // new name for handle_enroll_name to judge.
  auto person = handle_enroll_name(call.db, web::call_actor(call), u32_or_zero(f, "user_no"),
                                   core::parse_int<std::int64_t>(web::form_text(f, "person_id")).value_or(0),
                                   web::form_text(f, "expected"), web::form_text(f, "name"));
  if (!person) return answer(false, person.error().message);
  return json_body(json_text(nlohmann::json{{"ok", true}, {"person", *person}}));
}

Reply handle_enroll_cards_preview(web::RouteCall& call) {
  // The empty optional is what makes this a preview; the apply route calls the same function with
  // the token it was sent.
  return json_result(
      apply_card_enrollment(call.db, web::call_actor(call), web::form_text(body_fields(call), "entries"), std::nullopt));
}

Reply handle_enroll_cards_apply(web::RouteCall& call) {
  // Without a token field the apply is the preview: the token read decides, nothing else.
  const web::FormFields f = body_fields(call);
  std::optional<std::string> token;
  // A token field that is present but empty still counts as a token and is passed on as an empty
  // string.
  if (auto it = f.find("token"); it != f.end()) token = it->second;
  return json_result(apply_card_enrollment(call.db, web::call_actor(call), web::form_text(f, "entries"), token));
}

Reply handle_users_summary(web::RouteCall& call) {
  auto total = [&]() -> Result<std::string> {
    const std::int64_t n = TRY(call.db.query_int("SELECT COUNT(*) FROM users")).value_or(0);
    return "{\"ok\":true,\"total\":" + std::to_string(n) + "}";
  }();
  // Unlike the other handlers, a database failure here goes to json_reply_or_500 instead of
  // becoming an ok false answer.
  return web::json_reply_or_500(total);
}

}  // namespace vorn::people
