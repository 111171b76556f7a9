/*
 * Reads and writes a person's access row and finds the built-in group that a new person starts
 * with. save_person_access and read_person_access carry the same 14 values between PersonAccess
 * and user_access, so a new column has to be added to both SQL texts and to both value lists.
 * default_person_access only builds a value; storing it takes a separate save.
 */
#include "access/access_store.h"

#include "access/retired_zones.h"

namespace vorn::access {

Result<void> save_person_access(core::Db& db, std::uint32_t user_no, const PersonAccess& a) {
  // Checked before the statement is prepared, so a refusal leaves the old row untouched.
  if (TRY(any_zone_retired(db, a.zone, a.zone2))) return fail(std::string(kRetiredZoneText));
  auto stmt = TRY(db.prepare(
      "INSERT INTO user_access(user_no,mode,zone,group_id,zone2,patrol,fp_card_omit,card_fp_omit,expire_enable,"
      "guest,pwd_change,antipassback,expire_y,expire_m,expire_d) VALUES(?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11,?12,?13,"
      "?14,?15) ON CONFLICT(user_no) DO UPDATE SET mode=excluded.mode,zone=excluded.zone,group_id=excluded.group_id,"
      "zone2=excluded.zone2,patrol=excluded.patrol,fp_card_omit=excluded.fp_card_omit,"
      "card_fp_omit=excluded.card_fp_omit,expire_enable=excluded.expire_enable,guest=excluded.guest,"
      "pwd_change=excluded.pwd_change,antipassback=excluded.antipassback,expire_y=excluded.expire_y,"
      "expire_m=excluded.expire_m,expire_d=excluded.expire_d"));
  // The order follows the VALUES list, not the members of PersonAccess: group_id comes fourth here
  // but first in the struct. A swap of two numbers would still compile.
  TRY(stmt.bind_all(user_no, static_cast<int>(a.mode), static_cast<int>(a.zone), a.group_id,
                    static_cast<int>(a.zone2), a.patrol, a.fp_card_omit, a.card_fp_omit, a.expire_enable, a.guest,
                    a.pwd_change, a.antipassback, static_cast<int>(a.expire_y), static_cast<int>(a.expire_m),
                    static_cast<int>(a.expire_d)));
  TRY(stmt.run());
  return {};
}

Result<std::optional<PersonAccess>> read_person_access(core::Db& db, std::uint32_t user_no) {
  auto stmt = TRY(db.prepare(
      "SELECT mode,zone,group_id,zone2,patrol,fp_card_omit,card_fp_omit,expire_enable,guest,pwd_change,antipassback,"
      "expire_y,expire_m,expire_d FROM user_access WHERE user_no=?1"));
  TRY(stmt.bind(1, user_no));
  // No row is a normal answer, distinct from a database error; no defaults are filled in here.
  if (!TRY(stmt.step())) return std::optional<PersonAccess>();
  PersonAccess a;
  // Columns count from 0, unlike the parameter above. The cast keeps the low 8 bits, so a stored
  // 256 would read as 0.
  a.mode = static_cast<std::uint8_t>(stmt.int64(0));
  a.zone = static_cast<std::uint8_t>(stmt.int64(1));
  a.group_id = stmt.int64(2);
  a.zone2 = static_cast<std::uint8_t>(stmt.int64(3));
  a.patrol = stmt.int64(4) != 0;
  a.fp_card_omit = stmt.int64(5) != 0;
  a.card_fp_omit = stmt.int64(6) != 0;
  a.expire_enable = stmt.int64(7) != 0;
  a.guest = stmt.int64(8) != 0;
  a.pwd_change = stmt.int64(9) != 0;
  a.antipassback = stmt.int64(10) != 0;
  a.expire_y = static_cast<std::uint8_t>(stmt.int64(11));
  a.expire_m = static_cast<std::uint8_t>(stmt.int64(12));
  a.expire_d = static_cast<std::uint8_t>(stmt.int64(13));
  return std::optional<PersonAccess>(a);
}

Result<std::int64_t> builtin_all_group_id(core::Db& db) {
  auto id = TRY(db.query_int("SELECT id FROM access_groups WHERE builtin='all'"));
  // A missing group becomes an error, so a caller cannot mistake it for a usable id.
  if (!id) return core::no_rows();
  return *id;
}

Result<PersonAccess> default_person_access(core::Db& db) {
  // The other defaults come from the member initialisers of PersonAccess, so changing those
  // changes what this returns.
  PersonAccess access;
  access.group_id = TRY(builtin_all_group_id(db));
  return access;
}

}  // namespace vorn::access
