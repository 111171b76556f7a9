// Built-in rows and repairs: steps that run on every open and change nothing when the data is in order.
#include <string>
#include <vector>

#include "core/audit.h"
#include "core/groups.h"
#include "core/migrations.h"
#include "core/schema.h"
#include "core/settings.h"
#include "core/text.h"

namespace vorn::core::migrate {

Result<void> ensure_all_access_group(Db& db) {
  // This runs before the main transaction, so the insert guards itself: two first opens at the same moment
  // must not leave two 'all' groups.
  if (!TRY(db.query_int("SELECT EXISTS(SELECT 1 FROM access_groups WHERE builtin='all')")).value_or(0)) {
    TRY(db.run("INSERT INTO access_groups(name,builtin) SELECT ?1,'all' WHERE NOT EXISTS(SELECT 1 FROM "
               "access_groups WHERE builtin='all')",
               "全部門（ALL）"));
  }
  // 'all' means every door of every controller: it never has per-controller door masks.
  if (TRY(db.query_int("SELECT EXISTS(SELECT 1 FROM access_group_devices g JOIN access_groups a ON a.id=g.group_id "
                       "WHERE a.builtin='all')"))
          .value_or(0)) {
    TRY(db.exec("DELETE FROM access_group_devices WHERE group_id IN (SELECT id FROM access_groups WHERE "
                "builtin='all')"));
  }
  return {};
}

Result<void> merge_duplicate_events(Db& db) {
  // Only the open that creates the unique index has anything to do: afterwards the index keeps duplicates out.
  if (TRY(db.query_int("SELECT EXISTS(SELECT 1 FROM sqlite_master WHERE type='index' AND "
                       "name='idx_event_source_dedup')"))
          .value_or(0)) {
    return {};
  }
  // Rows that collide on the index key are one event stored twice under the system's own identity rule. The
  // lowest id stays; receipts and punch links of the others move to it. NULLs never collide in a unique index,
  // so rows with a NULL in a bare key column are left alone.
  TRY(db.exec(
      "DROP TABLE IF EXISTS temp.event_duplicates;"
      "CREATE TEMP TABLE event_duplicates AS SELECT id,keep FROM ("
      "SELECT id,MIN(id) OVER (PARTITION BY COALESCE(source_device,''),node,event_time,user_no,card_tag,func_code,"
      "COALESCE(port,-1)) AS keep FROM access_events WHERE node IS NOT NULL AND event_time IS NOT NULL AND "
      "user_no IS NOT NULL AND card_tag IS NOT NULL AND func_code IS NOT NULL) WHERE id<>keep;"));
  bool any = TRY(db.query_int("SELECT EXISTS(SELECT 1 FROM temp.event_duplicates)")).value_or(0);
  if (any) {
    if (db.table_exists("event_receipts")) {
      TRY(db.exec("UPDATE event_receipts SET event_id=(SELECT keep FROM temp.event_duplicates x WHERE "
                  "x.id=event_receipts.event_id) WHERE event_id IN (SELECT id FROM temp.event_duplicates)"));
    }
    if (db.table_exists("event_punch_links")) {
      // A kept event that already has a link keeps its own; the duplicate's link goes.
      TRY(db.exec("UPDATE OR IGNORE event_punch_links SET event_id=(SELECT keep FROM temp.event_duplicates x WHERE "
                  "x.id=event_punch_links.event_id) WHERE event_id IN (SELECT id FROM temp.event_duplicates);"
                  "DELETE FROM event_punch_links WHERE event_id IN (SELECT id FROM temp.event_duplicates)"));
    }
    TRY(db.exec("DELETE FROM access_events WHERE id IN (SELECT id FROM temp.event_duplicates)"));
  }
  TRY(db.exec("DROP TABLE temp.event_duplicates"));
  return {};
}

Result<void> device_name_snapshots(Db& db) {
  // The partial indexes hold only the rows these repairs can touch, so an open costs the same with a million
  // stored events as with none.
  TRY(db.exec(
      "CREATE INDEX IF NOT EXISTS access_events_device_name_pending ON access_events(id) WHERE "
      "device_name_snapshot='';"
      "CREATE INDEX IF NOT EXISTS access_events_power_saver_pending ON access_events(id) WHERE func_code=49 AND "
      "event_name='節電器｜插拔卡';"));
  return db.exec(schema::kBatch08);
}

Result<void> power_saver_event_names(Db& db) {
  if (!TRY(db.query_int("SELECT EXISTS(SELECT 1 FROM sqlite_master WHERE type='table' AND name='event_receipts')"))
           .value_or(0)) {
    return {};
  }
  // Byte 17 of the stored reply (DATA byte 12, the detail code) tells on from off. An old database may hold the
  // receipts table without the index that serves this lookup.
  TRY(db.exec("CREATE INDEX IF NOT EXISTS event_receipts_power_saver_state ON event_receipts(event_id) WHERE "
              "substr(raw_frame,17,1) IN (x'00',x'01')"));
  return db.exec(
      "UPDATE access_events SET event_name=CASE (SELECT substr(r.raw_frame,17,1) FROM event_receipts r WHERE "
      "r.event_id=access_events.id AND substr(r.raw_frame,17,1) IN (x'00',x'01') ORDER BY r.id LIMIT 1) "
      "WHEN x'01' THEN '節電器｜啟動' ELSE '節電器｜關閉' END "
      "WHERE func_code=49 AND event_name='節電器｜插拔卡' AND EXISTS(SELECT 1 FROM event_receipts r WHERE "
      "r.event_id=access_events.id AND substr(r.raw_frame,17,1) IN (x'00',x'01'))");
}

Result<void> bonus_withholding(Db& db) {
  return db.exec(
      "UPDATE payroll_items SET withholding_method='nonmonthly_5' WHERE kind='bonus' AND "
      "withholding_method='monthly_table'");
}

Result<void> attendance_defaults(Db& db) {
  TRY(db.exec("INSERT OR IGNORE INTO app_settings(key,value) VALUES('attendance_day_cutoff','03:59')"));
  TRY(db.exec("INSERT OR IGNORE INTO app_settings(key,value) VALUES('attendance_leave_day_minutes','480')"));
  return {};
}

Result<void> expire_employment(Db& db) {
  // Today's local date and time come from the process clock (not SQLite's), so that a test can pin them.
  long long now = unix_now();
  std::string today = format_local_date(now);
  std::string stamp = format_local_datetime(now);
  auto tx = TRY(Transaction::begin(db, Transaction::Kind::deferred));
  TRY(db.run(
      "INSERT INTO employment_history(user_no,old_status,new_status,old_end,new_end,changed_by,changed_at) "
      "SELECT user_no,employment_status,'inactive',employment_end,employment_end,'系統（離職日期到期）',?2 FROM users "
      "WHERE employment_status='leave_pending' AND employment_end IS NOT NULL AND employment_end<>'' AND "
      "employment_end<=?1",
      today, stamp));
  TRY(db.run("UPDATE users SET employment_status='inactive',updated_at=?2 WHERE employment_status='leave_pending' AND "
             "employment_end IS NOT NULL AND employment_end<>'' AND employment_end<=?1",
             today, stamp));
  // Every inactive person has no access, not only those who became inactive now.
  TRY(db.exec("UPDATE user_access SET mode=0 WHERE user_no IN (SELECT user_no FROM users WHERE "
              "employment_status='inactive') AND mode<>0"));
  return tx.commit();
}

Result<void> offboard_accounts(Db& db) {
  struct Account {
    std::int64_t id;
    std::string username;
  };
  auto read = [&](const char* sql) -> Result<std::vector<Account>> {
    std::vector<Account> out;
    auto stmt = TRY(db.prepare(sql));
    while (TRY(stmt.step())) out.push_back({stmt.int64(0), stmt.text(1)});
    return out;
  };
  const char* disable_query =
      "SELECT a.id,a.username FROM auth_accounts a JOIN auth_account_people p ON p.account_id=a.id JOIN users u ON "
      "u.user_no=p.user_no WHERE a.enabled=1 AND u.employment_status='inactive' ORDER BY a.id";
  const char* enable_query =
      "SELECT a.id,a.username FROM auth_accounts a JOIN auth_account_people p ON p.account_id=a.id JOIN users u ON "
      "u.user_no=p.user_no WHERE a.enabled=0 AND a.disabled_reason='offboarding' AND "
      "u.employment_status<>'inactive' ORDER BY a.id";
  auto to_disable = TRY(read(disable_query));
  auto to_enable = TRY(read(enable_query));
  if (to_disable.empty() && to_enable.empty()) return {};

  // Requests open the database side by side: lists read before the write lock may already have been handled
  // by another open, which would record every change twice. They are read again under the lock.
  auto tx = TRY(Transaction::begin(db, Transaction::Kind::immediate));
  to_disable = TRY(read(disable_query));
  to_enable = TRY(read(enable_query));
  for (const Account& a : to_disable) {
    // The trial disable runs under a savepoint: when it is refused, rolling back to it also undoes what the
    // account-update trigger deleted (pending remote codes, trusted devices), which a plain re-enable would
    // lose on every open.
    TRY(db.exec("SAVEPOINT offboarding_disable"));
    TRY(db.run("UPDATE auth_accounts SET enabled=0,disabled_reason='offboarding' WHERE id=?1", a.id));
    auto remains = core::ensure_system_account_remains(db);
    if (!remains) {
      if (remains.error().code != core::kRefusal) return std::unexpected(remains.error());
      // The last administrator keeps its login; nothing is recorded.
      TRY(db.exec("ROLLBACK TO offboarding_disable; RELEASE offboarding_disable"));
      continue;
    }
    TRY(db.exec("RELEASE offboarding_disable"));
    TRY(db.run("DELETE FROM auth_sessions WHERE account_id=?1", a.id));
    TRY(core::write_audit(db, std::nullopt, "account_offboarding_disable", a.username, "ok"));
  }
  for (const Account& a : to_enable) {
    TRY(db.run("UPDATE auth_accounts SET enabled=1,disabled_reason=NULL WHERE id=?1", a.id));
    TRY(core::write_audit(db, std::nullopt, "account_offboarding_enable", a.username, "ok"));
  }
  return tx.commit();
}

}  // namespace vorn::core::migrate
