#include "people/enrolment.h"

#include <set>
#include <vector>

#include <fmt/format.h>

#include "controller/identity.h"
#include "core/audit.h"
#include "core/text.h"
#include "sync/jobs.h"
#include "sync/plan.h"
#include "sync/siphash.h"
#include "web/handler_helpers.h"

namespace vorn::people {

namespace {

struct Entry {
  std::uint32_t user_no = 0;
  std::int64_t person_id = 0;
  std::uint32_t expected = 0;
  std::uint32_t card = 0;
};

struct Affected {
  std::string key;
  std::string display;
};

std::string at_position(std::uint32_t user_no, std::string_view rest) {
  return "位置 " + std::to_string(user_no) + std::string(rest);
}

template <typename Int>
std::optional<Int> integer_member(const nlohmann::json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_number_integer()) return std::nullopt;
  if (it->is_number_unsigned()) {
    const auto v = it->get<std::uint64_t>();
    if (v > static_cast<std::uint64_t>(std::numeric_limits<Int>::max())) return std::nullopt;
    return static_cast<Int>(v);
  }
  const auto v = it->get<std::int64_t>();
  if (v < static_cast<std::int64_t>(std::numeric_limits<Int>::min())) return std::nullopt;
  if (v > 0 && static_cast<std::uint64_t>(v) > static_cast<std::uint64_t>(std::numeric_limits<Int>::max()))
    return std::nullopt;
  return static_cast<Int>(v);
}

Result<std::vector<Entry>> parse_entries(std::string_view text) {
  const auto invalid = [] { return fail("本次人員清單無效"); };
  auto doc = nlohmann::json::parse(text, nullptr, false);
  if (doc.is_discarded() || !doc.is_array()) return invalid();
  std::vector<Entry> entries;
  entries.reserve(doc.size());
  for (const auto& item : doc) {
    if (!item.is_object()) return invalid();
    auto user_no = integer_member<std::uint32_t>(item, "user_no");
    auto person_id = integer_member<std::int64_t>(item, "person_id");
    auto expected = integer_member<std::uint32_t>(item, "expected");
    auto card = integer_member<std::uint32_t>(item, "card");
    if (!user_no || !person_id || !expected || !card) return invalid();
    entries.push_back(Entry{*user_no, *person_id, *expected, *card});
  }
  const auto refused = [] { return fail("請核對本次用戶位置清單"); };
  if (entries.empty() || entries.size() > kMaxCardBatch) return refused();
  std::set<std::uint32_t> positions, cards;
  for (const Entry& e : entries) {
    if (e.user_no < 1 || e.user_no > 65535 || e.person_id < 1 || e.card == 0xFFFFFFFFu) return refused();
    if (!positions.insert(e.user_no).second) return refused();
    if (e.card != 0 && !cards.insert(e.card).second) return refused();
  }
  return entries;
}

// The controllers in use that may hold the identity: written there at some time, or a slot clear still owed.
Result<std::vector<Affected>> affected_controllers(core::Db& db, const Entry& e) {
  auto stmt = TRY(db.prepare(
      "SELECT c.device_key,CASE WHEN COALESCE(c.door_name,'')<>'' THEN c.door_name ELSE c.name END "
      "FROM configured_devices c WHERE c.retired_at IS NULL AND ("
      "EXISTS(SELECT 1 FROM device_upload_attempts a WHERE a.device_key=c.device_key AND a.person_id=?1 "
      "AND a.user_no=?2) OR EXISTS(SELECT 1 FROM pending_clear p WHERE p.device_key=c.device_key AND "
      "p.person_id=?1 AND p.state<>'verified')) ORDER BY c.device_key"));
  TRY(stmt.bind_all(e.person_id, e.user_no));
  std::vector<Affected> out;
  while (TRY(stmt.step())) out.push_back(Affected{stmt.text(0), stmt.text(1)});
  return out;
}

Result<bool> has_unfinished_work(core::Db& db, std::uint32_t user_no) {
  return TRY(db.query_int("SELECT EXISTS(SELECT 1 FROM apply_items WHERE user_no=?1 AND state IN "
                          "('queued','running','review','paused')) OR EXISTS(SELECT 1 FROM fingerprint_job_items "
                          "WHERE user_no=?1 AND state IN ('queued','running','reconcile_queued','paused','review'))",
                          user_no))
             .value_or(0) != 0;
}

// The upsert of one (job, controller) run row: a second entry for the same controller only counts up.
Result<void> count_run_device(core::Db& db, std::int64_t job, std::string_view key, bool offline) {
  TRY(db.run("INSERT INTO apply_run_devices(job_id,device_key,status,pending,msg) VALUES(?1,?2,?3,1,?4) "
             "ON CONFLICT(job_id,device_key) DO UPDATE SET pending=pending+1",
             job, key, offline ? "offline" : "queued", offline ? "離線待處理" : ""));
  return {};
}

std::uint32_t card_of(std::string_view text) { return web::parse_card_text(core::trim(text)); }

}  // namespace

Result<nlohmann::json> handle_enroll_person(core::Db& db, std::uint32_t user_no) {
  auto stmt = TRY(db.prepare(
      "SELECT u.user_no,p.id,COALESCE(u.card_tag,0),COALESCE(u.name,''),COALESCE(u.alias,''),COALESCE(u.emp_id,''),"
      "(SELECT COUNT(*) FROM pending_clear WHERE person_id=p.id AND state!='verified') FROM users u "
      "JOIN person_identity p ON p.user_no=u.user_no AND p.retired_at IS NULL WHERE u.user_no=?1"));
  TRY(stmt.bind(1, user_no));
  if (!TRY(stmt.step())) return fail(std::string(kPersonNotFoundText));
  return nlohmann::json{{"user_no", stmt.int64(0)}, {"person_id", stmt.int64(1)},    {"card_tag", stmt.int64(2)},
                        {"name", stmt.text(3)},      {"alias", stmt.text(4)},        {"emp_id", stmt.text(5)},
                        {"pending_clear", stmt.int64(6)}};
}

std::string enrol_card_display(std::uint32_t card) { return card == 0 ? std::string() : web::format_card_text(card); }

Result<nlohmann::json> handle_enroll_name(core::Db& db, std::optional<std::int64_t> actor_id, std::uint32_t user_no,
                                          std::int64_t person_id, std::string_view expected, std::string_view name) {
  const std::string trimmed(core::trim_unicode_space(name));
  if (trimmed.empty() || core::utf8_char_count(trimmed) > 80) return fail("姓名請填 1～80 個字");
  auto tx = TRY(core::Transaction::begin(db, core::Transaction::Kind::immediate));
  const nlohmann::json person = TRY(handle_enroll_person(db, user_no));
  if (person["person_id"].get<std::int64_t>() != person_id || person["name"].get<std::string>() != expected)
    return fail("人員或姓名已被修改，請重新核對");
  TRY(db.run("UPDATE users SET name=?1,updated_at=datetime('now','localtime') WHERE user_no=?2", trimmed, user_no));
  TRY(core::write_audit(db, actor_id, "enroll_name", fmt::format("#{}", user_no), "ok"));
  TRY(tx.commit());
  return handle_enroll_person(db, user_no);
}

Result<CardChanged> set_person_card(core::Db& db, std::optional<std::int64_t> actor_id, const CardChange& change) {
  const std::string card_text(core::trim(change.card));
  const std::uint32_t expect = card_of(change.expect);
  const bool restore = card_text.empty() && expect != 0 && change.restore_blank;
  const std::uint32_t card = restore ? 0 : web::parse_card_text(card_text);
  if (!restore && card == 0) return fail("卡號無效");
  const std::string number = fmt::format("#{}", change.user_no);

  auto tx = TRY(core::Transaction::begin(db, core::Transaction::Kind::immediate));
  {
    auto stored = TRY(db.prepare("SELECT COALESCE(card_tag,0),COALESCE(card_display,'') FROM users WHERE user_no=?1"));
    TRY(stored.bind(1, change.user_no));
    if (!TRY(stored.step())) return fail(number + " 沒有人員");
    if (static_cast<std::int64_t>(expect) != stored.int64(0))
      return fail(number + " 的卡號已經變成 " + stored.text(1) + "，沒有修改；請重新整理");
  }
  if (change.person_id) {
    auto id = controller::find_person_id(db, change.user_no);
    if (!id || *id != change.person_id) return fail("這個位置的人員已變更，請重新開始接收");
  }
  {
    auto holder = TRY(db.prepare(
        "SELECT user_no,COALESCE(name,'') FROM users WHERE ?1<>0 AND card_tag=?1 AND user_no<>?2 LIMIT 1"));
    TRY(holder.bind_all(card, change.user_no));
    if (TRY(holder.step()))
      return fail("卡號 " + card_text + " 已屬於 #" + std::to_string(holder.int64(0)) + " " + holder.text(1) +
                  "，沒有填入");
  }
  // The statement repeats the tests, so nothing that slipped past them can be overwritten.
  const int changed = TRY(db.run(
      "UPDATE users SET card_tag=?1,card_display=?2,updated_at=datetime('now','localtime') WHERE user_no=?3 AND "
      "COALESCE(card_tag,0)=?4 AND NOT EXISTS(SELECT 1 FROM pending_clear WHERE user_no=?3 AND state<>'verified') "
      "AND (?1=0 OR NOT EXISTS(SELECT 1 FROM users o WHERE o.card_tag=?1 AND o.user_no<>?3))",
      card, card_text, change.user_no, expect));
  if (changed != 1) return fail("卡號或人員資料已變更，請停止接收後重新開始");
  TRY(core::write_audit(db, actor_id, "user_card_set", number, "ok"));
  nlohmann::json person = TRY(handle_enroll_person(db, change.user_no));
  TRY(tx.commit());
  return CardChanged{std::move(person), restore};
}

Result<nlohmann::json> apply_card_enrollment(core::Db& db, std::optional<std::int64_t> actor_id,
                                             std::string_view entries_text, const std::optional<std::string>& token) {
  const std::vector<Entry> entries = TRY(parse_entries(entries_text));
  auto tx = TRY(core::Transaction::begin(db, core::Transaction::Kind::immediate));
  sync::SipHash13 hash;
  nlohmann::json preview = nlohmann::json::array();
  for (const Entry& e : entries) {
    const nlohmann::json person = TRY(handle_enroll_person(db, e.user_no));
    if (person["person_id"].get<std::int64_t>() != e.person_id ||
        person["card_tag"].get<std::int64_t>() != static_cast<std::int64_t>(e.expected) || e.expected == e.card)
      return fail(at_position(e.user_no, " 的人員或卡號已變更，請核對後再操作"));
    if (TRY(has_unfinished_work(db, e.user_no)))
      return fail(at_position(e.user_no, " 有卡機工作尚未完成，請先到同步卡機核對"));
    if (person["pending_clear"].get<std::int64_t>() > 0)
      return fail(at_position(e.user_no, " 的卡機移除還沒完成，請先核對"));
    const std::vector<Affected> affected = TRY(affected_controllers(db, e));
    hash.u32(e.user_no);
    hash.u64(static_cast<std::uint64_t>(e.person_id));
    hash.u32(e.expected);
    hash.u32(e.card);
    hash.u64(affected.size());
    nlohmann::json devices = nlohmann::json::array();
    for (const Affected& a : affected) {
      hash.text(a.key);
      hash.text(a.display);
      devices.push_back(a.display);
    }
    preview.push_back({{"user_no", e.user_no}, {"name", person["name"]}, {"devices", std::move(devices)}});
  }
  const std::string computed = fmt::format("{:016x}", hash.finish());
  if (!token) return nlohmann::json{{"ok", true}, {"token", computed}, {"users", std::move(preview)}};
  if (*token != computed) return fail(std::string(kStaleCardBatchText));
  for (const Entry& e : entries) {
    if (e.card == 0) continue;
    if (TRY(db.query_int("SELECT user_no FROM users WHERE card_tag=?1 AND user_no<>?2 LIMIT 1", e.card, e.user_no)))
      return fail(at_position(e.user_no, " 的原卡號已登記給其他人員"));
  }

  TRY(db.run("INSERT INTO apply_jobs(label,actor_id) VALUES(?1,?2)", kCardBatchJobLabel, actor_id));
  const std::int64_t job = db.last_insert_rowid();
  const std::vector<controller::DeviceAddressNode> controllers = TRY(controller::list_device_addresses(db));
  sync::ControllerFacts facts;  // the controllers' rows do not change under this transaction
  std::int64_t queued = 0, offline = 0;
  for (const Entry& e : entries) {
    const std::vector<Affected> affected = TRY(affected_controllers(db, e));
    TRY(db.run("UPDATE users SET card_tag=?1,card_display=?2,updated_at=datetime('now','localtime') WHERE user_no=?3",
               e.card, enrol_card_display(e.card), e.user_no));
    std::optional<sync::PersonApplyPlan> plan;
    if (e.card != 0 && !affected.empty()) plan = TRY(sync::build_ctrl_user(db, controllers, e.user_no, &facts));
    for (const Affected& a : affected) {
      if (e.card == 0)
        TRY(db.run("INSERT INTO pending_clear(person_id,user_no,device_key,state) VALUES(?1,?2,?3,'pending') "
                   "ON CONFLICT(person_id,device_key) DO UPDATE SET state='pending'",
                   e.person_id, e.user_no, a.key));
      const bool is_offline = TRY(sync::offline_skip_message(db, a.key)).has_value();
      TRY(count_run_device(db, job, a.key, is_offline));
      if (is_offline) {
        ++offline;
        continue;
      }
      std::string fingerprint = "clear";
      if (plan) {
        const sync::PlanEntry* entry = sync::find_plan_entry(*plan, a.key);
        if (!entry) return fail("卡機已變更，請重新預覽");
        fingerprint = sync::compute_apply_fingerprint(*plan, *entry);
      }
      TRY(db.run("INSERT INTO apply_items(job_id,user_no,device_key,fingerprint,kind) VALUES(?1,?2,?3,?4,?5)", job,
                 e.user_no, a.key, fingerprint, plan ? "person" : "clear"));
      ++queued;
    }
    TRY(core::write_audit(db, actor_id, "enroll_card_restore", fmt::format("#{}", e.user_no), "confirmed"));
  }
  nlohmann::json users = nlohmann::json::array();
  for (const Entry& e : entries) users.push_back(TRY(handle_enroll_person(db, e.user_no)));
  TRY(tx.commit());
  return nlohmann::json{{"ok", true},        {"job", job},         {"users", std::move(users)},
                        {"queued", queued},  {"offline", offline}, {"msg", "卡號已更新，人員資料已保留"}};
}

}  // namespace vorn::people
