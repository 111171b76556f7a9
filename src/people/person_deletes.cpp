/*
 * Deletes people in two stages: a batch is recorded as pending under an undo token, and a
 * background loop later carries out the rows that have fallen due. An undo removes rows by token,
 * while delete_person_now claims its row inside its own transaction, so only one of them gets it.
 * A deletion also records which controllers still have to be cleared of the person, and the pass
 * then queues the job for that. Refusals met at this late stage go to the audit, from which
 * delete_refusals_json reports them.
 */
#include "people/person_deletes.h"

#include <openssl/rand.h>

#include <chrono>
#include <sstream>
#include <set>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "controller/address.h"
#include "controller/device_addresses.h"
#include "core/audit.h"
#include "core/database.h"
#include "core/parse.h"
#include "core/settings.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "sync/creators.h"
#include "sync/siphash.h"

namespace vorn::people {

// Empty pieces are skipped and repeats kept, so "5,,7,5," gives 5, 7 and 5. A text without any
// number is a bad_count.
std::expected<std::vector<std::uint32_t>, UserNoListFault> parse_user_no_list(std::string_view text) {
  std::vector<std::uint32_t> list;
  bool too_many = false;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t comma = text.find(',', start);
    if (comma == std::string_view::npos) comma = text.size();
    const std::string_view part = text.substr(start, comma - start);
    start = comma + 1;
    if (part.empty()) continue;
    auto n = core::parse_int<std::uint32_t>(part);
    if (!n) return std::unexpected(UserNoListFault::bad_part);
    // The scan goes on past the limit so that a malformed part later in the text is still reported
    // as bad_part, which takes precedence over bad_count.
    if (list.size() == kMaxListedUserNos) too_many = true;
    else list.push_back(*n);
  }
  if (list.empty() || too_many) return std::unexpected(UserNoListFault::bad_count);
  return list;
}

namespace {

// The undo token: the time in seconds, then a keyed hash of the time in nanoseconds whose key comes from the
// system's random source, both in lower-case hex; nobody can guess another batch's token.
Result<std::string> make_undo_token(long long now) {
  std::uint64_t key[2];
  // Drawn before the transaction begins, so a failure leaves nothing recorded.
  if (RAND_bytes(reinterpret_cast<unsigned char*>(key), sizeof key) != 1) return fail("無法取得安全亂數");
  sync::SipHash13 hash(key[0], key[1]);
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
  hash.u64(static_cast<std::uint64_t>(nanos));
  return fmt::format("{:x}{:x}", now, hash.finish());
}

}  // namespace

// Returns the reason as a value when payroll or personal calendar rows exist; an error means a
// query failed. It is asked when scheduling and again when deleting, because such records can
// appear in between.
Result<std::optional<std::string>> deletion_blocker(core::Db& db, std::uint32_t user_no) {
  if (TRY(db.query_int("SELECT EXISTS(SELECT 1 FROM payroll_profiles WHERE user_no=?1) OR "
                       "EXISTS(SELECT 1 FROM payroll_items WHERE user_no=?1)",
                       user_no))
          .value_or(0))
    return std::optional(fmt::format("#{} 有薪資紀錄，不能刪除", user_no));
  if (TRY(db.query_int("SELECT EXISTS(SELECT 1 FROM attendance_person_calendar WHERE user_no=?1)", user_no)).value_or(0))
    return std::optional(fmt::format("#{} 有個人排班紀錄，不能刪除", user_no));
  return std::optional<std::string>();
}

Result<ScheduledDeletes> schedule_person_deletes(core::Db& db, const std::vector<std::uint32_t>& user_nos,
                                                 std::optional<std::int64_t> actor_id, std::string_view actor) {
  const long long now = core::unix_now();
  ScheduledDeletes out;
  out.token = TRY(make_undo_token(now));
  // All or nothing: one blocked person ends the call before the commit, so nobody in the batch is
  // scheduled. The immediate kind takes the write lock at the start, so no other writer gets
  // between the checks and the inserts.
  auto tx = TRY(core::Transaction::begin(db, core::Transaction::Kind::immediate));
  auto exists = TRY(db.prepare("SELECT EXISTS(SELECT 1 FROM users WHERE user_no=?1)"));
  auto insert = TRY(db.prepare(
      "INSERT OR IGNORE INTO pending_user_deletes(user_no,token,due_at,actor_id,actor) VALUES(?1,?2,?3,?4,?5)"));
  for (std::uint32_t user_no : user_nos) {
    TRY(exists.bind(1, user_no));
    const bool found = TRY(exists.step()) && exists.int64(0) != 0;
    // The statement is reused for the next person and must be reset before it is bound again.
    sqlite3_reset(exists.raw());
    if (!found) continue;
    if (auto blocked = TRY(deletion_blocker(db, user_no))) return fail(std::move(*blocked));
    TRY(insert.bind_all(user_no, out.token, static_cast<std::int64_t>(now + kDeleteDelaySeconds), actor_id, actor));
    const int inserted = TRY(insert.run());
    sqlite3_reset(insert.raw());
    // An ignored insert returns 0, so a person already pending keeps the earlier token and is not
    // listed as part of this batch.
    if (inserted == 1) out.user_nos.push_back(user_no);
  }
  TRY(tx.commit());
  return out;
}

// Returns the number of rows withdrawn: 0 when the token is unknown or its rows are already
// claimed.
Result<int> cancel_person_deletes(core::Db& db, std::string_view token) {
  return db.run("DELETE FROM pending_user_deletes WHERE token=?1", token);
}

namespace {

Result<bool> fingerprint_busy(core::Db& db, std::uint32_t user_no) {
  auto busy = TRY(db.query_int(
      "SELECT EXISTS(SELECT 1 FROM fingerprint_job_items WHERE user_no=?1 AND state IN ('running','reconcile_queued'))",
      user_no));
  return busy.value_or(0) != 0;
}

// Every controller that may hold the person: those of any access group, of any slot scan, of the person's upload
// attempts and of the person's events, less the configured controllers that are retired. The events are looked
// at only for controllers not found otherwise, one indexed walk per distinct source, so a deletion does not scan
// millions of events for the keys it already has.
Result<std::set<std::string>> controllers_that_may_hold(core::Db& db, std::uint32_t user_no) {
  std::set<std::string> keys;
  {
    auto stmt = TRY(db.prepare(
        "SELECT device_key FROM access_group_devices UNION SELECT device_key FROM device_scans "
        "UNION SELECT device_key FROM device_upload_attempts WHERE user_no=?1"));
    TRY(stmt.bind(1, user_no));
    while (TRY(stmt.step())) keys.insert(stmt.text(0));
  }
  {
    // Steps from each distinct source to the next larger one: with events from A, A and B the walk
    // yields A, then B, then NULL, which ends it.
    auto sources = TRY(db.prepare(
        "WITH RECURSIVE d(k) AS (SELECT MIN(source_device) FROM access_events "
        "UNION ALL SELECT (SELECT MIN(source_device) FROM access_events WHERE source_device>d.k) FROM d "
        "WHERE d.k IS NOT NULL) SELECT k FROM d WHERE k IS NOT NULL"));
    std::vector<std::string> others;
    while (TRY(sources.step())) {
      std::string k = sources.text(0);
      if (!keys.contains(k)) others.push_back(std::move(k));
    }
    auto held = TRY(db.prepare("SELECT EXISTS(SELECT 1 FROM access_events WHERE source_device=?1 AND user_no=?2)"));
    for (const std::string& k : others) {
      TRY(held.bind_all(k, user_no));
      if (TRY(held.step()) && held.int64(0) != 0) keys.insert(k);
      sqlite3_reset(held.raw());
    }
  }
  // Done last, so a retired controller is dropped whichever query found it.
  auto retired = TRY(db.prepare("SELECT device_key FROM configured_devices WHERE retired_at IS NOT NULL"));
  while (TRY(retired.step())) keys.erase(retired.text(0));
  return keys;
}

// Runs twice per deletion, for the controllers found in the tables and for the caller's list. The
// two may overlap, and OR IGNORE lets a repeated key pass.
Result<void> queue_pending_clears(core::Db& db, std::int64_t person_id, std::uint32_t user_no,
                                  const auto& device_keys) {
  auto insert = TRY(db.prepare("INSERT OR IGNORE INTO pending_clear(person_id,user_no,device_key) VALUES(?1,?2,?3)"));
  for (const std::string& key : device_keys) {
    TRY(insert.bind_all(person_id, user_no, key));
    TRY(insert.run());
    sqlite3_reset(insert.raw());
  }
  return {};
}

}  // namespace

// The claim, the checks and the removals share one transaction, and paths that return without a
// commit are not meant to change anything. The two early commits spend a claimed row that has
// nothing left to delete or was refused. Without a claim no pending row is touched, and a refusal
// is returned without an audit entry.
Result<DeletionOutcome> delete_person_now(core::Db& db, std::uint32_t user_no,
                                          const std::vector<std::string>& device_keys,
                                          const std::optional<DeletionClaim>& claim) {
  auto tx = TRY(core::Transaction::begin(db, core::Transaction::Kind::immediate));
  if (claim) {
    // The token must match too: if an undo removed the row, or the person was scheduled again
    // under another token, the person stays.
    const int claimed =
        TRY(db.run("DELETE FROM pending_user_deletes WHERE user_no=?1 AND token=?2", user_no, claim->token));
    if (claimed != 1) return DeletionOutcome::withdrawn;
  }
  if (TRY(db.query_int("SELECT EXISTS(SELECT 1 FROM users WHERE user_no=?1)", user_no)).value_or(0) == 0) {
    // The claimed row of a person already gone is spent: removing it is all there is to do.
    if (claim) TRY(tx.commit());
    return DeletionOutcome::not_found;
  }
  if (auto blocked = TRY(deletion_blocker(db, user_no))) {
    if (claim) {
      // The batch was answered as deleted ten seconds ago: the refusal is kept where the operator will see it.
      TRY(core::write_audit(db, claim->actor_id, kDeleteRefusedAction, "#" + std::to_string(user_no), *blocked));
      TRY(tx.commit());
    }
    return fail(std::move(*blocked));
  }
  // Leaves without a commit, so the claim is not kept and a later pass finds the pending row
  // again.
  if (TRY(fingerprint_busy(db, user_no))) return DeletionOutcome::busy;
  TRY(db.run("UPDATE fingerprint_job_items SET state='cancelled',msg='人員已刪除，未傳送',updated_at=datetime('now') "
             "WHERE user_no=?1 AND state IN ('queued','paused','review')",
             user_no));

  // A person from before identities existed gets one now, so the record is removed from the controllers under it.
  auto person_id = TRY(db.query_int("SELECT id FROM person_identity WHERE user_no=?1 AND retired_at IS NULL", user_no));
  if (!person_id) {
    TRY(db.run("INSERT INTO person_identity(user_no) VALUES(?1)", user_no));
    // Must be read before another insert on this connection changes it.
    person_id = db.last_insert_rowid();
  }
  // Recorded in the same transaction as the removal, so a deleted person cannot be left without
  // the list of controllers to clear.
  TRY(queue_pending_clears(db, *person_id, user_no, TRY(controllers_that_may_hold(db, user_no))));
  TRY(queue_pending_clears(db, *person_id, user_no, device_keys));

  // The photo goes too, so the next person at this position never shows this one's face.
  TRY(db.run("DELETE FROM person_photos WHERE user_no=?1", user_no));
  TRY(db.run("DELETE FROM biometric_vault WHERE user_no=?1", user_no));
  TRY(db.run("DELETE FROM user_access WHERE user_no=?1", user_no));
  const int removed = TRY(db.run("DELETE FROM users WHERE user_no=?1", user_no));
  // Retired after the users row is gone, so the identity watch does not take the position for one still held.
  TRY(db.run("UPDATE person_identity SET retired_at=datetime('now') WHERE id=?1", *person_id));
  TRY(tx.commit());
  return removed == 1 ? DeletionOutcome::deleted : DeletionOutcome::not_found;
}

namespace {

struct DueRow {
  std::uint32_t user_no = 0;
  std::optional<std::int64_t> actor_id;
  std::string name;
  std::string token;
};

// The left join keeps pending rows whose person is already gone, so delete_person_now can spend
// them. The name is read now because the users row no longer exists when the clear job and the
// audit need it.
Result<std::vector<DueRow>> read_due_rows(core::Db& db) {
  auto stmt = TRY(db.prepare(
      "SELECT p.user_no,p.actor_id,COALESCE(u.name,''),p.token FROM pending_user_deletes p "
      "LEFT JOIN users u ON u.user_no=p.user_no WHERE p.due_at<=?1 ORDER BY p.user_no"));
  TRY(stmt.bind(1, static_cast<std::int64_t>(core::unix_now())));
  std::vector<DueRow> rows;
  while (TRY(stmt.step()))
    rows.push_back({static_cast<std::uint32_t>(stmt.int64(0)), stmt.opt_int64(1), stmt.text(2), stmt.text(3)});
  return rows;
}

Result<std::vector<std::string>> active_device_keys(core::Db& db) {
  std::vector<std::string> keys;
  for (const controller::DeviceAddressNode& d : TRY(controller::list_device_addresses(db)))
    keys.push_back(controller::format_device_key(d.address, d.node));
  return keys;
}

Result<std::string> queue_clear_job(core::Db& db, std::optional<std::int64_t> actor_id, std::uint32_t user_no,
                                    std::string_view name) {
  return sync::format_sync_summary(TRY(sync::create_clear_job(db, actor_id, user_no, name)));
}

}  // namespace

// A failure for one person is written to err and the others go on, while failing to read the due
// rows or the controllers ends the pass. Rows still pending, such as those of a busy person, are
// tried again by the next pass.
void run_pending_delete_pass(core::Db& db, std::ostream& err, const PendingDeletePassHooks& hooks) {
  auto count = db.query_int("SELECT COUNT(*) FROM pending_user_deletes");
  if (!count || count->value_or(0) == 0) return;
  auto rows = read_due_rows(db);
  if (!rows) {
    err << "待刪除人員處理失敗：" << rows.error().message << '\n';
    return;
  }
  if (rows->empty()) return;
  auto keys = active_device_keys(db);
  if (!keys) {
    err << "待刪除人員處理失敗：" << keys.error().message << '\n';
    return;
  }
  for (const DueRow& row : *rows) {
    if (hooks.before_delete) hooks.before_delete(row.user_no);
    // The pending row is claimed inside the deletion, so an undo answered in between is never overtaken.
    auto outcome = delete_person_now(db, row.user_no, *keys, DeletionClaim{row.token, row.actor_id});
    if (!outcome) {
      err << "待刪除 #" << row.user_no << " 失敗：" << outcome.error().message << '\n';
      continue;
    }
    if (*outcome != DeletionOutcome::deleted) continue;
    const std::string target = fmt::format("#{}", row.user_no);
    // The deletion has already committed, so a failure here cannot bring the person back; it is
    // reported and audited instead. A hook, when set, replaces the usual job.
    auto queued = hooks.queue_clear_job ? hooks.queue_clear_job(db, row.actor_id, row.user_no, row.name)
                                        : queue_clear_job(db, row.actor_id, row.user_no, row.name);
    if (!queued) {
      // The pending clears stay, so the sync screens still show the work owed.
      err << "待刪除 " << target << " 已刪除，但沒有排入從卡機移除：" << queued.error().message << '\n';
      (void)core::write_audit(db, row.actor_id, "user_delete_batch_clear_failed", target, queued.error().message);
    }
    (void)core::write_audit(db, row.actor_id, "user_delete_batch", target, row.name);
  }
}

// Reports refusals with an id above since. The inner query takes the newest 20 and the outer one
// puts them in ascending order, so of 25 new refusals the oldest five are left out.
Result<std::string> delete_refusals_json(core::Db& db, std::int64_t since) {
  auto stmt = TRY(db.prepare(
      "SELECT id,target,outcome FROM (SELECT id,target,outcome FROM auth_audit WHERE action=?1 AND id>?2 "
      "AND created_at>=datetime('now','-7 days') ORDER BY id DESC LIMIT 20) ORDER BY id"));
  TRY(stmt.bind_all(kDeleteRefusedAction, since));
  nlohmann::json refusals = nlohmann::json::array();
  while (TRY(stmt.step())) {
    const std::string target = stmt.text(1);
    // The target is written as "#12", so the first character is cut off before parsing. An empty
    // target keeps offset 0, because substr(1) on it would throw, and one that does not parse
    // gives 0.
    const auto user_no = core::parse_int<std::uint32_t>(std::string_view(target).substr(target.empty() ? 0 : 1));
    refusals.push_back({{"id", stmt.int64(0)}, {"reason", stmt.text(2)}, {"user_no", user_no.value_or(0)}});
  }
  return nlohmann::json{{"ok", true}, {"refusals", std::move(refusals)}}.dump(
      -1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Never returns, so it needs a thread of its own. The database is opened anew after each
// one-second sleep, so a failed open is simply tried again on the next turn. The messages of a
// pass are collected and written out together.
void run_pending_deletes(const std::string& db_path) {
  for (;;) {
    platform::sleep_ms(1000);
    auto db = core::open_database(db_path);
    if (!db) continue;
    std::ostringstream err;
    run_pending_delete_pass(*db, err);
    if (!err.str().empty()) platform::write_stderr(err.str());
  }
}

}  // namespace vorn::people
