#include "access/lift_routes.h"

#include <algorithm>
#include <vector>

#include "access/lift_editor.h"
#include "access/lift_export.h"
#include "access/lift_table.h"
#include "controller/address.h"
#include "controller/eeprom.h"
#include "core/base64.h"
#include "core/parse.h"
#include "core/text.h"
#include "sync/jobs.h"
#include "web/form.h"
#include "web/session.h"

namespace vorn::access {

namespace {

using Reply = Result<std::optional<web::HttpReply>>;

std::optional<web::HttpReply> json_text(std::string body) {
  return web::HttpReply{"200 OK", "application/json", std::move(body)};
}
std::optional<web::HttpReply> refusal(std::string_view msg) { return web::json_msg_reply("200 OK", false, msg); }


// A car id: a signed 64-bit decimal number with an optional sign, nothing else.
std::optional<std::int64_t> car_id_field(const web::FormFields& f) {
  auto it = f.find("id");
  if (it == f.end()) return std::nullopt;
  auto id = core::parse_int<std::int64_t>(it->second);
  if (!id) return std::nullopt;
  return *id;
}

std::string car_target(std::int64_t id) { return "電梯 #" + std::to_string(id); }

// id, from and to of the read and write routes, all present and valid.
struct RangeFields {
  std::int64_t id;
  std::uint32_t from;
  std::uint32_t to;
};
std::optional<RangeFields> range_fields(const web::FormFields& f) {
  auto id = car_id_field(f);
  auto from = web::form_u32(f, "from");
  auto to = web::form_u32(f, "to");
  if (!id || !from || !to) return std::nullopt;
  return RangeFields{*id, *from, *to};
}

// The controller of the key among the active ones: the request's list, else read here.
Result<std::optional<controller::DeviceAddressNode>> find_controller(const web::RouteCall& call, std::string_view key) {
  std::vector<controller::DeviceAddressNode> loaded;
  const std::vector<controller::DeviceAddressNode>* list = call.controllers;
  if (!list) {
    loaded = TRY(controller::list_device_addresses(call.db));
    list = &loaded;
  }
  for (const controller::DeviceAddressNode& d : *list)
    if (controller::format_device_key(d.address, d.node) == key) return std::optional<controller::DeviceAddressNode>(d);
  return std::optional<controller::DeviceAddressNode>();
}

}  // namespace

Reply handle_lifts_route(web::RouteCall& call) {
  auto page = handle_lifts(call.db);
  if (!page) return refusal(page.error().message);
  return json_text(std::move(*page));
}

Reply handle_lifts_save_route(web::RouteCall& call) {
  const web::FormFields f = web::parse_form_fields(call.request.body_text);
  const nlohmann::json data = nlohmann::json::parse(web::form_text(f, "data"), nullptr, false);
  if (data.is_discarded()) return refusal("資料格式錯誤");
  auto id = handle_lifts_save(call.db, data);
  if (!id) return refusal(id.error().message);
  web::audit_call(call, "lift_save", car_target(*id), "ok");
  return json_text("{\"id\":" + std::to_string(*id) +
                   R"(,"msg":"已儲存電梯設定；人員樓層要「同步卡機」才寫入","ok":true})");
}

Reply handle_lifts_delete_route(web::RouteCall& call) {
  const web::FormFields f = web::parse_form_fields(call.request.body_text);
  auto id = car_id_field(f);
  if (!id) return refusal("電梯編號無效");
  if (auto done = handle_lifts_delete(call.db, *id); !done) return refusal(done.error().message);
  web::audit_call(call, "lift_delete", car_target(*id), "ok");
  return web::json_msg_reply("200 OK", true, "已刪除電梯設定；卡機上的樓層資料不會自動清除");
}

Reply handle_lifts_export_route(web::RouteCall& call) {
  const web::FormFields f = web::parse_form_fields(call.request.query);
  auto id = car_id_field(f);
  if (!id) return refusal("電梯編號無效");
  auto file = handle_lifts_export(call.db, *id);
  if (!file) return refusal(file.error().message);
  web::audit_call(call, "lift_export", car_target(*id), file->name);
  return json_text("{\"b64\":\"" + core::base64_encode(file->bytes) + R"(","mime":"text/plain","name":")" +
                   web::json_escape(file->name) + "\",\"ok\":true}");
}

Reply handle_lifts_read(web::RouteCall& call) {
  const web::FormFields f = web::parse_form_fields(call.request.body_text);
  auto fields = range_fields(f);
  if (!fields) return refusal("請填讀回範圍");
  auto remember = f.find("remember");
  auto range = remember == f.end() || remember->second != "0" ? remember_lift_range(call.db, fields->from, fields->to)
                                                              : core::lift_slot_range(fields->from, fields->to);
  if (!range) return refusal(range.error().message);
  auto key = lift_car_device(call.db, fields->id);
  if (!key) return refusal(key.error().message);
  auto offline = sync::offline_skip_message(call.db, *key);
  if (!offline) return refusal(offline.error().message);
  if (*offline) return refusal("電梯卡機離線或目前無法連線，未讀回");
  auto device = find_controller(call, *key);
  if (!device) return refusal(device.error().message);
  if (!*device) return refusal("電梯卡機已停用或不在設定內");
  auto expected = compute_lift_floor_bits(call.db, *key);
  if (!expected) return refusal(expected.error().message);
  std::map<std::uint32_t, std::string> names;
  {
    auto stmt = call.db.prepare("SELECT user_no,COALESCE(name,'') FROM users WHERE user_no BETWEEN ?1 AND ?2");
    if (!stmt) return refusal(stmt.error().message);
    if (auto bound = stmt->bind_all(range->first, range->last); !bound) return refusal(bound.error().message);
    for (;;) {
      auto row = stmt->step();
      if (!row) return refusal(row.error().message);
      if (!*row) break;
      names.emplace(static_cast<std::uint32_t>(stmt->int64(0)), stmt->text(1));
    }
  }

  std::string rows;
  unsigned blocks = 0;
  for (std::uint32_t b = lift_block_start(range->first); b <= range->last; b += kLiftBlockPositions) {
    const auto start = static_cast<std::uint16_t>(b);
    auto bytes =
        controller::read_eeprom((*device)->address, (*device)->node, lift_block_address(start), kLiftBlockBytes);
    if (!bytes) return refusal("讀取第 " + std::to_string(b) + "～" + std::to_string(b + 7) + " 位樓層失敗");
    const std::vector<std::uint32_t> masks = controller::decode_lift_bitmaps(*bytes);
    for (std::uint32_t i = 0; i < masks.size(); ++i) {
      const std::uint32_t u = b + i;
      auto name = names.find(u);
      if (u < range->first || u > range->last || name == names.end()) continue;
      auto pc_it = expected->find(u);
      const std::uint32_t pc = pc_it == expected->end() ? 0 : pc_it->second;
      if (masks[i] == pc) continue;
      if (!rows.empty()) rows += ',';
      rows += "{\"user_no\":" + std::to_string(u) + ",\"name\":\"" + web::json_escape(name->second) +
              "\",\"pc\":" + std::to_string(pc) + ",\"device\":" + std::to_string(masks[i]) + "}";
    }
    ++blocks;
  }
  return json_text("{\"ok\":true,\"rows\":[" + rows + "],\"read\":" + std::to_string(blocks) + "}");
}

Reply handle_lifts_write(web::RouteCall& call) {
  const web::FormFields f = web::parse_form_fields(call.request.body_text);
  auto fields = range_fields(f);
  if (!fields) return refusal("請填寫入範圍");

  std::vector<std::uint32_t> listed;
  const std::string users = std::string(core::trim(web::form_text(f, "users")));
  Result<core::SlotRange> range = core::SlotRange{};
  if (!users.empty()) {
    const std::vector<std::string_view> pieces = core::split(users, ',');
    if (pieces.size() > kLiftWriteMaxUsers) return refusal("用戶清單無效");
    for (std::string_view piece : pieces) {
      auto u = core::parse_int<std::uint32_t>(core::trim(piece));
      if (!u) return refusal("用戶清單無效");
      listed.push_back(*u);
    }
    std::sort(listed.begin(), listed.end());
    listed.erase(std::unique(listed.begin(), listed.end()), listed.end());
    range = core::lift_slot_range(listed.front(), listed.back());
  } else if (web::form_text(f, "remember") == "1") {
    range = remember_lift_range(call.db, fields->from, fields->to);
  } else {
    range = core::lift_slot_range(fields->from, fields->to);
  }
  if (!range) return refusal(range.error().message);
  auto key = lift_car_device(call.db, fields->id);
  if (!key) return refusal(key.error().message);

  std::string who;
  std::optional<std::string> lift_users;
  if (listed.size() == 1) {
    who = "用戶 " + std::to_string(listed.front());
  } else if (!listed.empty()) {
    who = std::to_string(listed.size()) + " 位用戶";
  } else {
    who = "用戶 " + std::to_string(range->first) + "～" + std::to_string(range->last);
  }
  if (!listed.empty()) {
    lift_users.emplace();
    for (std::uint32_t u : listed) *lift_users += (lift_users->empty() ? "" : ",") + std::to_string(u);
  }

  enum class Outcome { offline, busy, queued };
  auto queue = [&]() -> Result<std::pair<std::int64_t, Outcome>> {
    auto tx = TRY(core::Transaction::begin(call.db, core::Transaction::Kind::immediate));
    TRY(call.db.run("INSERT INTO apply_jobs(label,actor_id) VALUES(?1,?2)", "電梯寫入：" + who, web::call_actor(call)));
    const std::int64_t job = call.db.last_insert_rowid();
    Outcome outcome = Outcome::queued;
    if (auto offline = TRY(sync::offline_skip_message(call.db, *key))) {
      outcome = Outcome::offline;
      TRY(call.db.run(
          "INSERT INTO apply_run_devices(job_id,device_key,status,pending,msg) VALUES(?1,?2,'offline',0,?3)", job, *key,
          *offline));
    } else if (TRY(sync::lift_item_pending(call.db, *key, "lift", 0)) ||
               TRY(sync::lift_item_pending(call.db, *key, "lift", range->first))) {
      outcome = Outcome::busy;
      TRY(call.db.run(
          "INSERT INTO apply_run_devices(job_id,device_key,status,pending,msg) VALUES(?1,?2,'nothing',0,?3)", job, *key,
          "電梯樓層已有進行中的寫入，未重複排入"));
    } else {
      TRY(call.db.run(
          "INSERT INTO apply_items(job_id,user_no,device_key,fingerprint,state,msg,kind,lift_to,lift_users) "
          "VALUES(?1,?2,?3,'range','queued','','lift',?4,?5)",
          job, range->first, *key, range->last, lift_users));
      TRY(call.db.run("INSERT INTO apply_run_devices(job_id,device_key,status,pending,msg) VALUES(?1,?2,'queued',0,'')",
                      job, *key));
    }
    TRY(tx.commit());
    return std::make_pair(job, outcome);
  };
  auto done = queue();
  if (!done) return refusal(done.error().message);
  const auto [job, outcome] = *done;

  const sync::SyncRunSummary summary{job, outcome == Outcome::queued ? 1u : 0u, outcome == Outcome::offline ? 1u : 0u,
                                     outcome == Outcome::busy ? 1u : 0u};
  web::audit_call(call, "lift_write", car_target(fields->id) + " " + who, sync::format_sync_summary(summary));
  const char* msg = outcome == Outcome::offline ? "電梯卡機離線，未寫入；連線後再寫入"
                    : outcome == Outcome::busy  ? "電梯樓層已有進行中的寫入，請稍候"
                                                : nullptr;
  return json_text("{\"ok\":true,\"job\":" + std::to_string(job) +
                   ",\"queued\":" + (outcome == Outcome::queued ? "1" : "0") + ",\"msg\":\"" +
                   web::json_escape(msg ? std::string(msg) : "寫入中：" + who + "…") + "\"}");
}

}  // namespace vorn::access
