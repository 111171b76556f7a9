/*
 * Edits the department tree, the positions and people's assignments, answering with a success text
 * or a refusal. The form operations parse their fields, take the write lock through begin(),
 * validate against the stored rows, write, and commit last; TRY or fail() leaves before the
 * commit, which drops the writes made so far. Both ways of moving a person end in
 * change_hr_assignment: the single save calls it with no transaction open, the batch calls it once
 * per changed person inside its own. A field that may be left out is held as an optional within an
 * optional, the outer telling whether it was sent and the inner whether it holds a value or
 * clears.
 */
#include "people/hr.h"

#include <fmt/format.h>

#include <algorithm>
#include <set>
#include <vector>

#include "core/parse.h"
#include "core/settings.h"
#include "core/text.h"

namespace vorn::people {

namespace {

// Shared by the operations that address a row by id: an UPDATE or DELETE that changes no rows
// means the id is no longer stored, and is answered with this text.
constexpr std::string_view kDepartmentGoneText = "找不到這個部門，請重新整理";
constexpr std::string_view kPositionGoneText = "找不到這個職務，請重新整理";
// The proposed parent is looked at with moves == 0 and its nth ancestor with moves == n, so a
// parent with 100 departments above it passes and one with 101 is refused.
constexpr int kMaxParentMoves = 101;

// An immediate transaction takes SQLite's write lock at the start, so what the checks read cannot
// be changed by another connection before the writes that rely on it.
Result<core::Transaction> begin(core::Db& db) { return core::Transaction::begin(db, core::Transaction::Kind::immediate); }

// A YYYY-MM-DD that names a real date and is written exactly so: leading zeros, no blanks.
bool exact_date(std::string_view text) { return web::is_valid_ymd(text).has_value(); }

// A table name cannot be a bound parameter, so it is formatted into the SQL; the callers pass
// literals, and form text must not reach it. No id and a row that is gone both give "".
Result<std::string> name_of(core::Db& db, std::string_view table, std::optional<std::int64_t> id) {
  if (!id) return std::string();
  const std::string sql = fmt::format("SELECT name FROM {} WHERE id=?1", table);
  return TRY(db.query_text(sql, *id)).value_or("");
}

// False for a missing row as well as an inactive one, so one refusal covers both. The table name
// is formatted in, as in name_of.
Result<bool> usable(core::Db& db, std::string_view table, std::int64_t id) {
  const std::string sql = fmt::format("SELECT active<>0 FROM {} WHERE id=?1", table);
  return TRY(db.query_int(sql, id)).value_or(0) != 0;
}

// The field as a number of a person's position: none when absent; a value (none = clear) when present.
std::optional<std::optional<std::uint32_t>> manager_field(const web::FormFields& f) {
  auto it = f.find("manager_user_no");
  if (it == f.end()) return std::nullopt;
  auto n = core::parse_int<std::uint32_t>(it->second);
  // Zero and text that does not parse clear the manager rather than being refused. The explicit
  // empty inner optional matters: returning nullopt here would mean "not sent" and leave the old
  // manager in place.
  if (!n || *n == 0) return std::optional<std::uint32_t>();
  return std::optional<std::uint32_t>(*n);
}

// Just the exact text "0" switches a row off; any other text counts as active.
bool active_field(const web::FormFields& f) { return web::form_text(f, "active") != "0"; }

}  // namespace

// Walks up from the proposed parent and refuses if it meets the department being edited, since
// that link would close a loop. For a new department there is no id to meet, so existence and
// depth are what is checked. Call it inside the transaction that writes the parent, or the tree
// may change in between.
Result<void> check_department_parent(core::Db& db, std::optional<std::int64_t> department_id,
                                     std::optional<std::int64_t> parent_id) {
  if (!parent_id) return {};
  if (!TRY(db.query_int("SELECT 1 FROM hr_departments WHERE id=?1", *parent_id)))
    return fail("上層部門不存在，請重新整理");
  std::int64_t reached = *parent_id;
  for (int moves = 0;; ++moves) {
    // Tested before moving up, so the first round catches a department named as its own parent.
    // With 1 above 2 above 3, moving 1 under 3 reaches 3, 2, then 1 and is refused.
    if (department_id && reached == *department_id) return fail("上層部門不能是自己或自己的下層部門");
    // Also ends the walk if the stored links already form a loop that does not contain the
    // department.
    if (moves == kMaxParentMoves) return fail("部門層級過深");
    auto up = TRY(db.query_int("SELECT parent_id FROM hr_departments WHERE id=?1", reached));
    if (!up) return {};
    // A parent_id pointing to a row that no longer exists ends the walk as if the top had been
    // reached.
    if (!TRY(db.query_int("SELECT 1 FROM hr_departments WHERE id=?1", *up))) return {};
    reached = *up;
  }
}

// A number without a users row gives false, like one whose status is 'inactive'. Someone in
// 'leave_pending' still counts as not left.
Result<bool> person_not_left(core::Db& db, std::uint32_t user_no) {
  return TRY(db.query_int("SELECT EXISTS(SELECT 1 FROM users WHERE user_no=?1 AND employment_status<>'inactive')",
                          user_no))
             .value_or(0) != 0;
}

// A person without an assignment row, one whose row holds two nulls and a number without an active
// identity all give the same empty pair. Callers that must tell them apart need their own query,
// as change_hr_assignment has.
Result<HrPair> current_hr_pair(core::Db& db, std::uint32_t user_no) {
  auto stmt = TRY(db.prepare(
      "SELECT a.department_id,a.position_id FROM hr_person_assignments a JOIN person_identity p ON p.id=a.person_id "
      "AND p.retired_at IS NULL WHERE p.user_no=?1"));
  TRY(stmt.bind(1, user_no));
  HrPair pair;
  if (TRY(stmt.step())) pair = {stmt.opt_int64(0), stmt.opt_int64(1)};
  return pair;
}

// Compares the request with the stored row, then writes a history entry and the current row
// together. Both writes belong to one transaction, its own or the caller's, so after a refusal a
// caller with an open transaction must roll back rather than commit.
Result<void> change_hr_assignment(core::Db& db, std::uint32_t user_no, std::optional<std::int64_t> department_id,
                                  std::optional<std::int64_t> position_id, std::string_view effective_from,
                                  std::string_view changed_by) {
  if (!exact_date(effective_from)) return fail("生效日期格式無效");
  // On its own the change reads and writes in one immediate transaction, so no other writer slips in between.
  std::optional<core::Transaction> own;
  // SQLite does not nest BEGIN, so a transaction is opened just when none is running. Left
  // uncommitted, it is rolled back when own goes out of scope.
  if (!db.in_transaction()) own.emplace(TRY(begin(db)));
  // Checked even when the id equals the stored one: a person in a deactivated department cannot
  // get a new position while keeping that department.
  if (department_id && !TRY(usable(db, "hr_departments", *department_id))) return fail("請選擇有效部門");
  if (position_id && !TRY(usable(db, "hr_positions", *position_id))) return fail("請選擇有效職務");
  auto person = db.query_int("SELECT id FROM person_identity WHERE user_no=?1 AND retired_at IS NULL", user_no);
  if (!person || !*person) return fail("找不到這位人員，請重新整理");
  const std::int64_t person_id = **person;

  // Kept apart from the two ids because a row may exist with both null, left by an earlier
  // clearing.
  bool has_row = false;
  std::optional<std::int64_t> old_department, old_position;
  std::string old_from;
  {
    auto stmt = TRY(db.prepare("SELECT department_id,position_id,effective_from FROM hr_person_assignments "
                               "WHERE person_id=?1"));
    TRY(stmt.bind(1, person_id));
    if (TRY(stmt.step())) {
      has_row = true;
      old_department = stmt.opt_int64(0);
      old_position = stmt.opt_int64(1);
      old_from = stmt.text(2);
    }
  }
  // The date is part of the comparison: the same department and position from 2024-02-01 instead
  // of 2024-01-01 is a change and gets its own history entry.
  if (has_row && old_department == department_id && old_position == position_id && old_from == effective_from)
    return fail("部門與職務沒有變更");
  // Clearing both is allowed when there is something to clear. The row then stays with two nulls,
  // and a second clearing under another date is refused here.
  if (!department_id && !position_id && (!has_row || (!old_department && !old_position)))
    return fail("請至少設定部門或職務");

  // The names go into the history as text beside the ids, so an old entry still reads as it did
  // after a department or position is renamed or deleted.
  const std::string old_department_name = TRY(name_of(db, "hr_departments", old_department));
  const std::string old_position_name = TRY(name_of(db, "hr_positions", old_position));
  const std::string department_name = TRY(name_of(db, "hr_departments", department_id));
  const std::string position_name = TRY(name_of(db, "hr_positions", position_id));
  TRY(db.run("INSERT INTO hr_assignment_history(person_id,user_no,old_department_id,old_position_id,"
             "new_department_id,new_position_id,old_department,old_position,department,position,effective_from,"
             "changed_by) VALUES(?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11,?12)",
             person_id, user_no, old_department, old_position, department_id, position_id, old_department_name,
             old_position_name, department_name, position_name, effective_from, changed_by));
  // One row per person identity: the first assignment inserts, later ones overwrite it, nulls
  // included. The earlier state survives in the history row written above.
  TRY(db.run("INSERT INTO hr_person_assignments(person_id,department_id,position_id,effective_from) "
             "VALUES(?1,?2,?3,?4) ON CONFLICT(person_id) DO UPDATE SET department_id=excluded.department_id,"
             "position_id=excluded.position_id,effective_from=excluded.effective_from,"
             "updated_at=datetime('now','localtime')",
             person_id, department_id, position_id, effective_from));
  // With a caller's transaction own is empty and nothing is committed here, which lets a batch
  // still undo this person when a later one is refused.
  if (own) TRY(own->commit());
  return {};
}

// Creates a department without an id, updates it with one. Parent, manager and approvers that were
// not sent stay untouched; name and active are written each time, so an update must send the name.
Result<std::string> save_hr_department(core::Db& db, const web::FormFields& f) {
  const std::optional<std::int64_t> id = TRY(web::parse_opt_id(web::form_text(f, "id")));
  const bool active = active_field(f);
  std::optional<std::optional<std::int64_t>> parent;
  if (auto it = f.find("parent_id"); it != f.end()) {
    auto n = core::parse_int<std::int64_t>(it->second);
    // The conditional has the type optional<int64_t>, so its empty result still fills the outer
    // optional and means "move to the top". Assigning a bare nullopt to parent would mean "not
    // sent".
    parent = (n && *n > 0) ? std::optional<std::int64_t>(*n) : std::nullopt;
  }
  const auto manager = manager_field(f);
  // Sent but empty gives an empty list, which removes all co-approvers. Pieces that are no number
  // are passed over: "12, x,7" gives 12 and 7.
  std::optional<std::vector<std::uint32_t>> approvers;
  if (auto it = f.find("approvers"); it != f.end()) {
    approvers.emplace();
    for (std::string_view piece : core::split(it->second, ','))
      if (auto n = core::parse_int<std::uint32_t>(core::trim(piece))) approvers->push_back(*n);
  }

  // One transaction from the first read to the last write: a refusal at any step leaves the department as it was.
  auto tx = TRY(begin(db));
  std::string code;
  // An update without a code field keeps the stored code, whereas a blank one sent clears it.
  if (auto it = f.find("code"); it != f.end()) code = it->second;
  else if (id) code = TRY(db.query_text("SELECT code FROM hr_departments WHERE id=?1", *id)).value_or("");
  code = std::string(core::trim(code));
  const std::string name(core::trim(web::form_text(f, "name")));
  if (parent) TRY(check_department_parent(db, id, *parent));
  if (name.empty()) return fail("部門名稱必填");
  // Counts characters, not bytes: 80 Chinese characters pass although they take 240 bytes in
  // UTF-8.
  if (core::utf8_char_count(name) > 80 || core::utf8_char_count(code) > 30)
    return fail("部門名稱最多 80 字，代碼最多 30 字");
  // Departments without a code may be many, so only a non-empty one must be unique. NOCASE makes
  // "ab1" clash with "AB1", and id<>?2 keeps a department from clashing with itself.
  if (!code.empty()) {
    auto taken = id ? TRY(db.query_int("SELECT EXISTS(SELECT 1 FROM hr_departments WHERE code=?1 COLLATE NOCASE "
                                       "AND id<>?2)",
                                       code, *id))
                    : TRY(db.query_int("SELECT EXISTS(SELECT 1 FROM hr_departments WHERE code=?1 COLLATE NOCASE)",
                                       code));
    if (taken.value_or(0) != 0) return fail("部門代碼已存在，請使用不同代碼");
  }
  std::int64_t department = 0;
  if (id) {
    if (TRY(db.run("UPDATE hr_departments SET code=?1,name=?2,active=?3,updated_at=datetime('now','localtime') "
                   "WHERE id=?4",
                   code, name, active, *id)) == 0)
      return fail(std::string(kDepartmentGoneText));
    department = *id;
  } else {
    // Once siblings have been ordered, the highest sort_order is above 0 and the new department
    // goes after it: 1, 2, 3 gives 4. The maximum is taken over the whole table. While all are 0
    // the new one gets 0 too, leaving the name to decide the order.
    TRY(db.run("INSERT INTO hr_departments(code,name,active,sort_order) VALUES(?1,?2,?3,(SELECT CASE WHEN "
               "COALESCE(MAX(sort_order),0)>0 THEN MAX(sort_order)+1 ELSE 0 END FROM hr_departments))",
               code, name, active));
    department = db.last_insert_rowid();
  }
  if (parent) TRY(db.run("UPDATE hr_departments SET parent_id=?1 WHERE id=?2", *parent, department));
  if (manager) {
    if (*manager && !TRY(person_not_left(db, **manager))) return fail("部門主管必須是在職人員");
    TRY(db.run("UPDATE hr_departments SET manager_user_no=?1 WHERE id=?2", *manager, department));
  }
  if (approvers) {
    // Read after the manager was written, so a manager set in this same save is the one left out
    // below.
    const auto current = TRY(db.query_int("SELECT manager_user_no FROM hr_departments WHERE id=?1", department));
    TRY(db.run("DELETE FROM hr_department_approvers WHERE department_id=?1", department));
    // The set drops repeats, which would otherwise insert the same pair twice. With manager 3,
    // "5,3,5" stores just 5.
    const std::set<std::uint32_t> distinct(approvers->begin(), approvers->end());
    for (std::uint32_t user_no : distinct) {
      if (current && *current == user_no) continue;
      if (!TRY(person_not_left(db, user_no))) return fail("共同審核人必須是在職人員");
      TRY(db.run("INSERT INTO hr_department_approvers(department_id,user_no) VALUES(?1,?2)", department, user_no));
    }
  }
  TRY(tx.commit());
  return std::string("部門已儲存");
}

// The name alone identifies a position to users, so it must be unique regardless of ASCII case,
// inactive positions included. The text checks need no database and run before the lock is taken.
Result<std::string> save_hr_position(core::Db& db, const web::FormFields& f) {
  const std::optional<std::int64_t> id = TRY(web::parse_opt_id(web::form_text(f, "id")));
  const bool active = active_field(f);
  const std::string name(core::trim(web::form_text(f, "name")));
  if (name.empty()) return fail("職務名稱必填");
  if (core::utf8_char_count(name) > 80) return fail("職務名稱最多 80 字");
  auto tx = TRY(begin(db));
  auto taken = id ? TRY(db.query_int("SELECT EXISTS(SELECT 1 FROM hr_positions WHERE name=?1 COLLATE NOCASE AND "
                                     "id<>?2)",
                                     name, *id))
                  : TRY(db.query_int("SELECT EXISTS(SELECT 1 FROM hr_positions WHERE name=?1 COLLATE NOCASE)", name));
  if (taken.value_or(0) != 0) return fail("職務名稱已存在，請使用不同名稱");
  if (id) {
    if (TRY(db.run("UPDATE hr_positions SET name=?1,active=?2,updated_at=datetime('now','localtime') WHERE id=?3",
                   name, active, *id)) == 0)
      return fail(std::string(kPositionGoneText));
  } else {
    TRY(db.run("INSERT INTO hr_positions(name,active) VALUES(?1,?2)", name, active));
  }
  TRY(tx.commit());
  return std::string("職務已儲存");
}

Result<std::string> delete_hr_department(core::Db& db, const web::FormFields& f) {
  const std::int64_t id = TRY(web::form_id(f));
  // The counts and the delete in one transaction, so no assignment lands in a department that then vanishes.
  auto tx = TRY(begin(db));
  auto stmt = TRY(db.prepare("SELECT (SELECT COUNT(*) FROM hr_person_assignments WHERE department_id=?1),"
                             "(SELECT COUNT(*) FROM hr_departments WHERE parent_id=?1)"));
  TRY(stmt.bind(1, id));
  TRY(stmt.step());
  const std::int64_t members = stmt.int64(0), children = stmt.int64(1);
  // The counts are copied out first because a reset makes the row's columns unreadable. It also
  // ends the read before the deletes.
  sqlite3_reset(stmt.raw());
  if (children > 0) return fail("底下還有下層，請先移走或刪除下層");
  if (members > 0) return fail(fmt::format("還有 {} 位成員，請先移出成員（或改用停用）", members));
  // Approver rows go before the department they refer to. If the department turns out to be gone,
  // the refusal below undoes this delete too.
  TRY(db.run("DELETE FROM hr_department_approvers WHERE department_id=?1", id));
  if (TRY(db.run("DELETE FROM hr_departments WHERE id=?1", id)) == 0) return fail(std::string(kDepartmentGoneText));
  TRY(tx.commit());
  return std::string("已刪除");
}

// Counts the assignments still pointing here in the same transaction as the delete, so none can be
// added between the two. Past history is no obstacle, as it holds the name as text.
Result<std::string> delete_hr_position(core::Db& db, const web::FormFields& f) {
  const std::int64_t id = TRY(web::form_id(f));
  auto tx = TRY(begin(db));
  const auto members = TRY(db.query_int("SELECT COUNT(*) FROM hr_person_assignments WHERE position_id=?1", id));
  if (members.value_or(0) > 0)
    return fail(fmt::format("還有 {} 位使用這個職務，請先改掉（或改用停用）", members.value_or(0)));
  if (TRY(db.run("DELETE FROM hr_positions WHERE id=?1", id)) == 0) return fail(std::string(kPositionGoneText));
  TRY(tx.commit());
  return std::string("已刪除");
}

Result<std::string> move_hr_department(core::Db& db, const web::FormFields& f) {
  std::optional<std::int64_t> parent;
  // Unlike the save, a missing parent_id is not "leave as is" here: it moves the department to the
  // top level, as does 0.
  if (auto n = core::parse_int<std::int64_t>(web::form_text(f, "parent_id")); n && *n > 0) parent = *n;
  const std::int64_t id = TRY(web::form_id(f));
  const std::vector<std::int64_t> order = web::form_id_list(f, "order");
  auto tx = TRY(begin(db));
  TRY(check_department_parent(db, id, parent));
  if (TRY(db.run("UPDATE hr_departments SET parent_id=?1 WHERE id=?2", parent, id)) == 0)
    return fail(std::string(kDepartmentGoneText));
  // Numbers the ids from 1 in the order sent: 7, 3, 9 get 1, 2, 3. An id without a row changes
  // nothing and still uses up its number.
  auto stmt = TRY(db.prepare("UPDATE hr_departments SET sort_order=?1 WHERE id=?2"));
  for (std::size_t i = 0; i < order.size(); ++i) {
    TRY(stmt.bind_all(static_cast<std::int64_t>(i + 1), order[i]));
    TRY(stmt.run());
    // SQLite refuses new bindings on a statement that was stepped and not reset, so this must come
    // before the next round.
    sqlite3_reset(stmt.raw());
  }
  TRY(tx.commit());
  return std::string("已移動");
}

// Opens no transaction of its own, so change_hr_assignment opens and commits one; the date and
// both ids are checked there.
Result<std::string> save_hr_assignment(core::Db& db, const web::FormFields& f, std::string_view changed_by) {
  auto user_no = core::parse_int<std::uint32_t>(web::form_text(f, "user_no"));
  if (!user_no) return fail("請選擇人員");
  const auto department = TRY(web::parse_opt_id(web::form_text(f, "department_id")));
  const auto position = TRY(web::parse_opt_id(web::form_text(f, "position_id")));
  TRY(change_hr_assignment(db, *user_no, department, position, web::form_text(f, "effective_from"), changed_by));
  return std::string("任職資料已儲存，異動已記錄");
}

namespace {

// keep, or the new value (none = clear) of a batch field.
std::optional<std::optional<std::int64_t>> batch_field(const web::FormFields& f, std::string_view key) {
  // Whatever was sent but is no positive id falls through to the last return and clears the field.
  const web::PositiveId v = web::form_positive_id(f, key);
  if (std::holds_alternative<web::FieldAbsent>(v)) return std::nullopt;
  if (const auto* id = std::get_if<std::int64_t>(&v)) return std::optional<std::int64_t>(*id);
  return std::optional<std::int64_t>();
}

}  // namespace

Result<std::string> batch_hr_assignment(core::Db& db, const web::FormFields& f, std::string_view changed_by) {
  std::vector<std::uint32_t> user_nos;
  // Numbers outside 32 bits are dropped before the cast, which would otherwise wrap: 4294967296
  // would become person 0.
  for (std::int64_t n : web::form_id_list(f, "user_nos"))
    if (n >= 0 && n <= 4294967295LL) user_nos.push_back(static_cast<std::uint32_t>(n));
  if (user_nos.empty()) return fail("請先選擇人員");
  const auto department = batch_field(f, "department_id");
  const auto position = batch_field(f, "position_id");
  // Taken once, so a batch running over midnight gives everyone the same date.
  const std::string today = core::format_local_date(core::unix_now());
  auto tx = TRY(begin(db));
  std::size_t updated = 0;
  for (std::uint32_t user_no : user_nos) {
    const HrPair old = TRY(current_hr_pair(db, user_no));
    // A field not sent keeps each person's own value: with just department 4 sent, someone in
    // department 2 and position 7 ends in 4 and 7.
    const HrPair now{department ? *department : old.department_id, position ? *position : old.position_id};
    // Without this skip, change_hr_assignment could refuse an unchanged person and with that the
    // whole batch. A number listed twice is skipped the second time, since the read already sees
    // the first change.
    if (now == old) continue;
    TRY(change_hr_assignment(db, user_no, now.department_id, now.position_id, today, changed_by));
    ++updated;
  }
  TRY(tx.commit());
  return fmt::format("已更新 {} 位", updated);
}

}  // namespace vorn::people
