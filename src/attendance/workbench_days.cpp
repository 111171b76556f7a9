/*
 * Writes a batch of day edits as drafts or as published days. A first pass checks the edits and
 * writes nothing, a second writes them, and a third, for publishing only, resolves each edited day
 * with its neighbours. The third has to follow all the writes, because an edit may clash with
 * another of the same batch. A refusal there comes after rows were written, so the caller must
 * roll back. The revision is raised last.
 */
#include "attendance/workbench_days.h"

#include <nlohmann/json.hpp>
#include <unordered_map>
#include <unordered_set>

#include "attendance/dates.h"
#include "attendance/leave_rules.h"
#include "attendance/workbench_resolve.h"
#include "attendance/workbench_versions.h"

namespace vorn::attendance {

namespace {

bool has_crossing_shift(const std::optional<ResolvedDay>& day) {
  if (!day) return false;
  for (const Shift& s : day->arrangement.shifts)
    if (crosses_midnight(s)) return true;
  return false;
}

// Whether the later work day starts before the earlier one's last shift has ended (a day later).
bool overlaps(const std::optional<ResolvedDay>& earlier, const std::optional<ResolvedDay>& later) {
  // Only two work days are compared; a day of another type, auto included, is not refused here.
  if (!earlier || !later || earlier->arrangement.day_type != "work" || later->arrangement.day_type != "work")
    return false;
  const Arrangement& e = earlier->arrangement;
  const Arrangement& l = later->arrangement;
  if (e.shifts.empty() || l.shifts.empty() || l.shifts.front().segments.empty()) return false;
  // Each start and end counts from its own day's midnight, so the later start is moved by 1440. An
  // end at 1800 (06:00) against a start at 360 compares 1800 with 1800, no overlap; a start at 300
  // gives 1740 and overlaps.
  return shift_end_with_flex(e.shifts.back()) > l.shifts.front().segments.front().start + 1440;
}

// The checks of a published edit against the days now in force around it.
Result<void> check_published_day(core::Db& db, std::int64_t person_id, std::uint32_t user_no,
                                 const web::CivilDate& date) {
  const web::CivilDate before = TRY(add_days(date, -1));
  // Index 0 is the day before, 1 the edited day and 2 the day after.
  const auto days = TRY(resolve_arrangements(db, person_id, before, 3));
  // The edited day's own month was checked by check_correction_reason. A crossing shift published
  // on 31 January also needs February open, and an edit of 1 February after a crossing shift on 31
  // January needs January open.
  if (has_crossing_shift(days[1])) TRY(ensure_month_open(db, format_ymd(TRY(add_days(date, 1)))));
  if (has_crossing_shift(days[0])) TRY(ensure_month_open(db, format_ymd(before)));
  if (overlaps(days[0], days[1]) || overlaps(days[1], days[2]))
    return fail("人員 #" + std::to_string(user_no) + " 的相鄰班次重疊，未發布任何資料");
  return {};
}

}  // namespace

Result<nlohmann::json> save_wb_days(core::Db& db, const Batch& batch, std::int64_t account_id, bool publish) {
  if (batch.edits.empty() || batch.edits.size() > kMaxBatchEdits) return fail(std::string(kBatchSizeText));
  TRY(check_wb_revision(db, batch.revision));

  // The checking pass; the person of each user number is looked up once and kept for the writes.
  std::unordered_set<std::string> seen;
  std::unordered_map<std::uint32_t, std::int64_t> people;
  std::vector<std::int64_t> person_of(batch.edits.size());
  for (std::size_t i = 0; i < batch.edits.size(); ++i) {
    const DayEdit& edit = batch.edits[i];
    TRY(check_correction_reason(db, edit.date, batch.reason));
    // The date has just passed parse_wb_date, so a day has one spelling and comparing texts is
    // enough.
    if (!seen.insert(std::to_string(edit.user_no) + "|" + edit.date).second) return fail(std::string(kBatchDuplicateText));
    if (edit.arrangement) TRY(validate_arrangement(*edit.arrangement));
    auto known = people.find(edit.user_no);
    if (known == people.end()) known = people.emplace(edit.user_no, TRY(require_person_id(db, edit.user_no))).first;
    person_of[i] = known->second;
  }

  for (std::size_t i = 0; i < batch.edits.size(); ++i) {
    const DayEdit& edit = batch.edits[i];
    const std::string payload = edit.arrangement ? write_arrangement_json(*edit.arrangement) : std::string(kInheritMarker);
    if (publish) {
      TRY(db.run("INSERT INTO attendance_wb_published(person_id,work_date,payload,reason,created_by) "
                 "VALUES(?1,?2,?3,?4,?5)",
                 person_of[i], edit.date, payload, batch.reason, account_id));
      TRY(db.run("DELETE FROM attendance_wb_days WHERE person_id=?1 AND work_date=?2", person_of[i], edit.date));
    } else {
      TRY(db.run("INSERT INTO attendance_wb_days(person_id,work_date,payload,created_by) VALUES(?1,?2,?3,?4) "
                 "ON CONFLICT(person_id,work_date) DO UPDATE SET payload=excluded.payload,created_by=excluded.created_by",
                 person_of[i], edit.date, payload, account_id));
    }
  }

  if (publish)
    for (std::size_t i = 0; i < batch.edits.size(); ++i)
      TRY(check_published_day(db, person_of[i], batch.edits[i].user_no, TRY(parse_wb_date(batch.edits[i].date))));

  const std::int64_t revision =
      TRY(bump_wb_revision(db, account_id, publish ? kAuditWbPublish : kAuditWbDraft,
                           "dates=" + std::to_string(batch.edits.size()) + ";reason=" + batch.reason));
  nlohmann::json reply = nlohmann::json::object();
  reply["msg"] = publish ? kPublishedText : kDraftedText;
  reply["ok"] = true;
  reply["revision"] = revision;
  return reply;
}

}  // namespace vorn::attendance
