/*
 * Serves the administration of branches: form fields come in through handle_branches_route, a
 * helper for the action changes the branches table or the cloud state, and the outcome is audited
 * and turned into a JSON reply. Changes that end a host's access first update the stored data and
 * then flag the live link to close. The listing joins stored rows with the table of live links.
 */
#include "branch/registry.h"

#include <array>
#include <charconv>

#include "branch/links.h"
#include "cloud/cloud_state.h"
#include "cloud/remote_state.h"
#include "core/database.h"
#include "core/json_writer.h"
#include "core/settings.h"
#include "core/sha256.h"
#include "core/text.h"
#include "platform/secure_random.h"
#include "web/form.h"
#include "web/reply.h"

namespace vorn::branch {

namespace {

using RouteReply = Result<std::optional<web::HttpReply>>;

constexpr const char* kBadName = "分店名稱請輸入 1～40 個字";
constexpr const char* kDuplicateName = "已經有同名的分店";

RouteReply reply(std::string_view status, std::string body) {
  return std::optional<web::HttpReply>(web::HttpReply{std::string(status), "application/json", std::move(body)});
}

// Counts UTF-8 characters after trimming, not bytes, so 40 Chinese characters of three bytes each
// still pass.
Result<std::string> checked_name(std::string_view raw) {
  const std::string_view name = core::trim(raw);
  const std::size_t chars = core::utf8_char_count(name);
  if (chars == 0 || chars > 40) return fail(kBadName);
  return std::string(name);
}

Result<std::string> random_code() {
  std::array<std::uint8_t, 8> bytes{};
  TRY(platform::secure_random_bytes(bytes));
  std::string code;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i == 4) code += '-';
    // The alphabet has 31 characters, so a byte of 40 gives index 9, 'K'. The hyphen goes in
    // before the fifth character.
    code += kPairingAlphabet[bytes[i] % kPairingAlphabet.size()];
  }
  return code;
}

Result<std::int64_t> next_branch_id(core::Db& db) {
  const std::int64_t max_id = TRY(db.query_int("SELECT MAX(id) FROM branches")).value_or(0);
  const auto mark = TRY(core::get_setting(db, kBranchIdHighWaterKey));
  std::int64_t high = 0;
  // A missing or non-numeric mark leaves high at 0. With ids up to 5 left and a mark of 7, the
  // next id is 8; MAX(id) alone would hand out 6, which a deleted branch may have had.
  if (mark) std::from_chars(mark->data(), mark->data() + mark->size(), high);
  return std::max(max_id, high) + 1;
}

std::string code_members(std::int64_t id, const std::string& code, const std::string& pair, std::string_view msg) {
  core::JsonObjectText body;
  body.boolean("ok", true).signed_number("id", id).text("code", code).text("pair", pair).number("valid_minutes", 30)
      .text("msg", msg);
  return body.done();
}

}  // namespace

Result<std::string> branch_list_json(core::Db& db, const std::string& db_path) {
  const auto state = cloud::load_cloud_state(db_path);
  // The comparison yields just whether a token is stored, so the hash itself is not read.
  auto stmt = TRY(db.prepare(
      "SELECT id, name, enabled, token_hash<>'', paired_at, last_seen, app_version, pair_expires FROM branches "
      "ORDER BY id"));
  std::string rows = "[";
  {
    // Held over the whole row loop: live points into the table and is used until the row is built,
    // and a link removed meanwhile would otherwise invalidate it.
    auto links = lock_live_links();
    const long long now = core::unix_now();
    while (TRY(stmt.step())) {
      const std::int64_t id = stmt.int64(0);
      const auto live = links->find(id);
      // While a link is up, the current time and the app text of its hello stand in for the stored
      // columns.
      const bool online = live != links->end();
      // Sent as 0 once past, so 0 covers both no code and an expired one.
      const std::int64_t expires = stmt.int64(7);
      core::JsonObjectText b;
      b.signed_number("id", id)
          .text("name", stmt.text(1))
          .boolean("enabled", stmt.int64(2) != 0)
          .boolean("paired", stmt.int64(3) != 0)
          .signed_number("paired_at", stmt.int64(4))
          .signed_number("last_seen", online ? now : stmt.int64(5))
          .text("app_version", online ? live->second.app : stmt.text(6))
          .boolean("online", online)
          .signed_number("online_since", online ? live->second.connected_at : 0)
          .signed_number("pair_code_valid_until", expires >= now ? expires : 0);
      if (rows.size() > 1) rows += ',';
      rows += b.done();
    }
  }
  rows += ']';
  core::JsonObjectText body;
  // enabled is the saved switch, active the process's current permission; without a cloud record
  // enabled is false and host is empty.
  body.boolean("ok", true)
      .boolean("enabled", state && state->branch_enabled)
      .boolean("active", cloud::remote_branch_allowed.load())
      .boolean("registered", state.has_value())
      .text("host", state ? state->remote_host : "")
      .raw("branches", rows);
  return body.done();
}

namespace {

Result<std::string> msg_body(std::string_view msg) { return web::json_ok_msg(true, msg); }

Result<std::string> switch_links(const std::string& db_path, bool enabled) {
  {
    // The lock spans load, change and save, or another writer's change to the same record could be
    // lost in between.
    std::lock_guard guard(cloud::cloud_state_lock());
    auto state = cloud::load_cloud_state(db_path);
    if (!state) return fail("尚未註冊雲端服務");
    state->branch_enabled = enabled;
    TRY(cloud::save_cloud_state(db_path, *state));
  }
  cloud::tunnel_wake.exchange(true);
  if (enabled) return msg_body("分店連線開啟中，連線需要幾秒鐘");
  close_all_branch_links();
  return msg_body("分店連線已關閉，分店主機都會斷線");
}

Result<std::string> rename_branch(core::Db& db, std::int64_t id, std::string_view raw_name) {
  const std::string name = TRY(checked_name(raw_name));
  auto tx = TRY(core::Transaction::begin(db));
  // Excluding the branch itself lets it be saved under its present name. The check shares the
  // transaction with the update so that no other writer can take the name between them.
  if (TRY(db.query_int("SELECT 1 FROM branches WHERE name=?1 AND id<>?2", name, id))) return fail(kDuplicateName);
  if (TRY(db.run("UPDATE branches SET name=?1 WHERE id=?2", name, id)) == 0) return fail(kNoSuchBranch);
  TRY(tx.commit());
  return msg_body("已改名");
}

Result<std::string> enable_branch(core::Db& db, std::int64_t id, bool enabled) {
  if (TRY(db.run("UPDATE branches SET enabled=?1 WHERE id=?2", enabled ? 1 : 0, id)) == 0) return fail(kNoSuchBranch);
  if (enabled) return msg_body("已啟用");
  close_branch_link(id);
  return msg_body("已停用，分店主機已斷線");
}

Result<std::string> unpair_branch(core::Db& db, std::int64_t id) {
  // Clears the token hash and any pending code together, so neither can match afterwards; name, id
  // and the enabled switch stay.
  if (TRY(db.run("UPDATE branches SET token_hash='', pair_hash='', pair_expires=0, paired_at=0 WHERE id=?1", id)) == 0) {
    return fail(kNoSuchBranch);
  }
  close_branch_link(id);
  return msg_body("已解除配對，分店主機已斷線");
}

Result<std::string> delete_branch(core::Db& db, std::int64_t id) {
  // The high-water mark is not lowered, so this id is not given out again.
  if (TRY(db.run("DELETE FROM branches WHERE id=?1", id)) == 0) return fail(kNoSuchBranch);
  close_branch_link(id);
  return msg_body("已刪除");
}

}  // namespace

std::string normalize_pairing_code(std::string_view code) {
  std::string out;
  for (char c : code) {
    // Plain ASCII ranges keep this independent of the locale: "abcd-efgh" becomes "ABCDEFGH".
    if (c >= 'a' && c <= 'z') out += static_cast<char>(c - 'a' + 'A');
    else if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) out += c;
  }
  return out;
}

std::string branch_sha256_hex(std::string_view text) { return core::sha256_hex(text); }

Result<std::string> issue_pairing_code(core::Db& db, std::int64_t branch_id) {
  const std::string code = TRY(random_code());
  // Hashes the normalized form, without the hyphen, so whatever compares a typed code has to
  // normalize it first. Overwriting pair_hash is what voids the previous code.
  const int changed = TRY(db.run("UPDATE branches SET pair_hash=?1, pair_expires=?2 WHERE id=?3",
                                 branch_sha256_hex(normalize_pairing_code(code)),
                                 static_cast<std::int64_t>(core::unix_now() + kPairingSeconds), branch_id));
  if (changed == 0) return fail(kNoSuchBranch);
  return code;
}

std::string branch_pair_text(const std::string& db_path, std::string_view code) {
  const auto state = cloud::load_cloud_state(db_path);
  if (state && !state->remote_host.empty()) return state->remote_host + "/" + std::string(code);
  return std::string(code);
}

Result<CreatedBranch> create_branch(core::Db& db, std::string_view raw_name) {
  const std::string name = TRY(checked_name(raw_name));
  auto tx = TRY(core::Transaction::begin(db));
  if (TRY(db.query_int("SELECT 1 FROM branches WHERE name=?1", name))) return fail(kDuplicateName);
  CreatedBranch created;
  created.id = TRY(next_branch_id(db));
  TRY(db.run("INSERT INTO branches(id, name, created_at) VALUES (?1, ?2, ?3)", created.id, name,
             static_cast<std::int64_t>(core::unix_now())));
  // Stored in the same transaction as the row, so the mark cannot lag behind an id that was given
  // out.
  TRY(core::set_setting(db, kBranchIdHighWaterKey, std::to_string(created.id)));
  // Runs inside the open transaction: if no code can be made, the function returns before commit
  // and the new row is not kept.
  created.code = TRY(issue_pairing_code(db, created.id));
  TRY(tx.commit());
  return created;
}

void record_branch_seen(const std::string& db_path, std::string_view app, std::int64_t branch_id) {
  auto db = core::open_database(db_path);
  if (!db) return;
  (void)db->run("UPDATE branches SET app_version=?1, last_seen=?2 WHERE id=?3", app,
                static_cast<std::int64_t>(core::unix_now()), branch_id);
}

Result<std::optional<web::HttpReply>> handle_branches_route(web::RouteCall& call) {
  const web::HttpRequest& req = call.request;
  const web::FormFields f = web::parse_form_fields(req.method == "GET" ? req.query : req.body_text);
  // A missing id becomes 0, which create_branch does not hand out, since its ids start at 1.
  const std::int64_t id = web::form_i64_or(f, "id", 0);
  if (req.method == "GET" && req.path == "/api/branches") {
    auto body = branch_list_json(call.db, call.db_path);
    if (!body) return reply("500 Internal Server Error", web::json_ok_msg(false, body.error().message));
    return reply("200 OK", std::move(*body));
  }
  if (req.method != "POST") return reply("404 Not Found", web::json_ok_msg(false, "Not found"));
  // 14 is the length of "/api/branches/"; other paths leave action empty and end in the 404 below.
  const std::string action = req.path.starts_with("/api/branches/") ? req.path.substr(14) : std::string();
  const std::string name = web::form_text(f, "name");
  const bool on = web::form_text(f, "enabled") == "1";
  std::string audit_action;
  // A placeholder: each known action assigns it, and an unknown one returns before it is read.
  Result<std::string> outcome = fail("");
  if (action == "switch") {
    audit_action = on ? "branch_link_on" : "branch_link_off";
    outcome = switch_links(call.db_path, on);
  } else if (action == "create") {
    audit_action = "branch_create";
    auto b = create_branch(call.db, name);
    if (b) {
      outcome = code_members(b->id, b->code, branch_pair_text(call.db_path, b->code),
                             "分店已新增，請在 30 分鐘內到分店主機輸入配對碼");
    } else {
      outcome = fail(b.error());
    }
  } else if (action == "code") {
    audit_action = "branch_new_code";
    auto code = issue_pairing_code(call.db, id);
    if (code) {
      outcome = code_members(id, *code, branch_pair_text(call.db_path, *code), "已產生新的配對碼，舊的配對碼作廢");
    } else {
      outcome = fail(code.error());
    }
  } else if (action == "rename") {
    audit_action = "branch_rename";
    outcome = rename_branch(call.db, id, name);
  } else if (action == "enable") {
    audit_action = on ? "branch_enable" : "branch_disable";
    outcome = enable_branch(call.db, id, on);
  } else if (action == "unpair") {
    audit_action = "branch_unpair";
    outcome = unpair_branch(call.db, id);
  } else if (action == "delete") {
    audit_action = "branch_delete";
    outcome = delete_branch(call.db, id);
  } else {
    return reply("404 Not Found", web::json_ok_msg(false, "Not found"));
  }
  // Failed actions are audited too, before the reply is chosen; the pairing code is left out of
  // the entry.
  web::audit_call(call, audit_action,
                  "branch=" + std::to_string(id) + " name=" + std::string(core::trim(name)),
                  outcome ? "ok" : "failed");
  if (!outcome) return reply("400 Bad Request", web::json_ok_msg(false, outcome.error().message));
  return reply("200 OK", std::move(*outcome));
}

}  // namespace vorn::branch
