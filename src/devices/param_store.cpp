// The parameter page's operations beyond one write: the 00H template onto other E-series controllers, snapshots
// of a controller's parameters, and the import of cards, PINs and aliases read from a controller into the people.
#include <fmt/format.h>

#include "controller/address.h"
#include "controller/devices.h"
#include "controller/option_block.h"
#include "controller/user_read.h"
#include "controller/write_cmd.h"
#include "core/text.h"
#include "devices/param_forms.h"
#include "devices/params_routes.h"
#include "devices/params_snapshot.h"
#include "web/handler_helpers.h"
#include "web/reply.h"

namespace vorn::devices {

namespace {

using Reply = Result<std::optional<web::HttpReply>>;

Reply json_text(std::string body) {
  return std::optional<web::HttpReply>(web::HttpReply{"200 OK", "application/json", std::move(body)});
}
Reply msg(bool ok, std::string_view text) {
  return std::optional<web::HttpReply>(web::json_msg_reply("200 OK", ok, text));
}
web::FormFields body_fields(const web::RouteCall& call) { return web::parse_form_fields(call.request.body_text); }

constexpr std::string_view kDefaultSnapshotName = "參數快照";

// One target's outcome: the WriteCheck text, or why nothing was sent (its option block could not be read first).
struct TargetResult {
  std::string key, name;
  bool ok = false;
  std::string result;
};

}  // namespace

Reply handle_params_template_apply(web::RouteCall& call) {
  const web::FormFields f = body_fields(call);
  const std::string source_key = web::form_text(f, "source");
  auto source = find_listed_device(route_controllers(call), source_key);
  if (!source) return msg(false, "來源卡機不在目前設定內");
  if (!is_e_series_device(call.db_path, source_key)) return msg(false, "參數範本僅支援 E 系列來源");
  const std::vector<std::string> keys = list_template_targets(web::form_text(f, "targets"), source_key);
  if (keys.empty()) return msg(false, "請選擇至少一台目標卡機（不含來源）");

  // Every target is checked before any controller is contacted.
  std::vector<controller::DeviceAddressNode> targets;
  for (const std::string& key : keys) {
    if (!is_e_series_device(call.db_path, key))
      return msg(false, "目標「" + device_display_name(call.db_path, key) + "」非 E 系列，未套用");
    auto target = find_listed_device(route_controllers(call), key);
    if (!target) return msg(false, "目標卡機不在目前設定內");
    targets.push_back(*target);
  }

  auto options = controller::read_option_block(source->address, source->node);
  if (!options) return msg(false, "來源選項讀取失敗：" + options.error().message);

  // One target after the other, each under its own hold of the lock; a failure does not stop the next.
  int applied = 0;
  std::string results;
  for (std::size_t i = 0; i < targets.size(); ++i) {
    const std::string name = device_display_name(call.db_path, keys[i]);
    auto written = controller::write_door_params_verified(targets[i].address, targets[i].node, *options);
    const bool ok = written && *written == controller::WriteCheck::Matches;
    const std::string text = written ? std::string(controller::write_check_text(*written)) : written.error().message;
    if (ok) ++applied;
    if (i) results += ',';
    results += fmt::format("{{\"device\":{},\"name\":{},\"ok\":{},\"result\":{}}}", web::json_quoted(keys[i]),
                           web::json_quoted(name), ok ? "true" : "false", web::json_quoted(text));
  }
  return json_text(fmt::format("{{\"ok\":true,\"applied\":{},\"total\":{},\"source\":{},\"results\":[{}]}}", applied,
                               targets.size(), web::json_quoted(device_display_name(call.db_path, source_key)),
                               results));
}

Reply handle_params_snapshots(web::RouteCall& call) {
  auto listing = [&]() -> Result<std::string> {
    auto stmt = TRY(call.db.prepare(
        "SELECT id,device_name,model,name,taken_at,data FROM param_snapshots ORDER BY id DESC LIMIT 20"));
    std::string rows;
    while (TRY(stmt.step())) {
      if (!rows.empty()) rows += ',';
      rows += fmt::format("{{\"id\":{},\"device_name\":{},\"model\":{},\"name\":{},\"taken_at\":{},\"data\":{}}}",
                          stmt.int64(0), web::json_quoted(stmt.text(1)), web::json_quoted(stmt.text(2)),
                          web::json_quoted(stmt.text(3)), web::json_quoted(stmt.text(4)), stmt.text(5));
    }
    return "{\"ok\":true,\"snapshots\":[" + rows + "]}";
  }();
  return std::optional<web::HttpReply>(web::json_reply_or_500(listing));
}

Reply handle_params_snapshot_save(web::RouteCall& call) {
  const web::FormFields f = body_fields(call);
  const std::string key = web::form_text(f, "device");
  auto d = find_listed_device(route_controllers(call), key);
  if (!d) return msg(false, "請選擇使用中的卡機");
  std::string name(core::trim_unicode_space(web::form_text(f, "name")));
  if (name.empty() || core::utf8_char_count(name) > 60) name = kDefaultSnapshotName;

  // The passwords and the duress code never leave the controller read: the stored form is read without them.
  const std::string data = params_snapshot_json_without_secrets(call.db_path, d->address, d->node);
  if (data.find("\"ok\":true") == std::string::npos) return msg(false, "無法讀取卡機參數，未存檔");

  std::string device_name = key, model = "E";
  if (auto stmt = call.db.prepare("SELECT name,model FROM configured_devices WHERE device_key=?1")) {
    if (stmt->bind(1, key) && stmt->step().value_or(false) && !stmt->is_null(0) && !stmt->is_null(1)) {
      device_name = stmt->text(0);
      model = stmt->text(1);
    }
  }
  auto inserted = call.db.run(
      "INSERT INTO param_snapshots(device_key,device_name,model,name,data) VALUES(?1,?2,?3,?4,?5)", key, device_name,
      model, name, data);
  if (!inserted) return msg(false, inserted.error().message);
  return msg(true, "已讀回「" + device_name + "」目前參數並存為快照：" + name);
}

Reply handle_params_snapshot_delete(web::RouteCall& call) {
  const web::FormFields f = body_fields(call);
  auto it = f.find("id");
  auto id = it == f.end() ? Result<std::optional<std::int64_t>>(std::nullopt) : web::parse_opt_id(it->second);
  if (!id || !*id) return msg(false, "快照編號無效");
  auto removed = call.db.run("DELETE FROM param_snapshots WHERE id=?1", **id);
  if (!removed) return msg(false, removed.error().message);
  return *removed > 0 ? msg(true, "已刪除快照") : msg(false, "找不到該快照");
}

namespace {

struct ImportRow {
  std::int64_t user_no = 0;
  std::uint32_t card = 0;
  std::int64_t pin = -1;
  std::string alias;
};

struct ImportCounts {
  int cards = 0, pins = 0, aliases = 0, duplicates = 0;
};

struct ImportChoice {
  bool card = false, pin = false, alias = false, overwrite = false;
};

// What the controller holds at the person's position: none when it cannot be read or is empty.
struct ControllerUser {
  std::uint32_t card = 0;
  std::uint16_t pin = 0;
};

std::optional<ControllerUser> read_position(const controller::DeviceAddressNode& d, bool h_series, std::uint16_t pos) {
  if (h_series) {
    auto r = controller::read_h_series_users(d.address, d.node, pos);
    if (!r) return std::nullopt;
    return ControllerUser{r->card, r->pin};
  }
  auto r = controller::read_device_users(d.address, d.node, pos, 1);
  if (!r || r->empty()) return std::nullopt;
  return ControllerUser{r->front().card, r->front().pin};
}

// The person's changes in one immediate transaction: the card's uniqueness check and its update cannot be split
// by another writer, so one card never lands on two people. A check that cannot be made skips the card. Nothing
// is counted unless the transaction commits.
void import_person(core::Db& db, const ImportRow& row, const ControllerUser& u, const std::optional<std::string>& alias,
                   const ImportChoice& choice, ImportCounts& counts) {
  auto tx = core::Transaction::begin(db, core::Transaction::Kind::immediate);
  if (!tx) return;
  ImportCounts done;
  if (choice.card && u.card != 0 && (row.card == 0 || choice.overwrite)) {
    auto taken = db.query_int("SELECT EXISTS(SELECT 1 FROM users WHERE card_tag=?1 AND user_no!=?2)",
                              static_cast<std::int64_t>(u.card), row.user_no);
    if (taken && *taken && **taken != 0) {
      ++done.duplicates;
    } else if (taken && *taken) {
      if (db.run("UPDATE users SET card_tag=?1,card_display=?2 WHERE user_no=?3", static_cast<std::int64_t>(u.card),
                 web::format_card_text(u.card), row.user_no))
        ++done.cards;
    }
  }
  if (choice.pin && u.pin != 0 && (choice.overwrite || row.pin <= 0)) {
    if (db.run("UPDATE users SET pin=?1 WHERE user_no=?2", static_cast<std::int64_t>(u.pin), row.user_no)) ++done.pins;
  }
  if (alias && !alias->empty() && *alias != row.alias) {
    if (db.run("UPDATE users SET alias=?1 WHERE user_no=?2", *alias, row.user_no)) ++done.aliases;
  }
  if (!tx->commit()) return;
  counts.cards += done.cards;
  counts.pins += done.pins;
  counts.aliases += done.aliases;
  counts.duplicates += done.duplicates;
}

}  // namespace

Reply handle_params_users_import(web::RouteCall& call) {
  const web::FormFields f = body_fields(call);
  auto d = find_listed_device(route_controllers(call), web::form_text(f, "device"));
  if (!d) return msg(false, "請選擇使用中的卡機");
  ImportChoice choice;
  const std::string fields = web::form_text(f, "fields");
  for (std::string_view word : core::split(fields, ',')) {
    choice.card = choice.card || word == "card";
    choice.pin = choice.pin || word == "pin";
    choice.alias = choice.alias || word == "alias";
  }
  choice.overwrite = web::form_text(f, "overwrite") == "1";
  if (!choice.card && !choice.pin && !choice.alias) return msg(false, "請選擇要存回的欄位（卡號／密碼／別名）");
  const bool h_series = controller::is_h_series_device(call.db_path, d->address, d->node);
  if (choice.alias && h_series) return msg(false, "H 系列沒有別名");

  std::vector<ImportRow> rows;
  auto read = [&]() -> Result<void> {
    auto stmt = TRY(call.db.prepare(
        "SELECT user_no,COALESCE(card_tag,0),COALESCE(pin,-1),COALESCE(alias,'') FROM users ORDER BY user_no "
        "LIMIT 500"));
    while (TRY(stmt.step())) {
      const std::int64_t user_no = stmt.int64(0), card = stmt.int64(1);
      if (user_no < 0 || user_no > 0xFFFFFFFF || card < 0 || card > 0xFFFFFFFF)
        return fail("人員資料的編號或卡號超出範圍");
      rows.push_back({user_no, static_cast<std::uint32_t>(card), stmt.int64(2), stmt.text(3)});
    }
    return {};
  }();
  if (!read) return msg(false, read.error().message);

  ImportCounts counts;
  for (const ImportRow& row : rows) {
    if (row.user_no > 0xFFFF) continue;  // no controller position holds it
    const auto pos = static_cast<std::uint16_t>(row.user_no);
    auto u = read_position(*d, h_series, pos);
    if (!u) continue;
    // The alias is read before the transaction, so no controller exchange runs while the database is held.
    std::optional<std::string> alias;
    if (choice.alias && (choice.overwrite || row.alias.empty())) {
      if (auto text = controller::read_alias_text(d->address, d->node, pos)) alias = *text;
    }
    import_person(call.db, row, *u, alias, choice, counts);
  }
  std::string text = fmt::format("已存回程式：卡號 {} · 密碼 {} · 別名 {}", counts.cards, counts.pins, counts.aliases);
  if (counts.duplicates > 0) text += fmt::format(" · 跳過重複卡號 {}", counts.duplicates);
  return msg(true, text + "（只改程式，未變更卡機或通行）");
}

}  // namespace vorn::devices
