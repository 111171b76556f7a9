/*
 * Answers requests that join door groups, people and lift floors to one controller. The handlers
 * check the form, read the database and answer HTTP 200 with JSON, so the ok member alone tells
 * success from refusal. The two person routes hand a user list to create_person_apply_job, while
 * the lift write inserts its own job, item and run-device rows in one transaction. The lift read
 * is different: it reads the controller's EEPROM during the request and compares the result with
 * the computed floors.
 */
#include "sync/access_apply_routes.h"

#include <algorithm>
#include <map>
#include <vector>

#include "access/access_store.h"
#include "access/group_routes.h"
#include "access/lift_routes.h"
#include "access/lift_table.h"
#include "controller/address.h"
#include "controller/device_addresses.h"
#include "controller/eeprom.h"
#include "core/parse.h"
#include "core/text.h"
#include "sync/creators.h"
#include "sync/jobs.h"
#include "web/form.h"
#include "web/handler_helpers.h"
#include "web/reply.h"
#include "web/session.h"

namespace vorn::sync {

namespace {

using Reply = Result<std::optional<web::HttpReply>>;

std::optional<web::HttpReply> json_text(std::string body) {
  return web::HttpReply{"200 OK", "application/json", std::move(body)};
}
std::optional<web::HttpReply> answer(bool ok, std::string_view msg) { return web::json_msg_reply("200 OK", ok, msg); }
std::optional<web::HttpReply> refusal(std::string_view msg) { return web::json_msg_reply("200 OK", false, msg); }

// id, from and to of the read and write routes, all present and valid.
struct RangeFields {
  std::int64_t id;
  std::uint32_t from;
  std::uint32_t to;
};
// All three fields or nothing: one that is missing or unreadable gives nullopt, and each caller
// answers with its own text. Whether from and to form an allowed range is left to the range
// functions called afterwards.
std::optional<RangeFields> range_fields(const web::FormFields& f) {
  auto id = access::car_id_field(f);
  auto from = web::form_u32(f, "from");
  auto to = web::form_u32(f, "to");
  if (!id || !from || !to) return std::nullopt;
  return RangeFields{*id, *from, *to};
}

// The controller of the key among the active ones: the request's list, else read here.
Result<std::optional<controller::DeviceAddressNode>> find_controller(const web::RouteCall& call, std::string_view key) {
  // Declared outside the if because list may point to it for the whole loop.
  std::vector<controller::DeviceAddressNode> loaded;
  const std::vector<controller::DeviceAddressNode>* list = call.controllers;
  if (!list) {
    loaded = TRY(controller::list_device_addresses(call.db));
    list = &loaded;
  }
  for (const controller::DeviceAddressNode& d : *list)
    if (controller::format_device_key(d.address, d.node) == key) return std::optional<controller::DeviceAddressNode>(d);
  // An empty optional is a successful search without a match; a failed read is an error. The
  // caller answers the two differently.
  return std::optional<controller::DeviceAddressNode>();
}

}  // namespace

// Writes the door row first and, with apply "1", then queues the group's members. No transaction
// spans the two, so once the row is written a failure to read the members or to queue them still
// begins its message with the text that the controller was added. A stored mask of 5 stays 5,
// while 0 or no row becomes 65535, all sixteen bits set.
Reply handle_access_group_add_device(web::RouteCall& call) {
  const web::FormFields f = web::parse_form_fields(call.request.body_text);
  const std::optional<std::int64_t> group = web::form_exact_i64(f, "group_id");
  const std::string device = web::form_text(f, "device");
  if (!group || device.empty()) return answer(false, "門組或卡機無效");
  // One query checks both rows, so an unknown group, an unknown controller and a retired one all
  // get the same answer.
  auto both = call.db.query_int(
      "SELECT EXISTS(SELECT 1 FROM access_groups WHERE id=?1) AND "
      "EXISTS(SELECT 1 FROM configured_devices WHERE device_key=?2 AND retired_at IS NULL)",
      *group, device);
  if (!both) return answer(false, both.error().message);
  if (both->value_or(0) == 0) return answer(false, "門組或卡機已不存在，請重新整理");
  if (auto builtin = access::builtin_all_group_id(call.db); builtin && *builtin == *group)
    return answer(false, access::kBuiltinGroupText);
  // A door row with a mask of its own keeps it; only a closed row (0) or a missing one opens every door.
  if (auto opened = call.db.run(
          "INSERT INTO access_group_devices(group_id,device_key,door_bits) VALUES(?1,?2,65535) "
          "ON CONFLICT(group_id,device_key) DO UPDATE SET door_bits=65535 WHERE door_bits=0",
          *group, device);
      !opened)
    return answer(false, opened.error().message);
  auto name = call.db.query_text("SELECT name FROM access_groups WHERE id=?1", *group);
  if (!name) return answer(false, name.error().message);
  const std::string text =
      "已把「" + controller::door_display_name(call.db, device) + "」加入門組「" + name->value_or("") + "」";
  web::audit_call(call, "group_add_device", device, text);
  // Any value but "1" ends the request here, with the door row written and nothing queued.
  if (web::form_text(f, "apply") != "1") return answer(true, text + "。還沒寫到卡機，請按「同步卡機」。");

  std::vector<std::uint32_t> members;
  // The lambda gives TRY a place to return to: a failed read comes back as a value, and the
  // handler can still answer with JSON. The join leaves out access rows whose person no longer
  // exists.
  auto read = [&]() -> Result<void> {
    auto s = TRY(call.db.prepare(
        "SELECT a.user_no FROM user_access a JOIN users u ON u.user_no=a.user_no WHERE a.group_id=?1 ORDER BY a.user_no"));
    TRY(s.bind_all(*group));
    while (TRY(s.step())) members.push_back(static_cast<std::uint32_t>(s.int64(0)));
    return {};
  }();
  if (!read) return answer(false, text + "，但讀取門組成員失敗：" + read.error().message);
  // A group without members is a success, and no job is created for it.
  if (members.empty()) return answer(true, text + "。這個門組目前沒有成員，不需要套用。");
  const std::string count = std::to_string(members.size());
  auto job = create_person_apply_job(call.db, web::call_actor(call), device, members,
                                           "加入門組並套用：" + count + " 位");
  if (!job) return answer(false, text + "，但沒有排入套用：" + job.error().message);
  const std::string msg = job->offline > 0 ? text + "。卡機離線，恢復連線後請再按「同步卡機」。"
                                           : text + "，正在套用 " + count + " 位人員到這台卡機。";
  return json_text(web::apply_job_reply(job->job, static_cast<std::int64_t>(job->queued),
                                        static_cast<std::int64_t>(job->offline),
                                        static_cast<std::int64_t>(job->unchanged), msg));
}

// With all "1" the sent users are ignored and everybody with an access row is taken; otherwise the
// sent list is used. Both lists then meet the same check, which refuses none or more than
// kMaxDevicePeople before a job is made.
Reply handle_apply_device(web::RouteCall& call) {
  const web::FormFields f = web::parse_form_fields(call.request.body_text);
  const bool all = web::form_text(f, "all") == "1";
  std::vector<std::uint32_t> users;
  if (all) {
    auto read = [&]() -> Result<void> {
      auto s = TRY(call.db.prepare(
          "SELECT a.user_no FROM user_access a JOIN users u ON u.user_no=a.user_no ORDER BY a.user_no"));
      while (TRY(s.step())) users.push_back(static_cast<std::uint32_t>(s.int64(0)));
      return {};
    }();
    if (!read) return answer(false, read.error().message);
  } else {
    // Pieces that are no position are skipped; order and repeats stay as sent.
    const std::string listed = web::form_text(f, "users");
    // The pieces are views into listed, which is why it is a named string that outlives the loop.
    // For example "12, x,7,12" gives 12, 7, 12, and the size check below counts the repeat as
    // well.
    for (std::string_view piece : core::split(listed, ','))
      if (auto u = core::parse_int<std::uint32_t>(core::trim(piece))) users.push_back(*u);
  }
  const std::string device = web::form_text(f, "device");
  if (device.empty() || users.empty() || users.size() > kMaxDevicePeople) return answer(false, "卡機或人員無效");
  const std::string count = std::to_string(users.size());
  // all is tested before the count, so a full recheck that finds one person still reads as a
  // recheck. The same label goes to the job and to the audit row.
  const std::string label = all                ? "重新核對一台卡機：" + count + " 位"
                            : users.size() == 1 ? "套用到一台卡機：#" + std::to_string(users.front())
                                                : "套用到一台卡機：" + count + " 位";
  auto job = create_person_apply_job(call.db, web::call_actor(call), device, users, label);
  if (!job) return answer(false, job.error().message);
  web::audit_call(call, "apply_device", device, label);
  // Offline is tested before queued; the last text remains for a job that counted neither.
  const std::string_view msg = job->offline > 0  ? "卡機離線，恢復連線後請再按「同步卡機」。"
                               : job->queued > 0 ? "正在套用到這台卡機。"
                                                 : "已在套用中，沒有重複排入。";
  return json_text(web::apply_job_reply(job->job, static_cast<std::int64_t>(job->queued),
                                        static_cast<std::int64_t>(job->offline),
                                        static_cast<std::int64_t>(job->unchanged), msg));
}

// Compares the floors stored in the controller with the computed ones and lists only the people
// who differ. The range, the car's controller, its connection and its place among the active
// controllers are checked before the first EEPROM read. If a later block fails, the whole request
// is refused and the rows gathered so far are not sent.
Reply handle_lifts_read(web::RouteCall& call) {
  const web::FormFields f = web::parse_form_fields(call.request.body_text);
  auto fields = range_fields(f);
  if (!fields) return refusal("請填讀回範圍");
  // A missing remember counts as yes here, and only "0" takes the range without remembering it.
  // The write route works the other way round and remembers only on "1".
  auto remember = f.find("remember");
  auto range = remember == f.end() || remember->second != "0"
                   ? access::remember_lift_range(call.db, fields->from, fields->to)
                   : core::lift_slot_range(fields->from, fields->to);
  if (!range) return refusal(range.error().message);
  auto key = access::lift_car_device(call.db, fields->id);
  if (!key) return refusal(key.error().message);
  // Three results are possible: an error, a text when the controller is to be skipped as offline,
  // or no text when reading may go on.
  auto offline = offline_skip_message(call.db, *key);
  if (!offline) return refusal(offline.error().message);
  if (*offline) return refusal("電梯卡機離線或目前無法連線，未讀回");
  auto device = find_controller(call, *key);
  if (!device) return refusal(device.error().message);
  if (!*device) return refusal("電梯卡機已停用或不在設定內");
  auto expected = access::compute_lift_floor_bits(call.db, *key);
  if (!expected) return refusal(expected.error().message);
  // This map is also the filter for the result: a position without a users row is not listed,
  // whatever the controller holds there. A person whose name is null stays in, with an empty name.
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
  // Whole blocks are read, so the first may start before the range and the last may end after it.
  // With blocks of eight and a first block at 9, the range 12 to 18 reads the blocks at 9 and 17,
  // and the test below passes over 9 to 11 and 19 to 24.
  for (std::uint32_t b = access::lift_block_start(range->first); b <= range->last; b += access::kLiftBlockPositions) {
    const auto start = static_cast<std::uint16_t>(b);
    auto bytes = controller::read_eeprom((*device)->address, (*device)->node, access::lift_block_address(start),
                                         access::kLiftBlockBytes);
    if (!bytes) return refusal("讀取第 " + std::to_string(b) + "～" + std::to_string(b + 7) + " 位樓層失敗");
    const std::vector<std::uint32_t> masks = controller::decode_lift_bitmaps(*bytes);
    for (std::uint32_t i = 0; i < masks.size(); ++i) {
      const std::uint32_t u = b + i;
      auto name = names.find(u);
      if (u < range->first || u > range->last || name == names.end()) continue;
      // A person missing from the computed table is expected to have no floors. A controller mask
      // of 0 then agrees, while a mask of 3 is listed with pc 0 and device 3.
      auto pc_it = expected->find(u);
      const std::uint32_t pc = pc_it == expected->end() ? 0 : pc_it->second;
      if (masks[i] == pc) continue;
      if (!rows.empty()) rows += ',';
      rows += "{\"user_no\":" + std::to_string(u) + ",\"name\":\"" + web::json_escape(name->second) +
              "\",\"pc\":" + std::to_string(pc) + ",\"device\":" + std::to_string(masks[i]) + "}";
    }
    ++blocks;
  }
  // read is the number of blocks fetched, not of people compared.
  return json_text("{\"ok\":true,\"rows\":[" + rows + "],\"read\":" + std::to_string(blocks) + "}");
}

// Queues one lift item for a range or a list of positions. A users list takes the place of from
// and to, yet id, from and to must still be readable. The range and the car's controller are
// settled before the transaction starts, so a refusal up to that point creates no job.
Reply handle_lifts_write(web::RouteCall& call) {
  const web::FormFields f = web::parse_form_fields(call.request.body_text);
  auto fields = range_fields(f);
  if (!fields) return refusal("請填寫入範圍");

  std::vector<std::uint32_t> listed;
  const std::string users = std::string(core::trim(web::form_text(f, "users")));
  // Starts with a placeholder value so that it can be declared before the branches; each of the
  // three assigns it.
  Result<core::SlotRange> range = core::SlotRange{};
  if (!users.empty()) {
    const std::vector<std::string_view> pieces = core::split(users, ',');
    if (pieces.size() > kLiftWriteMaxUsers) return refusal("用戶清單無效");
    // Unlike the person route, one unreadable piece refuses the whole list. The limit above counts
    // pieces as sent, before repeats are removed.
    for (std::string_view piece : pieces) {
      auto u = core::parse_int<std::uint32_t>(core::trim(piece));
      if (!u) return refusal("用戶清單無效");
      listed.push_back(*u);
    }
    // unique only removes neighbours, so the sort must come first; it also makes front and back
    // the lowest and highest. "9,3,9" becomes 3 and 9 with the range 3 to 9.
    std::sort(listed.begin(), listed.end());
    listed.erase(std::unique(listed.begin(), listed.end()), listed.end());
    range = core::lift_slot_range(listed.front(), listed.back());
  } else if (web::form_text(f, "remember") == "1") {
    range = access::remember_lift_range(call.db, fields->from, fields->to);
  } else {
    range = core::lift_slot_range(fields->from, fields->to);
  }
  if (!range) return refusal(range.error().message);
  auto key = access::lift_car_device(call.db, fields->id);
  if (!key) return refusal(key.error().message);

  std::string who;
  // Stays without a value for a plain range. For a list it holds the exact positions, such as
  // "3,9", because the item's bounds alone would also cover 4 to 8.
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
    for (std::uint32_t u : listed) {
      if (!lift_users->empty()) *lift_users += ',';
      *lift_users += std::to_string(u);
    }
  }

  enum class Outcome { offline, busy, queued };
  // The immediate transaction takes SQLite's write lock before the pending checks, so no other
  // connection can add an item between the check and the insert. The job and its run-device row
  // are committed together.
  auto queue = [&]() -> Result<std::pair<std::int64_t, Outcome>> {
    auto tx = TRY(core::Transaction::begin(call.db, core::Transaction::Kind::immediate));
    TRY(call.db.run("INSERT INTO apply_jobs(label,actor_id) VALUES(?1,?2)", "電梯寫入：" + who, web::call_actor(call)));
    // Read at once, because the inserts below change the last rowid.
    const std::int64_t job = call.db.last_insert_rowid();
    Outcome outcome = Outcome::queued;
    if (auto offline = TRY(offline_skip_message(call.db, *key))) {
      // Offline and busy keep the job too, with a run-device row that holds the reason but without
      // an item.
      outcome = Outcome::offline;
      TRY(call.db.run(
          "INSERT INTO apply_run_devices(job_id,device_key,status,pending,msg) VALUES(?1,?2,'offline',0,?3)", job, *key,
          *offline));
    } else if (TRY(lift_item_pending(call.db, *key, "lift", 0)) ||
               TRY(lift_item_pending(call.db, *key, "lift", range->first))) {
      // Busy means a pending lift item under user number 0 or under this range's first position,
      // the number this route itself stores as user_no.
      outcome = Outcome::busy;
      TRY(call.db.run(
          "INSERT INTO apply_run_devices(job_id,device_key,status,pending,msg) VALUES(?1,?2,'nothing',0,?3)", job, *key,
          "電梯樓層已有進行中的寫入，未重複排入"));
    } else {
      // The item spans user_no to lift_to, so the range 3 to 9 is stored as 3 and 9.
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

  // Exactly one of the three counts is 1, according to the outcome.
  const SyncRunSummary summary{job, outcome == Outcome::queued ? 1u : 0u, outcome == Outcome::offline ? 1u : 0u,
                                     outcome == Outcome::busy ? 1u : 0u};
  web::audit_call(call, "lift_write", access::car_target(fields->id) + " " + who, format_sync_summary(summary));
  const char* msg = outcome == Outcome::offline ? "電梯卡機離線，未寫入；連線後再寫入"
                    : outcome == Outcome::busy  ? "電梯樓層已有進行中的寫入，請稍候"
                                                : nullptr;
  // ok is true for offline and busy as well, since the job was recorded; the page tells them from
  // a real write by queued 0 and the msg.
  return json_text("{\"ok\":true,\"job\":" + std::to_string(job) +
                   ",\"queued\":" + (outcome == Outcome::queued ? "1" : "0") + ",\"msg\":\"" +
                   web::json_escape(msg ? std::string(msg) : "寫入中：" + who + "…") + "\"}");
}

}  // namespace vorn::sync
