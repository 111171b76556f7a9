/*
 * Judges an uploaded month workbook row by row and turns the rows that pass into day drafts. Each
 * row goes through a fixed chain of steps, and the first one that settles it writes a status and
 * message; a row that gets through appends a change and remembers its index. Two passes across
 * rows, for duplicate days and for overnight shifts, can still make such a row an issue and drop
 * its change. What remains is hashed together with the request. The apply first looks for a stored
 * reply, then runs the same judging again and saves only if the hash is the one the caller sent.
 */
#include "attendance/roster_import.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <unordered_map>

#include "attendance/dates.h"
#include "attendance/leave_rules.h"
#include "attendance/roster_workbook.h"
#include "attendance/workbench_days.h"
#include "attendance/workbench_resolve.h"
#include "attendance/workbench_routes.h"
#include "attendance/workbench_versions.h"
#include "core/sha256.h"
#include "core/text.h"

namespace vorn::attendance {

namespace {

using nlohmann::json;
using MaybeDay = std::optional<Arrangement>;

// The one status that blocks an apply: apply_roster_import refuses while a row carries it, whereas
// held and skipped rows simply bring no change.
constexpr std::string_view kIssue = "issue";

// Parses the writer's own text back, so that the hashed changes hold the arrangement as a JSON
// value and not as an escaped string.
json arrangement_value(const MaybeDay& a) {
  return a ? json::parse(write_arrangement_json(*a)) : json(nullptr);
}

// A day type without a word in the table comes back as the caller's own view, so that string must
// outlive the result; arrangement_label copies it at once.
std::string_view word_of(std::string_view day_type) {
  for (const auto& w : kArrangementWords)
    if (w.day_type == day_type) return w.word;
  return day_type;
}

// Rows may hold fewer cells than the template has columns; a missing cell reads like a blank one.
std::string cell_text(const core::SheetRow& row, std::size_t i) {
  return i < row.cells.size() ? std::string(core::trim_unicode_space(row.cells[i].value)) : std::string();
}

// The arrangement in force: published or plan, else the weekly roster's day.
Result<MaybeDay> in_force(core::Db& db, std::int64_t person, std::uint32_t user_no, const web::CivilDate& day) {
  if (auto r = TRY(resolve_arrangement(db, person, day))) return MaybeDay(r->arrangement);
  return legacy_arrangement(db, user_no, day);
}
// What a day has once its draft is set aside. The preview asks for it when a row or a stored draft
// says inherit.
Result<MaybeDay> plan_day(core::Db& db, std::int64_t person, std::uint32_t user_no, const web::CivilDate& day) {
  if (auto r = TRY(resolve_plan_day(db, person, day))) return MaybeDay(r->arrangement);
  return legacy_arrangement(db, user_no, day);
}
// The day draft: none without one; a value of none for the inherit marker.
Result<std::optional<MaybeDay>> day_draft(core::Db& db, std::int64_t person, std::string_view date) {
  const auto payload =
      TRY(db.query_text("SELECT payload FROM attendance_wb_days WHERE person_id=?1 AND work_date=?2", person, date));
  if (!payload) return std::optional<MaybeDay>();
  // The marker is looked for first, because it stands for the absence of an arrangement; every
  // other payload goes to the arrangement parser, whose failure is passed on.
  if (const auto v = core::parse_json(*payload); v && v->is_object()) {
    if (const core::JsonValue* inherit = v->find("inherit"); inherit && inherit->is_true())
      return std::optional<MaybeDay>(MaybeDay());
  }
  return std::optional<MaybeDay>(MaybeDay(TRY(parse_arrangement_json(*payload))));
}

// Reads only the front segment of each shift, and so relies on the segments being in ascending
// order.
std::int64_t earliest_start(const Arrangement& a) {
  std::int64_t out = INT64_MAX;
  for (const Shift& s : a.shifts)
    if (!s.segments.empty()) out = std::min(out, s.segments.front().start);
  return out;
}
// Goes through all shifts, because only work days are sorted by start below; on an auto day the
// last shift listed need not end last.
std::int64_t latest_end(const Arrangement& a) {
  std::int64_t out = INT64_MIN;
  for (const Shift& s : a.shifts) out = std::max(out, shift_end_with_flex(s));
  return out;
}
// A day without an arrangement and one without shifts are alike here: neither can reach into a
// neighbouring day.
bool has_shifts(const MaybeDay& a) { return a && !a->shifts.empty(); }

}  // namespace

std::string arrangement_label(const MaybeDay& a) {
  if (!a) return "未安排";
  if (a->shifts.empty()) return std::string(word_of(a->day_type));
  std::string names;
  for (const Shift& s : a->shifts) names += (names.empty() ? "" : "＋") + s.name;
  return a->day_type == "auto" ? "自動判班 · " + names : names;
}

Result<RosterPreview> preview_roster_import(core::Db& db, const Input& input, std::int64_t account_id) {
  const ImportMonth month = TRY(parse_import_month(input.month));
  // Both bounds are year-first texts, so the month test further down can compare strings; the
  // first is inclusive, the second exclusive.
  const std::string first = format_ymd(month.first), next = format_ymd(month.next);
  const RosterWorkbook book = TRY(read_roster_workbook(input.workbook, input.review.size()));
  RosterPreview out;
  out.revision = TRY(read_wb_revision(db));
  const std::vector<ImportPerson> people = TRY(load_import_people(db));
  // Both maps point into people, which must stay unchanged while they are used. An employee number
  // can belong to several people, so by_emp keeps them all and a row is matched only when there is
  // exactly one.
  std::unordered_map<std::uint32_t, const ImportPerson*> by_user;
  std::unordered_map<std::string, std::vector<const ImportPerson*>> by_emp;
  for (const ImportPerson& p : people) {
    by_user[p.user_no] = &p;
    if (!p.emp_id.empty()) by_emp[p.emp_id].push_back(&p);
  }
  const std::map<std::string, Shift> codes = TRY(load_shift_codes(db));

  // Row numbers key the review entries and identify the reply rows, so a repeated one would be
  // ambiguous. The loop starts behind the heading row, which is also why a number below 2 is
  // refused.
  std::set<std::uint32_t> numbers;
  for (std::size_t i = 1; i < book.rows.size(); ++i)
    if (book.rows[i].number < 2 || !numbers.insert(book.rows[i].number).second)
      return fail("工作表含重複或無效的列號，請重新另存 Excel");

  // A reply row with the index of its change in out.changes, none when it proposes nothing. The
  // later passes use it to drop the change of a row they turn into an issue.
  struct Listed {
    json row;
    std::optional<std::size_t> change;
  };
  std::vector<Listed> listed;
  // Person and date to the positions in listed of the rows that name them. A row registers before
  // its remaining checks, so it counts as a duplicate even if it then fails one. The position is
  // listed.size() because finish pushes once for each registered row.
  std::map<std::pair<std::int64_t, std::string>, std::vector<std::size_t>> register_;

  for (std::size_t i = 1; i < book.rows.size(); ++i) {
    const core::SheetRow& sheet_row = book.rows[i];
    const auto review_it = input.review.find(sheet_row.number);
    const Review review = review_it == input.review.end() ? Review{} : review_it->second;
    std::vector<std::string> cells(9);
    for (std::size_t c = 0; c < 9; ++c) cells[c] = cell_text(sheet_row, c);
    // All keys are set up front, so a row that ends early has the same shape in the reply as one
    // that passes.
    json row = {{"row", sheet_row.number}, {"input", cells}, {"person", ""}, {"date", ""}, {"published", ""},
                {"draft", ""},           {"proposed", ""},   {"status", ""}, {"message", ""}};
    // Moves the row away, so this has to be the last use of it in the iteration. A row that passes
    // gets its change index afterwards through listed.back().
    const auto finish = [&](std::string_view status, std::string_view message) {
      row["status"] = status;
      row["message"] = message;
      listed.push_back({std::move(row), std::nullopt});
    };
    // 1. Pasted content.
    const bool formula =
        std::any_of(sheet_row.cells.begin(), sheet_row.cells.end(), [](const auto& c) { return c.formula; });
    // Skipping comes before everything else and before the register. Skipping one of two rows for
    // the same day therefore settles the duplicate.
    if (formula || review.skip) {
      if (review.skip) finish("skipped", "手動略過");
      else finish(kIssue, "請貼上純值並移除範本外的欄位");
      continue;
    }
    bool beyond = false;
    for (std::size_t c = 9; c < sheet_row.cells.size(); ++c) beyond |= !cell_text(sheet_row, c).empty();
    if (beyond) { finish(kIssue, "請貼上純值並移除範本外的欄位"); continue; }
    // 2. Blank rows.
    if (cells[3].empty()) {
      // Without an arrangement word the row is left out of the reply, even when its first three
      // columns are filled. Only a code or a note makes it an issue.
      if (std::any_of(cells.begin() + 4, cells.end(), [](const auto& t) { return !t.empty(); }))
        finish(kIssue, "有班別或備註，請填寫安排欄位");
      continue;
    }
    // 3. Person.
    const ImportPerson* person = nullptr;
    // A given user_no replaces the sheet's employee number altogether, so the cell's type and
    // content no longer matter.
    if (review.user_no) {
      const auto it = by_user.find(*review.user_no);
      if (it == by_user.end()) { finish(kIssue, "指定的用戶位置找不到人員"); continue; }
      person = it->second;
    } else {
      // Only text cells are taken, since a number cell has already lost its leading zeros: 0071
      // typed as a number arrives as 71 and could match someone else.
      const std::string type = sheet_row.cells.empty() ? "" : sheet_row.cells[0].type;
      if (sheet_row.cells.empty() || sheet_row.cells[0].value.empty() ||
          (type != "s" && type != "inlineStr" && type != "str")) {
        finish(kIssue, "員工編號須為文字，以保留前導零。也可在此列指定用戶位置");
        continue;
      }
      // A cell of spaces gets past the test above, but it trims to an empty text, which by_emp
      // never holds, so it ends here too.
      const auto it = by_emp.find(cells[0]);
      if (it == by_emp.end() || it->second.size() != 1) {
        finish(kIssue, "員工編號無法唯一對應，請指定正確的用戶位置");
        continue;
      }
      person = it->second.front();
    }
    row["person"] = person->name + " · #" + std::to_string(person->user_no);
    // 4. Date.
    const std::string c_type = sheet_row.cells.size() > 2 ? sheet_row.cells[2].type : "";
    std::string date_text = cells[2];
    // A cell without a type is numeric in the workbook format, so it may hold a day serial; text
    // cells go to parse_wb_date as they are.
    if ((c_type == "n" || c_type.empty()) && !date_text.empty()) {
      char* end = nullptr;
      const double v = std::strtod(date_text.c_str(), &end);
      // Both tests are needed. strtod stops at the first dash of 2024-01-01, which leaves that a
      // text, and the character list shuts out forms strtod would accept, such as hexadecimal or
      // inf.
      if (end && *end == '\0' && date_text.find_first_not_of("0123456789.+-eE") == std::string::npos) {
        if (!std::isfinite(v) || v != std::floor(v) || v < 0 || v > 100000) {
          finish(kIssue, "Excel 日期須為完整日期，請移除時間或填 YYYY-MM-DD");
          continue;
        }
        // Serial 45292 gives 2024-01-01 from the 1899 epoch; a workbook on the 1904 system stores
        // the same day as 43830.
        const web::CivilDate epoch = book.date1904 ? web::CivilDate{1904, 1, 1} : web::CivilDate{1899, 12, 30};
        auto d = add_days(epoch, static_cast<std::int64_t>(v));
        date_text = d ? format_ymd(*d) : std::string("0000-00-00");
      }
    }
    auto parsed = parse_wb_date(date_text);
    if (!parsed) { finish(kIssue, parsed.error().message); continue; }
    const web::CivilDate day = *parsed;
    const std::string date = format_ymd(day);
    row["date"] = date;
    if (date < first || date >= next) { finish(kIssue, "出勤日期超出所選月份"); continue; }
    // 5. Register.
    register_[{person->person_id, date}].push_back(listed.size());
    // 6. Employment.
    {
      // Someone inactive without an end date is employed on no day, while an end date keeps the
      // days up to and including it. With an end of 2024-05-10, a row for the 10th passes and one
      // for the 11th does not.
      bool employed = !(person->employment_status == "inactive" && person->employment_end.empty());
      std::optional<std::string> err;
      if (!person->employment_start.empty()) {
        auto s = parse_wb_date(person->employment_start);
        if (!s) err = s.error().message;
        else if (format_ymd(*s) > date) employed = false;
      }
      if (!err && !person->employment_end.empty()) {
        auto e = parse_wb_date(person->employment_end);
        if (!e) err = e.error().message;
        else if (format_ymd(*e) < date) employed = false;
      }
      if (err) { finish(kIssue, *err); continue; }
      if (!employed) { finish(kIssue, date + " 不在此人員的有效任職期間"); continue; }
    }
    // 7. Closed month.
    if (auto ok = check_correction_reason(db, date, "匯入預覽"); !ok) { finish(kIssue, ok.error().message); continue; }
    // 8. Word.
    std::string_view day_type;
    for (const auto& w : kArrangementWords)
      if (w.word == cells[3]) day_type = w.day_type;
    if (day_type.empty()) { finish(kIssue, "安排無法辨識，請依範本的安排選項填寫"); continue; }
    // 9. Codes.
    std::array<std::string, 4> code_texts;
    // The entry's shifts replace all four cells together; an empty text among them clears that
    // code and does not bring the cell's value back.
    for (std::size_t c = 0; c < 4; ++c)
      code_texts[c] = review.shifts ? std::string(core::trim_unicode_space((*review.shifts)[c])) : cells[4 + c];
    std::vector<Shift> shifts;
    std::set<std::string> seen;
    std::optional<std::string> code_issue;
    for (const std::string& code : code_texts) {
      if (code.empty()) continue;
      if (!seen.insert(code).second) { code_issue = "同一列重複填寫班別代碼"; break; }
      const auto it = codes.find(code);
      if (it == codes.end()) { code_issue = "找不到目前可用的班別代碼 " + code; break; }
      shifts.push_back(it->second);
    }
    if (code_issue) { finish(kIssue, *code_issue); continue; }
    // 10. Proposal.
    const bool inherit = day_type == "inherit";
    // Stays none for an inherit row. day_draft gives the inherit marker in the same form, so the
    // comparison below recognises a draft that already says so.
    MaybeDay proposal;
    if (inherit) {
      if (!cells[8].empty() || !shifts.empty()) { finish(kIssue, "恢復方案的班別和備註須留空"); continue; }
    } else {
      // Work shifts are put in order of start, so codes entered as afternoon then morning equal a
      // draft holding morning then afternoon. Equal starts keep the entered order.
      if (day_type == "work" && shifts.size() > 1)
        std::stable_sort(shifts.begin(), shifts.end(), [](const Shift& a, const Shift& b) {
          const auto start = [](const Shift& s) { return s.segments.empty() ? 0 : s.segments.front().start; };
          return start(a) < start(b);
        });
      proposal = Arrangement{std::string(day_type), std::move(shifts), cells[8]};
      if (auto ok = validate_arrangement(*proposal); !ok) { finish(kIssue, ok.error().message); continue; }
    }
    // 11. Comparison.
    auto force = in_force(db, person->person_id, person->user_no, day);
    if (!force) { finish(kIssue, force.error().message); continue; }
    auto draft = day_draft(db, person->person_id, date);
    if (!draft) { finish(kIssue, draft.error().message); continue; }
    MaybeDay plan;
    if (inherit) {
      auto p = plan_day(db, person->person_id, person->user_no, day);
      if (!p) { finish(kIssue, p.error().message); continue; }
      plan = *p;
    }
    row["published"] = arrangement_label(*force);
    // The outer optional tells whether a draft exists, the inner one what it holds; an inner none
    // is the inherit marker.
    if (*draft) row["draft"] = **draft ? arrangement_label(**draft) : std::string("恢復方案");
    row["proposed"] = inherit ? "恢復方案 · " + arrangement_label(plan) : arrangement_label(proposal);
    // 12. Status.
    std::string_view status;
    // An existing draft is compared before the arrangement in force. A row equal to the published
    // day is thus not skipped while a different draft exists: it is held until replacement is
    // chosen.
    if (*draft) {
      if (**draft == proposal) { finish("skipped", "與既有草稿相同"); continue; }
      if (!review.replace) { finish("held", "保留既有草稿，可選擇替換"); continue; }
      status = "replace";
    } else if (!inherit && *force == proposal) {
      finish("skipped", "與目前安排相同");
      continue;
    } else {
      // Inherit rows without a draft come here too, as they are not compared with the arrangement
      // in force.
      status = *force ? "replace" : "new";
    }
    out.changes.push_back(
        {sheet_row.number, person->person_id, person->user_no, date, proposal, inherit ? plan : proposal});
    const std::size_t change = out.changes.size() - 1;
    finish(status, "");
    listed.back().change = change;
  }

  // Review entries name rows of the sheet.
  for (const auto& [number, review] : input.review)
    if (!numbers.contains(number)) return fail("指定列不在原始工作表內");
  // Changes are only flagged for now, because listed and change_at refer to them by index; they
  // are removed together after the last pass.
  std::vector<bool> dropped(out.changes.size(), false);
  const auto make_issue = [&](std::size_t at, std::string message) {
    listed[at].row["status"] = kIssue;
    listed[at].row["message"] = std::move(message);
    if (listed[at].change) dropped[*listed[at].change] = true;
  };
  // Every row of the day is marked, not just the later ones, and a held or skipped row among them
  // loses its earlier status.
  for (const auto& [key, rows] : register_)
    if (rows.size() > 1)
      for (std::size_t at : rows) make_issue(at, "同一人同一天有多列，請保留其中一列");

  // Overnight checks against the neighbouring days.
  std::map<std::pair<std::int64_t, std::string>, std::size_t> change_at;
  // Not updated when the loop below drops a change, so when two uploaded days overlap both end as
  // issues, whichever comes first.
  for (std::size_t c = 0; c < out.changes.size(); ++c)
    if (!dropped[c]) change_at[{out.changes[c].person_id, out.changes[c].date}] = c;
  // state is the day with its draft applied, force the arrangement in force without it.
  struct Existing {
    MaybeDay state, force;
  };
  std::map<std::pair<std::int64_t, std::string>, Existing> existing;
  const auto existing_of = [&](const RosterChange& ch, const web::CivilDate& d) -> Result<Existing> {
    const std::string key = format_ymd(d);
    if (auto it = existing.find({ch.person_id, key}); it != existing.end()) return it->second;
    Existing e;
    e.force = TRY(in_force(db, ch.person_id, ch.user_no, d));
    const auto draft = TRY(day_draft(db, ch.person_id, key));
    // A draft counts with its arrangement, the inherit marker with the plan, and a day without a
    // draft with what is in force.
    e.state = draft ? (*draft ? **draft : TRY(plan_day(db, ch.person_id, ch.user_no, d))) : e.force;
    existing.emplace(std::make_pair(ch.person_id, key), e);
    return e;
  };
  std::map<std::size_t, std::size_t> listed_of_change;
  for (std::size_t at = 0; at < listed.size(); ++at)
    if (listed[at].change) listed_of_change[*listed[at].change] = at;
  for (std::size_t c = 0; c < out.changes.size(); ++c) {
    if (dropped[c]) continue;
    const RosterChange& ch = out.changes[c];
    const web::CivilDate d = TRY(parse_ymd(ch.date));
    std::optional<std::string> finding;
    // Offset -1 pairs the day before with the changed day, offset 0 the changed day with the one
    // after.
    for (int offset : {-1, 0}) {
      const web::CivilDate a = TRY(add_days(d, offset));
      const web::CivilDate b = TRY(add_days(a, 1));
      // Another change of this upload wins over the stored day, so two uploaded neighbours are
      // judged against each other.
      const auto effective = [&](const web::CivilDate& day) -> Result<MaybeDay> {
        if (auto it = change_at.find({ch.person_id, format_ymd(day)}); it != change_at.end())
          return out.changes[it->second].effective;
        return TRY(existing_of(ch, day)).state;
      };
      const MaybeDay ea = TRY(effective(a)), eb = TRY(effective(b));
      // Minutes count from each day's own midnight, hence the 1440. An end at 1800, 06:00 the next
      // morning, collides with a start at 300 but not with one at 360, as touching is allowed.
      if (has_shifts(ea) && has_shifts(eb) && latest_end(*ea) > earliest_start(*eb) + 1440)
        finding = format_ymd(a) + " 與 " + format_ymd(b) + " 的班次跨夜重疊";
      const MaybeDay fa = TRY(existing_of(ch, a)).force;
      // The arrangement in force counts as well as the new one, because taking an overnight shift
      // away affects the neighbouring day just as adding one does.
      if ((has_shifts(ea) && latest_end(*ea) > 1440) || (has_shifts(fa) && latest_end(*fa) > 1440)) {
        // The neighbour's month is tested here; the changed day's own month was tested in step 7.
        const web::CivilDate x = offset == 0 ? b : TRY(add_days(d, -1));
        if (auto open = ensure_month_open(db, format_ymd(x)); !open)
          finding = "跨夜涉及 " + format_ymd(x) + " 的已結算月份";
      }
    }
    if (finding) make_issue(listed_of_change[c], *finding);
  }
  // From here on the change indexes in listed no longer fit, so nothing may use them after this.
  std::vector<RosterChange> kept;
  for (std::size_t c = 0; c < out.changes.size(); ++c)
    if (!dropped[c]) kept.push_back(std::move(out.changes[c]));
  out.changes = std::move(kept);
  for (Listed& l : listed) out.rows.push_back(std::move(l.row));
  for (const auto& [code, shift] : codes) out.shifts.emplace_back(code, shift.name);

  // The preview hash.
  json review = json::object();
  // The decisions are hashed as given, with null for those not made, so a different decision gives
  // another hash even when the rows come out the same.
  for (const auto& [number, r] : input.review)
    review[std::to_string(number)] = {{"skip", r.skip},
                                      {"replace", r.replace},
                                      {"user_no", r.user_no ? json(*r.user_no) : json(nullptr)},
                                      {"shifts", r.shifts ? json(*r.shifts) : json(nullptr)}};
  json changes = json::array();
  for (const RosterChange& ch : out.changes)
    changes.push_back({{"row", ch.row},
                       {"person_id", ch.person_id},
                       {"user_no", ch.user_no},
                       {"arrangement", arrangement_value(ch.arrangement)},
                       {"effective", arrangement_value(ch.effective)}});
  const json hashed = json::array({account_id, out.revision, core::sha256_hex(book.bytes), input.month,
                                   std::move(review), out.rows, std::move(changes)});
  out.preview = core::sha256_hex(write_workbench_json(hashed));
  return out;
}

json preview_reply(const RosterPreview& p) {
  // The five statuses start at zero, so the reply names each of them even when no row has it.
  json counts = {{"held", 0}, {"issue", 0}, {"new", 0}, {"replace", 0}, {"skipped", 0}};
  for (const json& row : p.rows) {
    json& n = counts[row.at("status").get<std::string>()];
    n = n.get<int>() + 1;
  }
  std::set<std::int64_t> persons;
  bool historical = false;
  const std::string today = today_ymd();
  for (const RosterChange& ch : p.changes) {
    persons.insert(ch.person_id);
    // Today counts as historical too.
    historical |= ch.date <= today;
  }
  json shifts = json::array();
  for (const auto& [code, name] : p.shifts) shifts.push_back(json::array({code, name}));
  return {{"ok", true},         {"preview", p.preview},          {"revision", p.revision},
          {"rows", p.rows},     {"counts", counts},              {"changes", p.changes.size()},
          {"people", persons.size()}, {"historical", historical}, {"shifts", shifts}};
}

Result<json> apply_roster_import(core::Db& db, const Apply& apply, std::int64_t account_id) {
  if (apply.preview.size() != 64 || apply.preview.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
    return fail("請先預覽 Excel 差異");
  // Covers the reason as well, which the preview hash does not. The same preview sent again with
  // another reason is therefore refused and not answered with the stored reply.
  const std::string request_hash = core::sha256_hex(
      write_workbench_json(json::array({json::parse(write_input_json(apply.input), nullptr, false), apply.reason})));
  return in_workbench_write(db, [&]() -> Result<json> {
    // Looked up before the preview is recomputed: once saved, the new drafts change how the rows
    // are judged, and a repeated request would no longer reach its own hash.
    auto stmt = TRY(db.prepare("SELECT request_hash,result FROM attendance_wb_imports WHERE actor=?1 AND preview=?2"));
    TRY(stmt.bind_all(account_id, apply.preview));
    if (TRY(stmt.step())) {
      if (stmt.text(0) != request_hash) return fail("此預覽已儲存，請重新預覽後再變更");
      json stored = json::parse(stmt.text(1), nullptr, false);
      if (stored.is_discarded()) return fail("匯入結果資料格式無效");
      return stored;
    }
    const RosterPreview preview = TRY(preview_roster_import(db, apply.input, account_id));
    if (preview.preview != apply.preview) return fail("班表或人員資料已更新，請重新預覽後再儲存");
    for (const json& row : preview.rows)
      if (row.at("status") == kIssue) return fail("請修正或明確略過所有問題列，再儲存草稿");
    if (preview.changes.empty()) return fail("沒有需要儲存的變更");
    Batch batch{preview.revision, {}, apply.reason};
    for (const RosterChange& ch : preview.changes) batch.edits.push_back({ch.user_no, ch.date, ch.arrangement});
    // The count and message are added before the reply is stored, so a repeat gets exactly the
    // same object.
    json reply = TRY(save_wb_days(db, batch, account_id, false));
    reply["count"] = preview.changes.size();
    reply["msg"] = "已儲存 " + std::to_string(preview.changes.size()) + " 筆排班草稿";
    TRY(db.run("INSERT INTO attendance_wb_imports(actor,preview,request_hash,result) VALUES(?1,?2,?3,?4)", account_id,
               apply.preview, request_hash, write_workbench_json(reply)));
    return reply;
  });
}

}  // namespace vorn::attendance
