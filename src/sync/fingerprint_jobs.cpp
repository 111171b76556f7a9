#include "sync/fingerprint_jobs.h"

#include <fmt/format.h>

#include <charconv>
#include <unordered_map>
#include <unordered_set>

#include "controller/address.h"
#include "controller/option_block.h"
#include "controller/template_set.h"
#include "web/reply.h"

namespace vorn::sync {

namespace {

std::string position_text(std::int64_t user_no) { return "位置 #" + std::to_string(user_no); }

std::optional<std::uint32_t> parse_u32(std::string_view text) {
  std::uint32_t v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return v;
}

// The people's issue for a copy, in the order the checks apply; none when the person is ready.
struct VaultState {
  std::optional<std::uint32_t> card;
  bool has_row = false;
  std::int64_t vault_card = 0;
  std::int64_t length = 0;
};

Result<VaultState> vault_state(core::Db& db, std::int64_t user_no) {
  VaultState s;
  s.card = TRY(load_user_card_tag(db, user_no));
  auto stmt = TRY(db.prepare("SELECT card_tag,length(template_blob) FROM biometric_vault WHERE user_no=?1"));
  TRY(stmt.bind(1, user_no));
  if (TRY(stmt.step())) {
    s.has_row = true;
    s.vault_card = stmt.int64(0);
    s.length = stmt.int64(1);
  }
  return s;
}

std::optional<std::string_view> preflight_issue(const VaultState& s) {
  if (!s.card || !valid_card_tag(*s.card)) return "人員沒有有效卡號";
  if (!s.has_row) return "尚未保存來源範本";
  if (s.vault_card != static_cast<std::int64_t>(*s.card)) return "卡號已變更，請重新讀取來源範本";
  if (s.length <= 0) return "保存範本是空的";
  return std::nullopt;
}

}  // namespace

bool valid_card_tag(std::int64_t tag) { return tag != 0 && tag != 0xFFFFFFFFLL; }

Result<void> validate_job_people(const std::vector<std::uint32_t>& people) {
  if (people.empty() || people.size() > kMaxJobPeople) return fail("請選擇 1～10,000 位人員");
  std::unordered_set<std::uint32_t> seen;
  seen.reserve(people.size());
  for (std::uint32_t p : people)
    if (!seen.insert(p).second) return fail("人員清單有重複用戶位置");
  return {};
}

Result<std::optional<std::uint32_t>> load_user_card_tag(core::Db& db, std::int64_t user_no) {
  auto tag = TRY(db.query_int("SELECT card_tag FROM users WHERE user_no=?1", user_no));
  if (!tag) return std::optional<std::uint32_t>();
  return std::optional<std::uint32_t>(static_cast<std::uint32_t>(*tag));
}

std::optional<controller::DeviceAddressNode> split_device_key(std::string_view key) {
  const auto at = key.rfind('@');
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view node = key.substr(at + 1);
  if (!node.empty() && node.front() == '+') node.remove_prefix(1);
  auto n = parse_u32(node);
  if (!n || *n > 255) return std::nullopt;
  return controller::DeviceAddressNode{std::string(key.substr(0, at)), static_cast<std::uint8_t>(*n)};
}

Result<controller::DeviceAddressNode> load_active_device(core::Db& db, std::string_view key) {
  std::optional<controller::DeviceAddressNode> found;
  {
    auto stmt = TRY(db.prepare("SELECT address,node,name FROM configured_devices WHERE retired_at IS NULL"));
    while (TRY(stmt.step())) {
      const std::int64_t node = stmt.int64(1);
      if (node < 0 || node > 255) continue;
      const std::string address = stmt.text(0);
      if (controller::format_device_key(address, static_cast<std::uint8_t>(node)) == key) {
        found = controller::DeviceAddressNode{address, static_cast<std::uint8_t>(node)};
        break;
      }
    }
  }
  if (!found) return fail("卡機已停用或不在使用清單");
  auto block = controller::read_device_params(found->address, found->node);
  if (!block) return fail("無法讀取卡機 " + std::string(key) + " 能力");
  if (block->biometric_mode != 1) return fail("卡機 " + std::string(key) + " 不是 Fingerprint 9000");
  return *found;
}

Result<std::string> preflight_fingerprint_job(core::Db& db, const std::vector<std::string>& targets,
                                              const std::vector<std::uint32_t>& people) {
  TRY(validate_job_people(people));
  if (targets.empty() || targets.size() > kMaxJobTargets) return fail("請選擇 1～32 台目標卡機");
  std::unordered_set<std::string> seen;
  for (const std::string& key : targets) {
    if (!seen.insert(key).second) return fail("目標卡機清單有重複項目");
    TRY(load_active_device(db, key));
  }
  const std::size_t t = targets.size();
  std::size_t ready = 0, skipped = 0, listed = 0;
  std::string issues;
  for (std::uint32_t p : people) {
    const VaultState s = TRY(vault_state(db, p));
    auto issue = preflight_issue(s);
    if (!issue) {
      ready += t;
      continue;
    }
    skipped += t;
    if (listed++ < 30) {
      if (!issues.empty()) issues += ',';
      issues += web::json_quoted(position_text(p) + "：" + std::string(*issue));
    }
  }
  return fmt::format(
      "{{\"ok\":true,\"people\":{},\"targets\":{},\"operations\":{},\"ready\":{},\"skipped\":{},\"issues\":[{}]}}",
      people.size(), t, people.size() * t, ready, skipped, issues);
}

Result<std::int64_t> create_fingerprint_job(core::Db& db, std::string_view mode, std::string_view source_device,
                                            const std::vector<std::string>& targets,
                                            const std::vector<std::uint32_t>& people,
                                            std::optional<std::int64_t> actor_id) {
  // The conflict check comes before any write: one person and target never have two unfinished items.
  {
    std::unordered_map<std::string, std::unordered_set<std::int64_t>> open;
    auto stmt = TRY(db.prepare(std::string("SELECT user_no,target_device FROM fingerprint_job_items WHERE state IN ") +
                               std::string(kUnfinishedStates)));
    while (TRY(stmt.step())) open[stmt.text(1)].insert(stmt.int64(0));
    for (const std::string& target : targets) {
      auto it = open.find(target);
      if (it == open.end()) continue;
      for (std::uint32_t p : people)
        if (it->second.contains(p))
          return fail(position_text(p) + " 在目標 " + target + " 有未完成工作，請先處理既有批次");
    }
  }

  std::optional<core::Transaction> own;
  if (!db.in_transaction()) own.emplace(TRY(core::Transaction::begin(db)));
  const std::string label = fmt::format("{} · {} 位 × {} 台", mode == "capture" ? "讀取並保存" : "批次派送",
                                        people.size(), targets.size());
  TRY(db.run("INSERT INTO fingerprint_jobs(mode,source_device,label,actor_id) VALUES(?1,?2,?3,?4)", mode,
             source_device, label, actor_id));
  const std::int64_t job = db.last_insert_rowid();

  // One card read per person, however many targets.
  std::vector<bool> valid(people.size());
  for (std::size_t i = 0; i < people.size(); ++i) {
    auto tag = TRY(load_user_card_tag(db, people[i]));
    valid[i] = tag && valid_card_tag(*tag);
  }
  for (const std::string& target : targets) {
    for (std::size_t i = 0; i < people.size(); ++i) {
      TRY(db.run("INSERT INTO fingerprint_job_items(job_id,user_no,target_device,state,msg) VALUES(?1,?2,?3,?4,?5)",
                 job, static_cast<std::int64_t>(people[i]), target, valid[i] ? "queued" : "skipped",
                 valid[i] ? "" : "人員尚無有效卡號，未執行"));
    }
  }
  if (own) TRY(own->commit());
  return job;
}

Result<void> set_fingerprint_item_state(core::Db& db, std::int64_t item_id, std::string_view state,
                                        std::string_view msg) {
  TRY(db.run("UPDATE fingerprint_job_items SET state=?1,msg=?2,updated_at=datetime('now') WHERE id=?3", state, msg,
             item_id));
  return {};
}

VaultTemplate::~VaultTemplate() { controller::wipe_bytes(template_blob); }

Result<VaultTemplate> load_vault_template(core::Db& db, std::int64_t user_no) {
  auto stmt = TRY(db.prepare(
      "SELECT card_tag,source_device,template_blob,record_lengths FROM biometric_vault WHERE user_no=?1"));
  TRY(stmt.bind(1, user_no));
  if (!TRY(stmt.step())) return fail("尚未保存指紋範本");
  VaultTemplate v;
  v.user_no = user_no;
  v.card_tag = static_cast<std::uint32_t>(stmt.int64(0));
  v.source_device = stmt.text(1);
  v.template_blob = stmt.blob(2);
  const std::string lengths = stmt.text(3);
  std::string_view rest = lengths;
  for (;;) {
    const auto comma = rest.find(',');
    auto n = parse_u32(rest.substr(0, comma));
    if (!n) return fail("保存的範本長度格式無效");
    v.record_lengths.push_back(*n);
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  return v;
}

Result<std::string> list_fingerprint_jobs(core::Db& db) {
  auto stmt = TRY(db.prepare(
      "SELECT j.id,j.mode,j.source_device,j.label,j.created_at,COUNT(i.id),SUM(i.state='verified'),"
      "SUM(i.state='skipped'),SUM(i.state='failed'),SUM(i.state='review'),SUM(i.state='paused'),"
      "SUM(i.state IN ('queued','running','reconcile_queued')) FROM fingerprint_jobs j LEFT JOIN "
      "fingerprint_job_items i ON i.job_id=j.id GROUP BY j.id HAVING SUM(i.state NOT IN "
      "('verified','skipped','cancelled'))>0 OR j.id IN (SELECT id FROM fingerprint_jobs ORDER BY id DESC LIMIT 50) "
      "ORDER BY j.id DESC"));
  std::string rows;
  while (TRY(stmt.step())) {
    if (!rows.empty()) rows += ',';
    rows += fmt::format(
        "{{\"id\":{},\"mode\":{},\"source\":{},\"label\":{},\"created_at\":{},\"total\":{},\"success\":{},"
        "\"skipped\":{},\"failed\":{},\"review\":{},\"paused\":{},\"active\":{}}}",
        stmt.int64(0), web::json_quoted(stmt.text(1)), web::json_quoted(stmt.text(2)), web::json_quoted(stmt.text(3)),
        web::json_quoted(stmt.text(4)), stmt.int64(5), stmt.int64(6), stmt.int64(7), stmt.int64(8), stmt.int64(9),
        stmt.int64(10), stmt.int64(11));
  }
  return "{\"ok\":true,\"jobs\":[" + rows + "]}";
}

Result<std::string> handle_fingerprint_batch_items(core::Db& db, std::int64_t job_id, std::int64_t offset,
                                                   std::int64_t limit) {
  limit = std::clamp<std::int64_t>(limit, 1, 500);
  offset = std::max<std::int64_t>(offset, 0);
  const std::int64_t total =
      TRY(db.query_int("SELECT COUNT(*) FROM fingerprint_job_items WHERE job_id=?1", job_id)).value_or(0);
  auto stmt = TRY(db.prepare(
      "SELECT i.id,i.user_no,COALESCE(u.name,''),i.target_device,i.state,i.msg,i.updated_at FROM "
      "fingerprint_job_items i LEFT JOIN users u ON u.user_no=i.user_no WHERE i.job_id=?1 ORDER BY i.id LIMIT ?2 "
      "OFFSET ?3"));
  TRY(stmt.bind_all(job_id, limit, offset));
  std::string rows;
  while (TRY(stmt.step())) {
    if (!rows.empty()) rows += ',';
    rows += fmt::format(
        "{{\"id\":{},\"user_no\":{},\"name\":{},\"target\":{},\"state\":{},\"msg\":{},\"updated_at\":{}}}",
        stmt.int64(0), stmt.int64(1), web::json_quoted(stmt.text(2)), web::json_quoted(stmt.text(3)),
        web::json_quoted(stmt.text(4)), web::json_quoted(stmt.text(5)), web::json_quoted(stmt.text(6)));
  }
  return fmt::format("{{\"ok\":true,\"total\":{},\"items\":[{}]}}", total, rows);
}

Result<std::string> handle_fingerprint_vault(core::Db& db) {
  auto stmt = TRY(db.prepare(
      "SELECT v.user_no,COALESCE(u.name,''),v.card_tag,v.source_device,v.record_lengths,v.updated_at,"
      "COALESCE(u.card_tag,0)=v.card_tag FROM biometric_vault v LEFT JOIN users u ON u.user_no=v.user_no ORDER BY "
      "u.name,v.user_no"));
  std::string rows;
  while (TRY(stmt.step())) {
    if (!rows.empty()) rows += ',';
    rows += fmt::format(
        "{{\"user_no\":{},\"name\":{},\"card_tag_matches\":{},\"source\":{},\"record_lengths\":{},"
        "\"updated_at\":{}}}",
        stmt.int64(0), web::json_quoted(stmt.text(1)), stmt.int64(6) ? "true" : "false",
        web::json_quoted(stmt.text(3)), web::json_quoted(stmt.text(4)), web::json_quoted(stmt.text(5)));
  }
  return "{\"ok\":true,\"templates\":[" + rows + "]}";
}

}  // namespace vorn::sync
