#include "sync/reconcile_routes.h"

#include "core/database.h"
#include "core/parse.h"
#include "sync/reverify.h"
#include "web/form.h"
#include "web/reply.h"

namespace vorn::sync {

namespace {

using Reply = Result<std::optional<web::HttpReply>>;

Reply answer(bool ok, std::string_view msg) { return web::json_msg_reply("200 OK", ok, msg); }

template <typename Int>
std::optional<Int> number_field(const web::FormFields& f, const char* key) {
  auto it = f.find(key);
  if (it == f.end()) return std::nullopt;
  auto n = core::parse_int<Int>(it->second);
  if (!n) return std::nullopt;
  return *n;
}

// Runs work on a connection of its own while the request holds none, then hands it back for the result audit.
template <typename Work>
Reply on_own_connection(web::RouteCall& call, Work work) {
  web::close_request_database(call);
  auto db = core::open_database(call.db_path);
  if (!db) return answer(false, db.error().message);
  Result<std::string> outcome = work(*db);
  web::restore_request_database(call, std::move(*db));
  return answer(outcome.has_value(), outcome ? *outcome : outcome.error().message);
}

}  // namespace

Reply handle_apply_reconcile(web::RouteCall& call) {
  const web::FormFields f = web::parse_form_fields(call.request.body_text);
  const auto job = number_field<std::int64_t>(f, "job");
  const auto device = f.find("device");
  if (!job || device == f.end()) return answer(false, kReconcileFieldsText);
  return on_own_connection(call, [&](core::Db& db) { return reconcile_review_items(db, *job, device->second); });
}

Reply handle_jobs_reconcile(web::RouteCall& call) {
  const web::FormFields f = web::parse_form_fields(call.request.body_text);
  // The database is opened before the fields are looked at, so its failure is reported before a bad field.
  return on_own_connection(call, [&](core::Db& db) -> Result<std::string> {
    const auto id = number_field<std::int64_t>(f, "id");
    const auto user_no = number_field<std::uint32_t>(f, "user_no");
    const auto device = f.find("device");
    if (!id || !user_no || device == f.end()) return fail(std::string(kReverifyFieldsText));
    return reverify_person_item(db, *id, *user_no, device->second);
  });
}

}  // namespace vorn::sync
