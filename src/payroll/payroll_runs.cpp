#include "payroll/payroll_runs.h"

#include <fmt/format.h>
#include <sqlite3.h>

#include "core/audit.h"
#include "core/json_check.h"
#include "core/settings.h"
#include "core/sha256.h"
#include "core/text.h"
#include "payroll/payroll_calculation.h"
#include "payroll/payroll_json.h"
#include "payroll/payroll_month.h"
#include "payroll/payroll_records.h"

namespace vorn::payroll {

namespace {

using json = nlohmann::json;

// What a run's row may hold besides its snapshot once approved and reopened with a reason of a thousand Chinese
// characters: the record's header, the month, version, status, digest, the two accounts and times and the reason.
// SQLite holds the whole row to its length limit, when it is written and again when it is rewritten.
constexpr std::size_t kRunRowBesidesSnapshot = 4096;

// A text as the JSON writer writes it.
std::string json_text(std::string_view text) { return payroll_json(json(std::string(text))); }

bool is_whole(const json& v) { return v.is_number_integer(); }  // signed and unsigned alike

bool same_whole_number(const json& a, const json& b) {
  const bool a_unsigned = a.is_number_unsigned(), b_unsigned = b.is_number_unsigned();
  if (a_unsigned && b_unsigned) return a.get<std::uint64_t>() == b.get<std::uint64_t>();
  if (!a_unsigned && !b_unsigned) return a.get<std::int64_t>() == b.get<std::int64_t>();
  const json& u = a_unsigned ? a : b;
  const json& s = a_unsigned ? b : a;
  const std::int64_t signed_value = s.get<std::int64_t>();
  return signed_value >= 0 && static_cast<std::uint64_t>(signed_value) == u.get<std::uint64_t>();
}

}  // namespace

bool same_snapshot_value(const json& a, const json& b) {
  if (is_whole(a) || is_whole(b)) return is_whole(a) && is_whole(b) && same_whole_number(a, b);
  if (a.type() != b.type()) return false;
  switch (a.type()) {
    case json::value_t::object: {
      if (a.size() != b.size()) return false;
      auto ia = a.begin();
      auto ib = b.begin();
      for (; ia != a.end(); ++ia, ++ib)
        if (ia.key() != ib.key() || !same_snapshot_value(ia.value(), ib.value())) return false;
      return true;
    }
    case json::value_t::array: {
      if (a.size() != b.size()) return false;
      for (std::size_t i = 0; i < a.size(); ++i)
        if (!same_snapshot_value(a[i], b[i])) return false;
      return true;
    }
    case json::value_t::number_float:
      return a.get<double>() == b.get<double>();
    default:
      return a == b;  // null, boolean, text
  }
}

Result<CalculatedRun> run_payroll_calculation(core::Db& db, std::string_view month, std::int64_t actor_id) {
  const json snapshot = TRY(calculate_payroll(db, month));
  const std::string text = payroll_json(snapshot);
  // SQLite refuses a value or a row past its length limit with a text of its own (in English): a run whose row
  // would not fit is refused here, in the system's words, before anything is written.
  if (text.size() > db.longest_value_beside(kRunRowBesidesSnapshot))
    return fail(fmt::format("本月薪資快照 {} MB，超過資料庫單筆上限 {} MB，無法保存試算", text.size() / 1'000'000 + 1,
                            db.length_limit() / 1'000'000));
  CalculatedRun run;
  run.sha256 = core::sha256_hex(text);
  run.version =
      TRY(db.query_int("SELECT COALESCE(MAX(version),0)+1 FROM payroll_runs WHERE month=?1", month)).value_or(1);
  TRY(db.run("INSERT INTO payroll_runs(month,version,status,snapshot_json,snapshot_sha256,created_by,created_at) "
             "VALUES(?1,?2,'preview',?3,?4,?5,?6)",
             month, run.version, text, run.sha256, actor_id, core::format_local_datetime(core::unix_now())));
  run.id = db.last_insert_rowid();
  TRY(core::write_audit(db, actor_id, "payroll_calculate",
                        fmt::format("month={};run={};version={};sha256={}", month, run.id, run.version, run.sha256),
                        "preview"));
  return run;
}

std::string calculation_reply(const CalculatedRun& run) {
  return fmt::format(R"({{"ok":true,"id":{},"version":{},"sha256":"{}","msg":"試算已保存為 v{}；尚未定稿。"}})", run.id,
                     run.version, run.sha256, run.version);
}

Result<std::string> list_payroll_runs(core::Db& db, std::string_view month) {
  TRY(validate_payroll_month(month));
  // The reply is built in one buffer of its final size: a month of many people has snapshots of megabytes.
  const std::int64_t stored = TRY(db.query_int(
      "SELECT COALESCE(SUM(length(CAST(snapshot_json AS BLOB)))+COUNT(*)*512,0) FROM payroll_runs WHERE month=?1",
      month)).value_or(0);
  std::string out = R"({"month":)" + json_text(month) + R"(,"ok":true,"runs":[)";
  out.reserve(out.size() + static_cast<std::size_t>(stored) + 2);
  auto stmt = TRY(db.prepare(
      "SELECT id,version,status,snapshot_json,snapshot_sha256,created_at,COALESCE(approved_at,''),reopen_reason "
      "FROM payroll_runs WHERE month=?1 ORDER BY version DESC"));
  TRY(stmt.bind(1, month));
  bool first = true;
  while (TRY(stmt.step())) {
    const std::int64_t version = stmt.int64(1);
    // The stored text is read where SQLite holds it, without a copy.
    const char* data = reinterpret_cast<const char*>(sqlite3_column_text(stmt.raw(), 3));
    const std::string_view snapshot(data ? data : "",
                                    data ? static_cast<std::size_t>(sqlite3_column_bytes(stmt.raw(), 3)) : 0);
    if (core::sha256_hex(snapshot) != stmt.text(4))
      return fail(fmt::format("薪資版本 v{} 快照完整性驗證失敗；已停止顯示", version));
    if (!core::is_json_text(snapshot)) return fail(fmt::format("薪資版本 v{} 快照格式無效", version));
    // The snapshot goes out as the text the writer stored (compact, members in byte order), which is what
    // writing its parsed value again would give, without holding a tree of every run.
    if (!first) out += ',';
    first = false;
    out += R"({"approved_at":)" + json_text(stmt.text(6)) + R"(,"created_at":)" + json_text(stmt.text(5)) +
           R"(,"id":)" + std::to_string(stmt.int64(0)) + R"(,"reopen_reason":)" + json_text(stmt.text(7)) +
           R"(,"sha256":)" + json_text(stmt.text(4)) + R"(,"snapshot":)";
    out.append(snapshot);
    out += R"(,"status":)" + json_text(stmt.text(2)) + R"(,"version":)" + std::to_string(version) + "}";
  }
  out += "]}";
  return out;
}

Result<void> approve_payroll_run(core::Db& db, std::int64_t id, std::int64_t actor_id) {
  std::string month, text, digest;
  std::int64_t created_by = 0;
  {
    auto stmt = TRY(db.prepare(
        "SELECT month,created_by,snapshot_json,snapshot_sha256 FROM payroll_runs WHERE id=?1 AND status='preview'"));
    TRY(stmt.bind(1, id));
    if (!TRY(stmt.step())) return fail("找不到待覆核薪資試算");
    month = stmt.text(0);
    created_by = stmt.int64(1);
    text = stmt.text(2);
    digest = stmt.text(3);
  }
  if (created_by == actor_id) return fail("試算人員不可核准自己的薪資結果；請由另一位薪資管理者覆核");
  if (core::sha256_hex(text) != digest) return fail("薪資試算快照完整性驗證失敗；禁止定稿");
  json stored = json::parse(text, nullptr, false);
  text.clear();
  text.shrink_to_fit();
  if (stored.is_discarded()) return fail("薪資試算快照格式無效");
  json again = TRY(calculate_payroll(db, month));
  for (json* value : {&stored, &again})
    if (value->is_object()) (*value)["generated_at"] = nullptr;
  if (!same_snapshot_value(stored, again))
    return fail("薪資設定、變動項目、考勤或官方資料版本已變更；請重新試算後再覆核");
  if (TRY(month_has_approved_run(db, month)))
    return fail("此月份已有正式薪資版本；請由系統管理者重開後再定稿");
  TRY(db.run("UPDATE payroll_runs SET status='approved',approved_by=?2,approved_at=?3 WHERE id=?1 AND status='preview'",
             id, actor_id, core::format_local_datetime(core::unix_now())));
  TRY(core::write_audit(db, actor_id, "payroll_approve", fmt::format("month={};run={}", month, id), "approved"));
  return {};
}

Result<void> reopen_payroll_run(core::Db& db, std::int64_t id, std::string_view reason, std::int64_t actor_id) {
  const std::string trimmed(core::trim_unicode_space(reason));
  if (core::utf8_char_count(trimmed) < 5) return fail("重開原因至少 5 個字");
  const auto month = TRY(db.query_text("SELECT month FROM payroll_runs WHERE id=?1 AND status='approved'", id));
  if (!month) return fail("找不到已定稿薪資版本");
  TRY(db.run("UPDATE payroll_runs SET status='reopened',reopen_reason=?2 WHERE id=?1 AND status='approved'", id,
             trimmed));
  TRY(core::write_audit(db, actor_id, "payroll_reopen", fmt::format("month={};run={};reason={}", *month, id, trimmed),
                        "reopened"));
  return {};
}

}  // namespace vorn::payroll
