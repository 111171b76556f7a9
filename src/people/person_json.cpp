/*
 * Turns one row into JSON members by column position, so a change to the order of kPersonColumns
 * must be matched by the indexes here.
 */
#include "people/person_json.h"

#include "core/json_text.h"

namespace vorn::people {

void append_text(std::string& out, std::string_view text) {
  out += '"';
  out += core::escape_json_text(text);
  out += '"';
}

void append_person_members(std::string& out, const core::Stmt& row, bool include_pin) {
  // Column 6 is 0 when the person has no user_access row; mode, zone and group_id then come out as
  // null, while the members written through number become 0.
  const bool has_access = row.int64(6) != 0;
  auto number = [&](int col) { out += std::to_string(row.is_null(col) ? 0 : row.int64(col)); };
  auto access_or_null = [&](int col) {
    if (!has_access || row.is_null(col)) out += "null";
    else out += std::to_string(row.int64(col));
  };
  out += "\"user_no\":";
  number(0);
  out += ",\"card\":";
  append_text(out, row.text(1));
  out += ",\"emp_id\":";
  append_text(out, row.text(2));
  out += ",\"name\":";
  append_text(out, row.text(3));
  out += ",\"alias\":";
  append_text(out, row.text(4));
  out += ",\"pin\":";
  if (include_pin) number(5);
  else out += "null";
  // Tells whether a nonzero PIN exists even when include_pin hides its value; NULL and 0 both
  // count as none.
  out += ",\"has_pin\":";
  out += !row.is_null(5) && row.int64(5) != 0 ? "true" : "false";
  out += ",\"access_mode\":";
  access_or_null(7);
  out += ",\"zone\":";
  access_or_null(8);
  out += ",\"group_id\":";
  access_or_null(9);
  static constexpr const char* kZeroWhenMissing[] = {"zone2",         "patrol", "fp_card_omit", "card_fp_omit",
                                                     "expire_enable", "guest",  "pwd_change",   "antipassback",
                                                     "expire_y",      "expire_m", "expire_d"};
  // Name i belongs to column 10 + i: zone2 reads column 10 and expire_d column 20. Names, loop
  // bound and select order must change together.
  for (int i = 0; i < 11; ++i) {
    out += ",\"";
    out += kZeroWhenMissing[i];
    out += "\":";
    number(10 + i);
  }
  out += ",\"employment_status\":";
  append_text(out, row.text(21));
  out += ",\"employment_end\":";
  append_text(out, row.text(22));
  out += ",\"employment_start\":";
  append_text(out, row.text(23));
}

}  // namespace vorn::people
