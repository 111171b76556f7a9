/*
 * Writes a parsed people table into the database inside the caller's transaction. Steps that
 * concern the whole table run first: parsing, counting the preview, emptying employee numbers and
 * cards that change holder, creating departments and loading the occupied positions. Each row then
 * gets a position, is inserted or updated, and passes through profile, lift floors, employment,
 * assignment and access in that order. The first failing step returns its error with the earlier
 * writes still pending, so the caller must roll back. The audit entry and the summary are made
 * only once the loop has finished.
 */
#include "people_io/import_apply.h"

#include <bitset>

#include <fmt/format.h>

#include "controller/capacity.h"
#include "controller/identity.h"
#include "core/audit.h"
#include "core/settings.h"
#include "core/text.h"
#include "people/hr.h"
#include "people/people_rows.h"
#include "people_io/import_deletes.h"
#include "people_io/import_lookups.h"
#include "platform/clock.h"

namespace vorn::people_io {

// The count of changed rows is dropped, so a position that matches no row counts as success.
Result<void> execute_for_position(core::Db& db, std::string_view sql, std::uint32_t user_no) {
  TRY(db.run(sql, user_no));
  return {};
}

namespace {

using Positions = std::bitset<65536>;

// The clearing statement of each users column the table-wins fill may clear, in the order they run. Column
// names come only from here, never from a header's text.
struct UsersClear {
  ClearedField field;
  std::string_view sql;
};
// Text columns go back to '', the card tag and PIN to 0 and the employment dates to NULL. The
// card's tag and display text are emptied by one statement so that they cannot disagree.
constexpr UsersClear kUsersClears[] = {
    {ClearedField::emp_id, "UPDATE users SET emp_id='',updated_at=datetime('now','localtime') WHERE user_no=?1"},
    {ClearedField::alias, "UPDATE users SET alias='',updated_at=datetime('now','localtime') WHERE user_no=?1"},
    {ClearedField::card,
     "UPDATE users SET card_tag=0,card_display='',updated_at=datetime('now','localtime') WHERE user_no=?1"},
    {ClearedField::pin, "UPDATE users SET pin=0,updated_at=datetime('now','localtime') WHERE user_no=?1"},
    {ClearedField::employment_start,
     "UPDATE users SET employment_start=NULL,updated_at=datetime('now','localtime') WHERE user_no=?1"},
    {ClearedField::employment_end,
     "UPDATE users SET employment_end=NULL,updated_at=datetime('now','localtime') WHERE user_no=?1"},
    {ClearedField::lift, "UPDATE users SET lift_floors='',updated_at=datetime('now','localtime') WHERE user_no=?1"},
};
// These columns go to NULL, the same value the upsert in write_profile stores for something the
// row does not give. For a person without a profile row the statements change nothing.
constexpr UsersClear kProfileClears[] = {
    {ClearedField::gender, "UPDATE legacy_user_profiles SET gender=NULL WHERE user_no=?1"},
    {ClearedField::birthday, "UPDATE legacy_user_profiles SET birthday=NULL WHERE user_no=?1"},
    {ClearedField::national_id, "UPDATE legacy_user_profiles SET national_id=NULL WHERE user_no=?1"},
    {ClearedField::phone, "UPDATE legacy_user_profiles SET phone=NULL WHERE user_no=?1"},
    {ClearedField::email, "UPDATE legacy_user_profiles SET email=NULL WHERE user_no=?1"},
    {ClearedField::address, "UPDATE legacy_user_profiles SET address=NULL WHERE user_no=?1"},
    {ClearedField::car_no, "UPDATE legacy_user_profiles SET car_no=NULL WHERE user_no=?1"},
    {ClearedField::phone2, "UPDATE legacy_user_profiles SET phone2=NULL WHERE user_no=?1"},
};

std::string today() { return core::format_local_date(platform::unix_ms() / 1000); }

// Runs after the row's UPDATE, which can only keep or replace most values, and before the profile,
// employment and assignment steps.
Result<void> clear_fields(core::Db& db, std::uint32_t user_no, const PeopleImportRow& r) {
  for (const UsersClear& c : kUsersClears)
    if (r.clears(c.field)) TRY(execute_for_position(db, c.sql, user_no));
  for (const UsersClear& c : kProfileClears)
    if (r.clears(c.field)) TRY(execute_for_position(db, c.sql, user_no));
  const bool department = r.clears(ClearedField::department), position = r.clears(ClearedField::position);
  // Equal flags end the step: with neither set there is nothing to clear, and with both set the
  // whole assignment stays as it is.
  if (department == position) return {};
  // Only one of the pair goes, and only from a person who has both: an assignment is never left empty.
  const people::HrPair now = TRY(people::current_hr_pair(db, user_no));
  if (!now.department_id || !now.position_id) return {};
  // The cleared half is passed as nullopt and the other half with its current id, so the remaining
  // one survives the change, which is dated today.
  return people::change_hr_assignment(db, user_no, department ? std::nullopt : now.department_id,
                                      position ? std::nullopt : now.position_id, today(), kImportActor);
}

// One upsert serves new and existing profiles. A parameter bound as NULL falls back to the stored
// value, so this statement cannot empty a column; clear_fields has done that already. If the row
// gives an email but no phone, the email is replaced and the stored phone stays.
Result<void> write_profile(core::Db& db, std::uint32_t user_no, const PeopleImportRow& r) {
  // A new profile takes the row's values; a stored one keeps every value the row does not give.
  TRY(db.run("INSERT INTO legacy_user_profiles(user_no,gender,birthday,national_id,phone,email,address,car_no,"
             "department1,department2,attendance_group,time_zone,door_group,access_level,access_mode,valid_from,"
             "valid_to,expiry_enabled,department1_name,department2_name,attendance_group_name,phone2) "
             "VALUES(?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11,?12,?13,?14,?15,?16,?17,?18,?19,?20,?21,?22) "
             "ON CONFLICT(user_no) DO UPDATE SET gender=COALESCE(excluded.gender,gender),"
             "birthday=COALESCE(excluded.birthday,birthday),national_id=COALESCE(excluded.national_id,national_id),"
             "phone=COALESCE(excluded.phone,phone),email=COALESCE(excluded.email,email),"
             "address=COALESCE(excluded.address,address),car_no=COALESCE(excluded.car_no,car_no),"
             "department1=COALESCE(excluded.department1,department1),"
             "department2=COALESCE(excluded.department2,department2),"
             "attendance_group=COALESCE(excluded.attendance_group,attendance_group),"
             "time_zone=COALESCE(excluded.time_zone,time_zone),door_group=COALESCE(excluded.door_group,door_group),"
             "access_level=COALESCE(excluded.access_level,access_level),"
             "access_mode=COALESCE(excluded.access_mode,access_mode),"
             "valid_from=COALESCE(excluded.valid_from,valid_from),valid_to=COALESCE(excluded.valid_to,valid_to),"
             "expiry_enabled=COALESCE(excluded.expiry_enabled,expiry_enabled),"
             "department1_name=COALESCE(excluded.department1_name,department1_name),"
             "department2_name=COALESCE(excluded.department2_name,department2_name),"
             "attendance_group_name=COALESCE(excluded.attendance_group_name,attendance_group_name),"
             "phone2=COALESCE(excluded.phone2,phone2),updated_at=datetime('now','localtime')",
             user_no, r.gender ? std::optional<int>(*r.gender) : std::nullopt, r.birthday, r.national_id, r.phone,
             r.email, r.address, r.car_no, r.department1, r.department2, r.attendance_group, r.time_zone,
             r.door_group, r.access_level, r.access_mode, r.valid_from, r.valid_to, r.expiry_enabled,
             r.department1_name, r.department2_name, r.attendance_group_name, r.phone2));
  return {};
}

// The history query compares dates with NULL and '' counted as equal. With a stored start of
// 2024-01-01, a row giving only that same date adds no history; one giving 2024-02-01 adds an
// entry with both starts and the unchanged status on both sides.
Result<void> write_employment(core::Db& db, std::uint32_t user_no, const PeopleImportRow& r) {
  if (!r.employment_status && !r.employment_start && !r.employment_end) return {};
  // History only when something really changes; an absent value counts as unchanged.
  TRY(db.run("INSERT INTO employment_history(user_no,old_status,new_status,old_start,new_start,old_end,new_end,"
             "changed_by) SELECT user_no,employment_status,COALESCE(?2,employment_status),employment_start,"
             "COALESCE(?3,employment_start),employment_end,COALESCE(?4,employment_end),?5 FROM users WHERE "
             "user_no=?1 AND (employment_status<>COALESCE(?2,employment_status) OR "
             "COALESCE(employment_start,'')<>COALESCE(?3,employment_start,'') OR "
             "COALESCE(employment_end,'')<>COALESCE(?4,employment_end,''))",
             user_no, r.employment_status, r.employment_start, r.employment_end, kImportActor));
  // Must follow the history insert, which takes the old values from this same users row. The other
  // way round, old and new would be equal and no history would be written.
  TRY(db.run("UPDATE users SET employment_status=COALESCE(?2,employment_status),"
             "employment_start=COALESCE(?3,employment_start),employment_end=COALESCE(?4,employment_end) "
             "WHERE user_no=?1",
             user_no, r.employment_status, r.employment_start, r.employment_end));
  // Only a status given by this row sets the mode to 0; new dates for somebody already inactive
  // leave it alone.
  if (r.employment_status == "inactive") TRY(execute_for_position(db, "UPDATE user_access SET mode=0 WHERE user_no=?1", user_no));
  return {};
}

Result<void> write_assignment(core::Db& db, std::uint32_t user_no, const PeopleImportRow& r) {
  if (!r.department && !r.position) return {};
  // A person without an assignment reads as neither, and the row then names at least one that exists (the parse
  // checked the job title, the apply made the missing departments), so "no assignment" always counts as a change.
  const people::HrPair now = TRY(people::current_hr_pair(db, user_no));
  // A name the row gives is resolved to the id of an active entry, and a half it does not give
  // keeps the current id. Comparing ids means that a repeated import of the same names ends at the
  // next check without a new assignment.
  const people::HrPair wanted{
      r.department ? TRY(find_active_hr_id(db, HrKind::department, *r.department)) : now.department_id,
      r.position ? TRY(find_active_hr_id(db, HrKind::position, *r.position)) : now.position_id};
  if (wanted == now) return {};
  TRY(controller::ensure_person_identity(db, user_no));
  // The change takes effect on the row's employment start when it gives one, otherwise today.
  return people::change_hr_assignment(db, user_no, wanted.department_id, wanted.position_id,
                                      r.employment_start.value_or(today()), kImportActor);
}

// Positions that a new person must not get: those held now, and those whose earlier holder's slot clears are not
// all verified yet (the identity check would refuse them).
Result<void> read_taken_positions(core::Db& db, Positions& held, Positions& pending_clear) {
  // The range in both queries keeps the index inside the 65536-bit set, whose set() throws beyond
  // its end.
  auto users = TRY(db.prepare("SELECT user_no FROM users WHERE user_no BETWEEN 1 AND 65535"));
  while (TRY(users.step())) held.set(static_cast<std::size_t>(users.int64(0)));
  // Kept apart from held because held also decides whether a row updates or creates; a position
  // waiting for its clears has to stay out of that decision.
  auto clears = TRY(db.prepare(
      "SELECT DISTINCT user_no FROM pending_clear WHERE state<>'verified' AND user_no BETWEEN 1 AND 65535"));
  while (TRY(clears.step())) pending_clear.set(static_cast<std::size_t>(clears.int64(0)));
  return {};
}

}  // namespace

Result<std::string> apply_import_rows(core::Db& db, std::string_view text, bool update_existing, ImportFill fill,
                                      std::optional<std::int64_t> actor_id,
                                      const std::vector<LegacyDoorGroup>& legacy_groups) {
  const std::vector<PeopleImportRow> rows = TRY(read_import_rows(db, text, fill));
  std::size_t preview_create = 0, preview_update = 0, preview_skip = 0;
  {
    // Counted before the first write, so the preview figures describe the database as the import
    // found it. The block frees the classification before the rows are written.
    const ImportClassification c = TRY(classify_import_rows(db, rows, update_existing, fill));
    preview_create = c.create;
    preview_update = c.update;
    preview_skip = c.skip;
  }
  // Old holders lose the number or card before any row is written, so the outcome does not depend
  // on whether the old or the new holder comes first in the table.
  const std::vector<ImportTakeover> takeovers = TRY(find_import_takeovers(db, rows, update_existing, fill));
  for (const ImportTakeover& t : takeovers)
    TRY(execute_for_position(
        db,
        t.is_card ? "UPDATE users SET card_tag=0,card_display='',updated_at=datetime('now','localtime') WHERE user_no=?1"
                  : "UPDATE users SET emp_id='',updated_at=datetime('now','localtime') WHERE user_no=?1",
        t.holder_user_no));
  // Has to precede the row loop, because write_assignment looks departments up by name and expects
  // to find them.
  for (const std::string& name : TRY(find_new_departments(db, rows))) {
    auto inserted = db.run("INSERT INTO hr_departments(code,name,active) VALUES('',?1,1)", name);
    if (!inserted) return fail(fmt::format("無法建立部門「{}」：{}", name, inserted.error().message));
  }
  const std::uint32_t capacity = controller::user_capacity(db);
  Positions used, held, pending_clear;
  // Explicit positions are collected from the whole table first. Otherwise a row without a
  // position could be given number 7 although a later row names 7 itself.
  for (const PeopleImportRow& r : rows)
    if (r.user_no) used.set(*r.user_no);
  TRY(read_taken_positions(db, held, pending_clear));
  const std::string token = fmt::format("import-{}", platform::unix_ms());
  const bool deleting = fill == web::FillMode::clear && update_existing;
  // Moves only forward, so the search for free positions passes over the range once for the whole
  // table, not once per row.
  std::uint32_t cursor = 1;

  std::size_t created = 0, updated = 0, skipped = 0, deleted = 0;
  ImportAccessTally tally;
  for (const PeopleImportRow& r : rows) {
    if (r.slot_only) {
      if (!deleting || !r.user_no) continue;
      // A person who may not be deleted counts as skipped, and the import goes on.
      if (TRY(deletion_blocker(db, *r.user_no))) {
        ++skipped;
        continue;
      }
      // Queues the deletion, due at once, and leaves the person in place. A position without a
      // person, or a row the table's constraints reject, inserts nothing, so the sum counts new
      // entries only.
      deleted += TRY(db.run("INSERT OR IGNORE INTO pending_user_deletes(user_no,token,due_at,actor_id,actor) "
                            "SELECT ?1,?2,?3,?4,?5 WHERE EXISTS(SELECT 1 FROM users WHERE user_no=?1)",
                            *r.user_no, token, static_cast<std::int64_t>(platform::unix_ms() / 1000), actor_id,
                            kImportActor));
      continue;
    }
    std::uint32_t user_no = 0;
    if (r.user_no) {
      user_no = *r.user_no;
    } else {
      // With positions 1 and 2 held and 3 named by another row, the first search from 1 stops at 4
      // and the next one starts at 5.
      std::uint32_t candidate = cursor;
      while (candidate <= 65535 && (used[candidate] || held[candidate] || pending_clear[candidate])) ++candidate;
      // Without a free position the search ends at 65536, one past the bitset, so this check has
      // to come before the candidate is used as an index. Running out fails the whole import.
      if (candidate > capacity)
        return fail(fmt::format("用戶位置已用完；{}，未匯入任何資料", controller::capacity_overflow_text(db, capacity)));
      user_no = candidate;
      used.set(user_no);
      cursor = user_no + 1;
    }
    // held also gains the people this loop inserts, so it reflects the table as it stands now, not
    // only as it was at the start.
    const bool exists = held[user_no];
    if (exists && !update_existing) {
      ++skipped;
      continue;
    }
    if (exists) {
      // The name is overwritten in any case. Employee number and alias stay when the row's text is
      // empty; card, PIN and the two department numbers stay when their parameter is NULL.
      TRY(db.run("UPDATE users SET name=?2,emp_id=CASE WHEN ?3<>'' THEN ?3 ELSE emp_id END,"
                 "alias=CASE WHEN ?4<>'' THEN ?4 ELSE alias END,card_tag=COALESCE(?5,card_tag),"
                 "card_display=COALESCE(?6,card_display),pin=COALESCE(?7,pin),dept1=COALESCE(?8,dept1),"
                 "dept2=COALESCE(?9,dept2),updated_at=datetime('now','localtime') WHERE user_no=?1",
                 user_no, r.name, r.emp_id, r.alias,
                 r.card ? std::optional<std::int64_t>(r.card->tag) : std::nullopt,
                 r.card ? std::optional<std::string>(r.card->text) : std::nullopt,
                 r.pin ? std::optional<int>(*r.pin) : std::nullopt, r.department1, r.department2));
      if (fill == web::FillMode::clear) TRY(clear_fields(db, user_no, r));
      ++updated;
    } else {
      // A new person has no stored values to fall back on: a missing alias becomes the name, and a
      // missing card, PIN or department number becomes 0.
      TRY(people::insert_person(
          db, people::PersonCore{user_no, r.card ? r.card->tag : 0, r.card ? r.card->text : "", r.emp_id, r.name,
                                 r.alias.empty() ? r.name : r.alias, r.pin.value_or(0),
                                 static_cast<std::uint8_t>(r.department1.value_or(0)),
                                 static_cast<std::uint8_t>(r.department2.value_or(0))}));
      held.set(user_no);
      ++created;
    }
    if (has_legacy_profile(r)) TRY(write_profile(db, user_no, r));
    // Written separately because neither the UPDATE nor the new person's core data above carries
    // the lift floors.
    if (r.lift_floors)
      TRY(db.run("UPDATE users SET lift_floors=?1,updated_at=datetime('now','localtime') WHERE user_no=?2",
                 *r.lift_floors, user_no));
    TRY(write_employment(db, user_no, r));
    TRY(write_assignment(db, user_no, r));
    // Gets exists as read before the insert, so somebody created a moment ago still counts as new
    // here.
    TRY(apply_import_access(db, user_no, r, exists, legacy_groups, tally));
  }

  // Written in the same transaction, so a rollback removes the audit entry together with the data.
  TRY(core::write_audit(db, actor_id, "people_import",
                        fmt::format("created={};updated={};skipped={};legacy_access=not_imported", created, updated,
                                    skipped),
                        "ok"));
  std::string notes = import_access_notes(tally);
  if (deleted != 0)
    notes += fmt::format("整列只有用戶位置的 {} 位已排入刪除（幾秒內完成，下次同步卡機時移除）。", deleted);
  // Counts values, not people: a holder who loses both an employee number and a card adds two.
  if (!takeovers.empty()) notes += fmt::format("{} 筆工號／卡號以匯入檔為主，已從原持有人移除。", takeovers.size());
  return fmt::format("已匯入 {} 位、更新 {} 位、略過 {} 位。姓名、工號、別名、卡號與開門密碼已存入系統；{}其他 701 "
                     "補充欄位保留供查閱。預覽數量：新增 {}、更新 {}、略過 {}。尚未寫入卡機，要另外按「同步卡機」。",
                     created, updated, skipped, notes, preview_create, preview_update, preview_skip);
}

}  // namespace vorn::people_io
