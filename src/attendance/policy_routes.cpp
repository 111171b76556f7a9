/*
 * Answers the requests for the attendance policy, its save, the webhook test and a person's own
 * mobile punch. The policy save reads the form into a PolicyForm, runs all its writes and the
 * audit row in one transaction, and commits only if each step succeeded. Changing the policy and
 * testing the webhook need the system permission, while a punch needs a session bound to a person.
 * Refusals come back as a JSON message, with a status that differs by handler: the policy save
 * answers 400, the test and the punch 200 with ok false.
 */
#include "attendance/policy_routes.h"

#include "attendance/mobile_punch.h"
#include "attendance/policy.h"
#include "attendance/webhook.h"
#include "core/audit.h"
#include "core/parse.h"
#include "core/settings.h"
#include "core/text.h"
#include "web/form.h"

namespace vorn::attendance {

namespace {

using Reply = Result<std::optional<web::HttpReply>>;

// The handlers return an optional reply inside a Result, so the message reply is wrapped once
// here.
Reply msg(std::string_view status, bool ok, std::string_view text) {
  return std::optional<web::HttpReply>(web::json_msg_reply(status, ok, text));
}

// False without a session. Code behind a passed check may therefore dereference call.session, as
// save_policy_form and the webhook test do.
bool has_system(const web::RouteCall& call) {
  return call.session && web::has_permission(call.session->permissions, "system");
}

// True for a field sent empty as well; only a field left out of the form counts as absent.
bool present(const web::FormFields& f, std::string_view key) { return f.contains(std::string(key)); }

// A threshold as the form sends it: 0 when absent, -1 (refused by the range check) when it does not read.
std::int64_t threshold_field(const web::FormFields& f, std::string_view key) {
  auto it = f.find(std::string(key));
  if (it == f.end()) return 0;
  return core::parse_int<std::int64_t>(it->second).value_or(-1);
}

// A trimmed decimal field; none when absent, empty or not a number.
std::optional<double> decimal_field(const web::FormFields& f, std::string_view key) {
  return read_decimal(web::form_trimmed(f, key));
}

// A switch that is on unless sent as something other than "1" or "true".
bool switch_on_unless_sent(const web::FormFields& f, std::string_view key) {
  return !present(f, key) || web::form_flag(f, key);
}

// The form after parsing, before any range check. The two section flags record whether the form
// carried that group of settings at all.
struct PolicyForm {
  AttendancePolicy policy;
  bool mobile_section = false;
  bool mobile_enabled = false;
  std::optional<double> gps_lat, gps_lng;
  std::int64_t gps_radius_m = 200;
  bool webhook_section = false;
  std::string webhook_url;
  bool on_submit = true, on_review = true;
};

PolicyForm read_policy_form(const web::FormFields& f) {
  PolicyForm p;
  p.policy.cutoff = web::form_text(f, "cutoff");
  // An absent leave day gives 480, whereas an absent threshold gives 0, which the range check
  // accepts and stores.
  p.policy.leave_day_minutes = web::form_i64_or(f, "leave_day_minutes", 480);
  p.policy.warning_min_rest_minutes = threshold_field(f, "warning_min_rest_minutes");
  p.policy.warning_max_consecutive_days = threshold_field(f, "warning_max_consecutive_days");
  // The field's presence selects the section, not its value: "0" switches mobile punching off,
  // while a form without the field leaves the stored mobile settings alone. The webhook URL does
  // the same for its group, so sending it empty still saves that group.
  p.mobile_section = present(f, "mobile_punch_enabled");
  p.mobile_enabled = web::form_flag(f, "mobile_punch_enabled");
  p.gps_lat = decimal_field(f, "gps_lat");
  p.gps_lng = decimal_field(f, "gps_lng");
  p.gps_radius_m = core::parse_int<std::int64_t>(web::form_trimmed(f, "gps_radius_m")).value_or(200);
  p.webhook_section = present(f, "notify_webhook_url");
  p.webhook_url = web::form_text(f, "notify_webhook_url");
  p.on_submit = switch_on_unless_sent(f, "notify_on_submit");
  p.on_review = switch_on_unless_sent(f, "notify_on_review");
  return p;
}

// Every step of the save on the open transaction; the first failure's text.
Result<void> save_policy_form(web::RouteCall& call, const PolicyForm& p) {
  // Read before the save overwrites it, since the audit line shows the old and the new cut-off.
  auto old_cutoff = TRY(core::get_setting(call.db, "attendance_day_cutoff"));
  if (!old_cutoff) return fail("找不到換日時間設定");
  TRY(save_attendance_policy(call.db, p.policy));
  if (p.mobile_section) TRY(save_mobile_punch_settings(call.db, p.mobile_enabled, p.gps_lat, p.gps_lng, p.gps_radius_m));
  if (p.webhook_section) TRY(save_attendance_webhook(call.db, p.webhook_url, p.on_submit, p.on_review));
  // Shows the new cut-off as typed, not as stored: "7:5" appears here although the row holds
  // "07:05". The radius is listed even when the mobile section was not sent.
  const std::string target = "cutoff=" + *old_cutoff + "->" + p.policy.cutoff +
                             "; leave_day_minutes=" + std::to_string(p.policy.leave_day_minutes) +
                             "; warning_min_rest_minutes=" + std::to_string(p.policy.warning_min_rest_minutes) +
                             "; warning_max_consecutive_days=" + std::to_string(p.policy.warning_max_consecutive_days) +
                             "; mobile=" + (p.mobile_section && p.mobile_enabled ? "true" : "false") +
                             "; radius=" + std::to_string(p.gps_radius_m) + "; mode=first_last";
  // Part of the same transaction, so a failed audit write fails the save and no policy change is
  // stored without its trace.
  TRY(core::write_audit(call.db, call.session->id, "attendance_policy_save", target, "saved"));
  return {};
}

}  // namespace

Reply handle_attendance_policy(web::RouteCall& call) {
  auto policy = [&]() -> Result<std::string> {
    auto settings = TRY(read_attendance_policy(call.db));
    // Other callers get the policy too, but with the webhook URL and its last error emptied. Both
    // members stay in the reply, so its shape is the same for everyone.
    if (!has_system(call)) {
      settings.notify_webhook_url.clear();
      settings.notify_last_error.clear();
    }
    return attendance_policy_json(settings);
  }();
  return std::optional<web::HttpReply>(web::json_reply_or_500(policy));
}

Reply handle_attendance_policy_save(web::RouteCall& call) {
  if (!has_system(call)) return msg("403 Forbidden", false, "需要系統管理權限修改考勤規則");
  const PolicyForm form = read_policy_form(web::parse_form_fields(call.request.body_text));
  auto tx = core::Transaction::begin(call.db);
  if (!tx) return msg("400 Bad Request", false, tx.error().message);
  auto saved = save_policy_form(call, form);
  // The commit's result replaces that of the steps, so a failed commit takes the same error path.
  // Without a commit, the transaction is rolled back when tx goes out of scope.
  if (saved) saved = tx->commit();
  if (!saved) return msg("400 Bad Request", false, saved.error().message);
  return msg("200 OK", true, "考勤規則已儲存；班表風險只依管理者設定門檻提示，不判定違法。");
}

Reply handle_attendance_notify_test(web::RouteCall& call) {
  if (!has_system(call)) return msg("403 Forbidden", false, "需要系統管理權限測試推播");
  std::string url = web::form_trimmed(web::parse_form_fields(call.request.body_text), "webhook_url");
  // A URL in the form is tested without being stored, so it can be tried before saving; an empty
  // field tests the stored one.
  if (url.empty()) {
    auto stored = core::get_setting(call.db, "attendance_notify_webhook_url");
    if (!stored) return msg("200 OK", false, stored.error().message);
    url = stored->value_or("");
  }
  const std::string message = "由 " + call.session->username + " 發送的測試通知，表示 Webhook 連線正常。";
  auto status = post_webhook_json(url, build_attendance_notice("test", "Vorn Access 推播測試", message));
  if (!status) return msg("200 OK", false, status.error().message);
  return msg("200 OK", true, "測試推播已送出（HTTP " + std::to_string(*status) + "）");
}

Reply handle_self_punch(web::RouteCall& call) {
  // The person comes from the session, never from the form, so an account can punch only for the
  // person bound to it.
  if (!call.session || !call.session->person_user_no)
    return msg("403 Forbidden", false, "此帳號尚未綁定人員，無法使用手機打卡");
  const web::FormFields f = web::parse_form_fields(call.request.body_text);
  auto tx = core::Transaction::begin(call.db);
  if (!tx) return msg("200 OK", false, tx.error().message);
  // A coordinate that is absent or not a number is passed on as none, leaving mobile_punch to
  // decide what that means for the punch.
  auto punch = mobile_punch(call.db, *call.session->person_user_no, web::form_text(f, "kind"), decimal_field(f, "lat"),
                            decimal_field(f, "lng"), decimal_field(f, "accuracy"));
  if (!punch) return msg("200 OK", false, punch.error().message);  // the guard rolls back
  (void)core::write_audit(call.db, call.session->id, "self_mobile_punch", punch->audit_target, "ok");
  // The prepared reply is sent only after the commit has succeeded, so a punch that was not stored
  // is not reported as done.
  if (auto done = tx->commit(); !done) return msg("200 OK", false, done.error().message);
  return std::optional<web::HttpReply>(web::HttpReply{"200 OK", "application/json", std::move(punch->reply_json)});
}

}  // namespace vorn::attendance
