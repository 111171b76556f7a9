/*
 * Writes a person's core row and reads everyone back as one JSON array. The export takes its
 * columns and members from the same shared helpers as the people list, so a change there alters
 * both.
 */
#include "people/people_rows.h"

#include "controller/identity.h"
#include "people/person_json.h"

namespace vorn::people {

Result<void> insert_person(core::Db& db, const PersonCore& p) {
  // Comes first, so a refused position leaves the users row untouched.
  TRY(controller::ensure_person_identity(db, p.user_no));
  TRY(db.run("INSERT INTO users(user_no,card_tag,card_display,emp_id,name,alias,pin,dept1,dept2,updated_at) "
             "VALUES(?1,?2,?3,?4,?5,?6,?7,?8,?9,datetime('now','localtime')) "
             "ON CONFLICT(user_no) DO UPDATE SET card_tag=excluded.card_tag,card_display=excluded.card_display,"
             "emp_id=excluded.emp_id,name=excluded.name,alias=excluded.alias,pin=excluded.pin,dept1=excluded.dept1,"
             "dept2=excluded.dept2,updated_at=excluded.updated_at",
             p.user_no, p.card_tag, p.card_display, p.emp_id, p.name, p.alias, static_cast<int>(p.pin),
             static_cast<int>(p.dept1), static_cast<int>(p.dept2)));
  return {};
}

Result<std::string> export_people_rows(core::Db& db, bool include_pin) {
  // The left join keeps people who have no access settings.
  auto stmt = TRY(db.prepare(std::string("SELECT ") + kPersonColumns +
                             " FROM users u LEFT JOIN user_access a ON a.user_no=u.user_no ORDER BY u.user_no"));
  std::string out = "[";
  bool first = true;
  while (TRY(stmt.step())) {
    if (!first) out += ',';
    first = false;
    out += '{';
    append_person_members(out, stmt, include_pin);
    // Written apart from the shared members, though kPersonColumns already selects its column.
    out += ",\"lift_floors\":";
    append_text(out, stmt.text(kLiftFloorsColumn));
    out += '}';
  }
  out += ']';
  return out;
}

}  // namespace vorn::people
