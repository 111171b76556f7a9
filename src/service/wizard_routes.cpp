/*
 * Turns set-up wizard requests into store calls and JSON replies. Reads answer with the stored
 * object, while saves take their values from the body, run the store's rules and answer 400 with
 * the error text or 200 with a fixed message. Both saves go through audited(), which gets the
 * action name, a target text and the store call as a callback, so the target is built before the
 * save. A database error on a read goes up through TRY instead of becoming a reply here.
 */
#include "service/wizard_routes.h"

#include "backup/backup_path.h"
#include "service/company_settings.h"
#include "service/legacy_detect.h"
#include "service/route_reply.h"
#include "service/wizard_store.h"
#include "web/form.h"

namespace vorn::service {

using Reply = RouteReply;

Reply handle_wizard_state_route(web::RouteCall& call) {
  auto state = TRY(load_wizard_state(call.db));
  return json_200(core::wizard_state_json(state));
}

Reply handle_wizard_state_save_route(web::RouteCall& call) {
  auto state = core::parse_wizard_state(call.request.body_text);
  if (!state) return msg("400 Bad Request", false, state.error().message);
  // The audit target names only the step and the completed flag, for example "step=3;
  // completed=false"; the wizard's data stays out of it.
  std::string target = "step=" + std::to_string(state->step) + "; completed=" + (state->completed ? "true" : "false");
  auto saved = audited(call, "setup_wizard_save", target, [&] { return save_wizard_state(call.db, *state); });
  if (!saved) return msg("400 Bad Request", false, saved.error().message);
  return msg("200 OK", true, "設定進度已儲存");
}

Reply handle_wizard_detect_701_route(web::RouteCall&) { return json_200(handle_setup_wizard_detect_701()); }

Reply handle_wizard_company_route(web::RouteCall& call) { return json_200(TRY(load_company_settings(call.db))); }

Reply handle_wizard_company_save_route(web::RouteCall& call) {
  web::FormFields f = web::parse_form_fields(call.request.body_text);
  // A field left out reads as empty: the step always sets both, and an empty cut-off is refused.
  std::string name = web::form_text(f, "company_name");
  std::string cutoff = web::form_text(f, "attendance_day_cutoff");
  std::string target = "company_name=" + trim_company_name(name) + "; cutoff=" + cutoff;
  auto saved = audited(call, "setup_wizard_company_save", target,
                       [&] { return save_company_settings(call.db, name, cutoff); });
  if (!saved) return msg("400 Bad Request", false, saved.error().message);
  return msg("200 OK", true, "公司資料與換日時間已保存");
}

Reply handle_wizard_backup_test_route(web::RouteCall& call) {
  web::FormFields f = web::parse_form_fields(call.request.body_text);
  std::string path = web::form_text(f, "path");
  // A refused folder returns here, so the "ok" audit row below is written only after a passed
  // test.
  if (auto tested = backup::test_backup_path(path); !tested) return msg("400 Bad Request", false, tested.error().message);
  (void)core::write_audit(call.db, call.session->id, "setup_wizard_backup_path_test", path, "ok");
  return msg("200 OK", true, "備份資料夾可寫入；測試暫存檔已移除");
}

}  // namespace vorn::service
