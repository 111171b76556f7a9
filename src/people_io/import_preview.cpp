/*
 * Turns the table text into the JSON preview. preview_people_import parses the rows through
 * read_import_rows, looks for missing departments, classifies the rows and finds the takeovers,
 * then joins the results into one object. The classified rows point into the parsed vector, so
 * that vector has to live unchanged until the JSON is built. The update option and fill mode must
 * be the same in every step that takes them, or the states, takeovers and counts would describe
 * different imports.
 */
#include "people_io/import_preview.h"

#include <unordered_set>

#include <fmt/format.h>

#include "controller/capacity.h"
#include "core/text.h"
#include "people/hr.h"
#include "people_io/import_deletes.h"
#include "people_io/import_lookups.h"
#include "people_io/stored_people.h"
#include "web/reply.h"

namespace vorn::people_io {

namespace {

// Removes from an existing person's row what the stored person already has, so only blank fields get filled.
Result<void> keep_stored_values(core::Db& db, const StoredPerson& p, PeopleImportRow& r) {
  // The name is overwritten with the stored one rather than emptied, so the row still carries a
  // name; a stored name of only spaces counts as blank and lets the table's name through.
  if (!core::trim_unicode_space(p.name).empty()) r.name = p.name;
  if (!p.emp_id.empty()) r.emp_id.clear();
  if (!p.alias.empty()) r.alias.clear();
  // A stored 0 counts as no card or no PIN, so the table's value can fill it; with any other
  // number the row's value is dropped.
  if (p.card_tag != 0) r.card.reset();
  if (p.pin != 0) r.pin.reset();
  if (!p.lift_floors.empty()) r.lift_floors.reset();
  if (text_given(p.employment_start)) r.employment_start.reset();
  if (text_given(p.employment_end)) r.employment_end.reset();
  const people::HrPair assigned = TRY(people::current_hr_pair(db, *r.user_no));
  if (assigned.department_id) r.department.reset();
  if (assigned.position_id) r.position.reset();
  auto stmt = TRY(db.prepare(
      "SELECT gender,birthday,national_id,phone,email,address,car_no,phone2 FROM legacy_user_profiles WHERE user_no=?1"));
  TRY(stmt.bind(1, *r.user_no));
  // A person with no profile record lacks all these fields, so the row's values stay.
  if (!TRY(stmt.step())) return {};
  if (!stmt.is_null(0)) r.gender.reset();
  // The order must match the SELECT: gender is column 0, so texts[0], the birthday, pairs with
  // column 1 and texts[6], phone2, with column 7.
  std::optional<std::string>* texts[] = {&r.birthday, &r.national_id, &r.phone, &r.email,
                                         &r.address,  &r.car_no,      &r.phone2};
  for (int i = 0; i < 7; ++i)
    if (text_given(stmt.opt_text(i + 1))) texts[i]->reset();
  return {};
}

std::string row_error(std::size_t row, std::string_view text) { return fmt::format("第 {} 列：{}", row, text); }

}  // namespace

Result<std::vector<PeopleImportRow>> read_import_rows(core::Db& db, std::string_view text, ImportFill fill) {
  std::vector<PeopleImportRow> rows = TRY(parse_people_table(db, text));
  // Only the empty mode edits rows; for keep and clear they go on as parsed.
  if (fill != web::FillMode::empty) return rows;
  const StoredPeople people = TRY(StoredPeople::read(db));
  for (PeopleImportRow& r : rows) {
    if (!r.user_no) continue;
    if (const StoredPerson* p = people.find(*r.user_no)) TRY(keep_stored_values(db, *p, r));
  }
  return rows;
}

// A repeated value or a new position above the capacity fails the whole table, not just its row,
// and no partial result is returned.
Result<ImportClassification> classify_import_rows(core::Db& db, const std::vector<PeopleImportRow>& rows,
                                                  bool update_existing, ImportFill fill) {
  const StoredPeople people = TRY(StoredPeople::read(db));
  const std::uint32_t capacity = controller::user_capacity(db);
  ImportClassification out;
  out.rows.reserve(rows.size());
  std::unordered_set<std::uint32_t> positions, cards;
  // These are views into the rows' own strings, so nothing may change the rows while the set is in
  // use.
  std::unordered_set<std::string_view> emp_ids;
  for (const PeopleImportRow& r : rows) {
    bool exists = false;
    if (r.user_no) {
      const std::uint32_t n = *r.user_no;
      // Runs before the slot-only branch, so a slot-only row and a full row for the same position
      // also collide.
      if (!positions.insert(n).second) return fail(row_error(r.row, fmt::format("用戶位置 #{} 在檔案中重複", n)));
      exists = people.exists(n);
      if (r.slot_only) {
        if (!exists) {
          out.rows.push_back({&r, "略過", "整列只有用戶位置，系統內也沒有這位"});
          ++out.skip;
        } else if (fill != web::FillMode::clear || !update_existing) {
          out.rows.push_back({&r, "略過", "整列只有用戶位置；選「以表格為主」才會刪除"});
          ++out.skip;
        } else if (auto blocked = TRY(deletion_blocker(db, n))) {
          out.rows.push_back({&r, "略過", std::move(*blocked)});
          ++out.skip;
        } else {
          out.rows.push_back({&r, "刪除", fmt::format("整列只有用戶位置；刪除 #{}（下次同步從卡機移除）", n)});
        }
        // A slot-only row is finished here and never reaches the create and update states below.
        continue;
      }
      // The capacity is read once; the shared check words the refusal of a position above it.
      if (!exists && n > capacity) {
        // People already stored above the capacity are not refused: with a capacity of 1000, a new
        // #1001 gets here but an existing #1001 does not.
        if (auto refused = controller::check_user_capacity(db, n); !refused)
          return fail(row_error(r.row, fmt::format("#{} 超過上限；{}", n, refused.error().message)));
      }
    }
    if (!r.emp_id.empty() && !emp_ids.insert(r.emp_id).second)
      return fail(row_error(r.row, fmt::format("工號 {} 在檔案中重複", r.emp_id)));
    if (exists && update_existing) {
      out.rows.push_back(
          {&r, "更新", fmt::format("位置 #{} 已存在；更新姓名、工號、別名及有填寫的卡號／密碼", *r.user_no)});
      ++out.update;
    } else if (exists) {
      out.rows.push_back({&r, "略過", fmt::format("位置 #{} 已存在", *r.user_no)});
      ++out.skip;
    } else {
      out.rows.push_back({&r, "新增", r.user_no ? "用指定位置建立" : "由系統分配位置"});
      ++out.create;
    }
    // Checked for skipped rows too, so a card on a row that changes nothing still refuses its
    // repeat further down. Tag 0 may repeat.
    if (r.card && r.card->tag != 0 && !cards.insert(r.card->tag).second)
      return fail(row_error(r.row, "卡號在匯入檔內重複"));
  }
  return out;
}

// Works in two passes, because a holder may come later in the table than the row that takes its
// value. With update on, if row 2 gives #5 the number A1 held by #7 and row 3 gives #7 the number
// B2, the first pass puts 5 and 7 in emp_id_set, and the second reports nothing for A1 since #7
// loses it anyway.
Result<std::vector<ImportTakeover>> find_import_takeovers(core::Db& db, const std::vector<PeopleImportRow>& rows,
                                                          bool update_existing, ImportFill fill) {
  const StoredPeople people = TRY(StoredPeople::read(db));
  const bool clear = fill == web::FillMode::clear;
  // Positions whose stored employee number or card this import replaces or clears anyway.
  std::unordered_set<std::uint32_t> emp_id_set, card_set;
  std::vector<const PeopleImportRow*> listed;
  for (const PeopleImportRow& r : rows) {
    if (!r.user_no) {
      listed.push_back(&r);
      continue;
    }
    const std::uint32_t n = *r.user_no;
    // The import skips such a row, so it takes nothing, and its person's stored values can still
    // be lost to another row.
    if (!update_existing && people.exists(n)) continue;
    if (!r.emp_id.empty() || (clear && (r.slot_only || r.clears(ClearedField::emp_id)))) emp_id_set.insert(n);
    // A card with tag 0 counts here, since it replaces the stored one, yet takes nothing from
    // others below.
    if (r.card || (clear && (r.slot_only || r.clears(ClearedField::card)))) card_set.insert(n);
    if (!r.slot_only) listed.push_back(&r);
  }
  std::vector<ImportTakeover> out;
  for (const PeopleImportRow* r : listed) {
    auto take = [&](std::span<const std::uint32_t> holders, const std::unordered_set<std::uint32_t>& handled,
                    const std::string& value, bool is_card) {
      for (std::uint32_t holder : holders) {
        if ((r->user_no && holder == *r->user_no) || handled.contains(holder)) continue;
        out.push_back({value, holder, people.find(holder)->name, r->user_no, r->row, is_card});
      }
    };
    if (!r->emp_id.empty()) take(people.with_emp_id(r->emp_id), emp_id_set, r->emp_id, false);
    if (r->card && r->card->tag != 0) take(people.with_card(r->card->tag), card_set, r->card->text, true);
  }
  return out;
}

Result<std::vector<std::string>> find_new_departments(core::Db& db, const std::vector<PeopleImportRow>& rows) {
  std::vector<std::string> out;
  std::unordered_set<std::string_view> looked_up;
  for (const PeopleImportRow& r : rows) {
    // The set also remembers names that have an active department, so each spelling costs one
    // query at most.
    if (!r.department || !looked_up.insert(*r.department).second) continue;
    if (!TRY(find_active_hr_id(db, HrKind::department, *r.department))) out.push_back(*r.department);
  }
  return out;
}

bool query_update_existing(std::string_view query) {
  for (std::string_view part : core::split(query, '&'))
    if (part == "mode=update") return true;
  return false;
}

namespace {

std::string takeover_text(const ImportTakeover& t) {
  const std::string_view label = t.is_card ? "卡號" : "工號";
  return fmt::format("第 {} 列：{} {} 原屬 #{}{}，匯入後改給 {}，#{} 的{}會清空", t.row, label, t.value,
                     t.holder_user_no, t.holder_name.empty() ? "" : fmt::format("（{}）", t.holder_name),
                     t.new_owner ? fmt::format("#{}", *t.new_owner) : "新增的人員", t.holder_user_no, label);
}

void append_number(std::string& out, const std::optional<std::int64_t>& n) {
  out += n ? std::to_string(*n) : "null";
}

// The PIN and the policy leave only as true or false; absent codes become null and absent names
// empty text.
void append_row(std::string& out, const PreviewRow& p) {
  const PeopleImportRow& r = *p.row;
  out += "{\"line\":" + std::to_string(r.row) + ",\"user_no\":";
  out += r.user_no ? std::to_string(*r.user_no) : "null";
  out += ",\"name\":" + web::json_quoted(r.name) + ",\"emp_id\":" + web::json_quoted(r.emp_id);
  out += ",\"card\":" + web::json_quoted(r.card ? r.card->text : "");
  out += std::string(",\"has_pin\":") + (r.pin ? "true" : "false");
  out += std::string(",\"has_legacy_profile\":") + (has_legacy_profile(r) ? "true" : "false");
  out += std::string(",\"has_policy\":") + (r.policy ? "true" : "false");
  out += ",\"access_mode\":";
  append_number(out, r.access_mode);
  out += ",\"door_group\":";
  append_number(out, r.door_group);
  out += ",\"time_zone\":";
  append_number(out, r.time_zone);
  out += ",\"department1\":";
  append_number(out, r.department1);
  out += ",\"department1_name\":" + web::json_quoted(r.department1_name.value_or(""));
  out += ",\"department2\":";
  append_number(out, r.department2);
  out += ",\"department2_name\":" + web::json_quoted(r.department2_name.value_or(""));
  out += ",\"attendance_group\":";
  append_number(out, r.attendance_group);
  out += ",\"attendance_group_name\":" + web::json_quoted(r.attendance_group_name.value_or(""));
  out += std::string(",\"expiry_enabled\":") + (r.expiry_enabled.value_or(0) != 0 ? "true" : "false");
  out += ",\"state\":" + web::json_quoted(p.state) + ",\"message\":" + web::json_quoted(p.message) + "}";
}

std::string failure_json(std::string_view msg) { return "{\"ok\":false,\"msg\":" + web::json_quoted(msg) + "}"; }

}  // namespace

std::string preview_people_import(core::Db& db, std::string_view text, bool update_existing, ImportFill fill) {
  auto rows = read_import_rows(db, text, fill);
  if (!rows) return failure_json(rows.error().message);
  // A failed department look-up only leaves the list empty.
  const std::vector<std::string> departments = find_new_departments(db, *rows).value_or(std::vector<std::string>{});
  auto classified = classify_import_rows(db, *rows, update_existing, fill);
  if (!classified) return failure_json(classified.error().message);
  auto takeovers = find_import_takeovers(db, *rows, update_existing, fill);
  if (!takeovers) return failure_json(takeovers.error().message);

  std::size_t policy_count = 0, profile_count = 0, deleted = 0, cleared = 0;
  for (const PeopleImportRow& r : *rows) {
    if (r.policy) ++policy_count;
    if (has_legacy_profile(r)) ++profile_count;
  }
  // The states are compared as text, so these literals must equal the ones classify_import_rows
  // writes.
  for (const PreviewRow& p : classified->rows) {
    if (p.state == "刪除") ++deleted;
    if (fill == web::FillMode::clear && p.state == "更新" && p.row->cleared_fields != 0) ++cleared;
  }
  // apply_people_import tests how this text begins, so ok has to stay the first member, with no
  // space before it.
  std::string out = fmt::format(
      "{{\"ok\":true,\"total\":{},\"policy_count\":{},\"profile_count\":{},\"create\":{},\"update\":{},\"skip\":{},"
      "\"delete\":{},\"clear\":{},\"new_departments\":[",
      rows->size(), policy_count, profile_count, classified->create, classified->update, classified->skip, deleted,
      cleared);
  for (std::size_t i = 0; i < departments.size(); ++i) {
    if (i) out += ',';
    out += web::json_quoted(departments[i]);
  }
  out += "],\"takeovers\":[";
  for (std::size_t i = 0; i < takeovers->size(); ++i) {
    if (i) out += ',';
    out += web::json_quoted(takeover_text((*takeovers)[i]));
  }
  out += "],\"rows\":[";
  // Only the row list is cut: 250 rows give a total of 250 and 100 entries, while departments and
  // takeovers are listed in full.
  const std::size_t listed = std::min<std::size_t>(classified->rows.size(), 100);
  for (std::size_t i = 0; i < listed; ++i) {
    if (i) out += ',';
    append_row(out, classified->rows[i]);
  }
  out += "]}";
  return out;
}

}  // namespace vorn::people_io
