/*
 * Saves the module settings from a posted form. The handler turns the form into a scenario and two
 * flags, save_with_audit stores them with the audit row, and an error from any step becomes a 400
 * carrying its message.
 */
#include "web/module_routes.h"

#include "web/form.h"
#include "web/modules.h"

namespace vorn::web {

namespace {

Result<void> save_with_audit(RouteCall& call, std::string_view scenario, bool attendance, bool payroll) {
  // Begun before save_modules reads the old state, so the summary's old and new values belong to
  // one transaction.
  auto tx = TRY(core::Transaction::begin(call.db, core::Transaction::Kind::immediate));
  std::string summary = TRY(save_modules(call.db, scenario, attendance, payroll));
  // Needs call.session to be set.
  TRY(auth_hooks()->write_audit(call.db, call.session->id, "modules_save", summary, "saved"));
  return tx.commit();
}

}  // namespace

Result<std::optional<HttpReply>> handle_modules_save(RouteCall& call) {
  FormFields f = parse_form_fields(call.request.body_text);
  auto saved = save_with_audit(call, form_text(f, "scenario"), form_text(f, "attendance") == "on",
                               form_text(f, "payroll") == "on");
  if (!saved) return std::optional<HttpReply>(json_msg_reply("400 Bad Request", false, saved.error().message));
  return std::optional<HttpReply>(json_msg_reply("200 OK", true, "使用情境與功能已儲存"));
}

}  // namespace vorn::web
