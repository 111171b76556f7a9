/*
 * Asks the cloud service for a newer program version, keeps the signed offer it returns in
 * app_settings and renders the status object of the update page. A check runs from the stored
 * credentials through one POST to parsing and signature verification, and an offer is stored only
 * after it passed both. The status is rebuilt on each call from the settings, the latest rows of
 * update_runs and the state of the install in hand. The phase text lives in process memory behind
 * a mutex, because the install thread sets it while a web request may read it.
 */
#include "cloud/update_check.h"

#include <mutex>

#include "cloud/cloud_client.h"
#include "cloud/cloud_state.h"
#include "cloud/manifest.h"
#include "cloud/update_keys.h"
#include "cloud/update_offer.h"
#include "cloud/version.h"
#include "controller/maintenance.h"
#include "core/cli.h"
#include "core/database.h"
#include "core/json_text.h"
#include "core/parse.h"
#include "core/settings.h"
#include "core/text.h"
#include "platform/service_mode.h"
#include "web/reply.h"

namespace vorn::cloud {

namespace {

// Both accessors below take this lock, and the reader is given a copy made under it, so a later
// change of phase cannot touch text already handed out.
std::mutex phase_mutex;
std::optional<std::string> phase_text;

// The length test stands first so that the indexing after it stays in bounds. "23:59" passes;
// "24:00" fails because 2 * 10 + 4 is not below 24, and "3:00" fails by its length.
bool valid_window(std::string_view w) {
  auto digit = [](char c) { return c >= '0' && c <= '9'; };
  if (w.size() != 5 || !digit(w[0]) || !digit(w[1]) || w[2] != ':' || !digit(w[3]) || !digit(w[4])) return false;
  return (w[0] - '0') * 10 + (w[1] - '0') < 24 && (w[3] - '0') * 10 + (w[4] - '0') < 60;
}

using web::json_quoted;

}  // namespace

void set_update_phase(std::optional<std::string> phase) {
  std::lock_guard lock(phase_mutex);
  phase_text = std::move(phase);
}

std::optional<std::string> update_phase() {
  std::lock_guard lock(phase_mutex);
  return phase_text;
}

std::uint64_t get_setting_u64(core::Db& db, std::string_view key) {
  auto value = core::get_setting(db, key);
  // The first test is a failed read, the second a missing row. Where the setting holds a time, the
  // resulting 0 reads as 1970, so the checker treats that check or attempt as long past.
  if (!value || !*value) return 0;
  auto n = core::parse_int<std::uint64_t>(**value);
  return n ? *n : 0;
}

Result<UpdateSettings> load_update_settings(core::Db& db) {
  UpdateSettings s;
  // A missing row leaves the struct's default in place, while a failed read ends the load. The
  // stored text is not validated here, so users of the window must still parse it.
  if (auto mode = TRY(core::get_setting(db, "update_mode"))) s.mode = *mode;
  if (auto window = TRY(core::get_setting(db, "update_window"))) s.window = *window;
  return s;
}

Result<void> save_update_settings(core::Db& db, std::string_view mode, std::string_view window) {
  if (mode != "auto" && mode != "manual" && mode != "off") return fail("更新方式不正確");
  if (!valid_window(window)) return fail("更新時段格式須為 HH:MM");
  // Mode and window belong together: neither is kept until the commit, so a failure at the second
  // write does not leave a new mode beside the old window.
  auto tx = TRY(core::Transaction::begin(db));
  TRY(core::set_setting(db, "update_mode", mode));
  TRY(core::set_setting(db, "update_window", window));
  TRY(tx.commit());
  return {};
}

Result<std::optional<std::string>> check_for_update(const std::string& db_path) {
  auto db = TRY(core::open_database(db_path));
  // The lambda gathers every early exit of the check, those inside TRY included, so that the
  // single write after it can record the failure text or empty it on success. A database that
  // cannot be opened fails before this, with nowhere to record it.
  auto outcome = [&]() -> Result<std::optional<std::string>> {
    auto state = load_cloud_state(db_path);
    // This exit comes before update_last_check is stored, so an unregistered site's attempt does
    // not count towards the six hours. From the next line on the time is written before the
    // request, whatever its result.
    if (!state) return fail("尚未註冊雲端服務；註冊後才能線上更新");
    (void)core::set_setting(db, "update_last_check", std::to_string(core::unix_now()));
    const std::string body = "{\"version\":\"" + core::json_escape(core::kProgramVersion) + "\"}";
    auto reply = cloud_post(cloud_base_url(), "/api/v1/update", credentials_of(*state), body);
    if (!reply) return fail(reply.error());
    if (!cloud_reply_flag(*reply, "ok")) return fail(cloud_reply_msg(*reply, "雲端服務拒絕了更新檢查"));
    if (!cloud_reply_flag(*reply, "available")) {
      // One statement removes both keys, so a manifest is not left behind without its signature.
      TRY(db.exec("DELETE FROM app_settings WHERE key IN ('update_manifest','update_signature')"));
      return std::optional<std::string>();
    }
    const core::JsonValue* manifest = reply->find("manifest");
    const core::JsonValue* sig = reply->find("sig");
    if (!manifest || !manifest->is_string() || !sig || !sig->is_string())
      return fail("雲端服務的回應缺少版本資訊");
    auto parsed = TRY(parse_update_manifest(manifest->text));
    TRY(verify_manifest_signature(manifest->text, sig->text, update_signing_keys()));
    // Parsing and verification are both behind us, so a bad reply leaves the earlier offer
    // untouched. The signature covers the manifest's exact text, hence the text is stored as
    // received, and the pair changes in one transaction because a mix of old and new would no
    // longer verify.
    auto tx = TRY(core::Transaction::begin(db));
    TRY(core::set_setting(db, "update_manifest", manifest->text));
    TRY(core::set_setting(db, "update_signature", core::trim_ascii(sig->text)));
    TRY(tx.commit());
    return std::optional<std::string>(parsed.version);
  }();
  (void)core::set_setting(db, "update_last_error", outcome ? std::string() : outcome.error().message);
  return outcome;
}

Result<std::string> update_status_json(core::Db& db, const std::string& db_path) {
  const UpdateSettings settings = TRY(load_update_settings(db));
  // A stored offer that no longer parses or verifies is shown as none.
  std::optional<UpdateOffer> offer;
  if (auto loaded = load_update_offer(db)) {
    offer = std::move(*loaded);
  } else if (loaded.error().code != 0) {
    return std::unexpected(loaded.error());  // a database error
  }
  const auto blocked = TRY(core::get_setting(db, "update_blocked_version"));
  const std::string install_id = TRY(update_install_id(db));
  bool available = false;
  std::string blocked_shown;
  if (offer) {
    // A manual install ignores the staged rollout, so the page must judge the offer the same way;
    // the copy keeps the offer itself unchanged. As a result "available" can be true while the
    // automatic install still waits for its rollout share.
    UpdateManifest everyone = offer->manifest;
    everyone.rollout = 100;
    std::optional<std::string_view> blocked_text;
    if (blocked) blocked_text = *blocked;
    available = update_applicable(everyone, blocked_text, install_id);
    const auto b = blocked ? parse_version(*blocked) : std::nullopt;
    const auto running = parse_version(core::kProgramVersion);
    // A blocked version is shown only while it is the one on offer and newer than the running
    // program. If 1.5.0 is blocked and offered while 1.4.0 runs, it appears; once 1.5.0 runs or
    // another version is offered, the field is empty.
    if (blocked && *blocked == offer->manifest.version && b && running && *b > *running) blocked_shown = *blocked;
  }
  const std::string last_error = TRY(core::get_setting(db, "update_last_error")).value_or("");

  std::string runs = "[";
  // The start leaves the query as local-time text but the end as raw seconds; a run without an end
  // is reported with "ended" 0.
  auto stmt = TRY(db.prepare("SELECT from_version,to_version,trigger,state,detail,"
                             "datetime(started_at,'unixepoch','localtime'),finished_at "
                             "FROM update_runs ORDER BY id DESC LIMIT 5"));
  bool first = true;
  while (TRY(stmt.step())) {
    runs += first ? "{" : ",{";
    first = false;
    runs += "\"from\":" + json_quoted(stmt.text(0)) + ",\"to\":" + json_quoted(stmt.text(1)) +
            ",\"trigger\":" + json_quoted(stmt.text(2)) + ",\"state\":" + json_quoted(stmt.text(3)) +
            ",\"detail\":" + json_quoted(stmt.text(4)) + ",\"at\":" + json_quoted(stmt.text(5)) +
            ",\"ended\":" + std::to_string(stmt.opt_int64(6).value_or(0)) + "}";
  }
  runs += "]";

  // The object is joined by hand: text values must pass through json_quoted, while numbers and
  // true/false go in bare.
  std::string out = "{\"ok\":true";
  out += ",\"current\":" + json_quoted(core::kProgramVersion);
  out += ",\"source\":\"central\"";
  out += std::string(",\"registered\":") + (load_cloud_state(db_path) ? "true" : "false");
  out += ",\"mode\":" + json_quoted(settings.mode);
  out += ",\"window\":" + json_quoted(settings.window);
  out += ",\"latest\":" + json_quoted(offer ? offer->manifest.version : "");
  out += ",\"notes\":" + json_quoted(offer ? offer->manifest.notes : "");
  out += std::string(",\"available\":") + (available ? "true" : "false");
  out += ",\"blocked\":" + json_quoted(blocked_shown);
  out += ",\"last_check\":" + std::to_string(get_setting_u64(db, "update_last_check"));
  out += ",\"last_error\":" + json_quoted(last_error);
  out += std::string(",\"busy\":") + (controller::update_running() ? "true" : "false");
  out += ",\"phase\":" + json_quoted(update_phase().value_or(""));
  out += ",\"progress\":" + std::to_string(update_progress.load());
  // Mirrors the first test of start_update_install, which refuses outside the service.
  out += std::string(",\"can_install\":") + (platform::running_as_service() ? "true" : "false");
  out += ",\"runs\":" + runs + "}";
  return out;
}

}  // namespace vorn::cloud
