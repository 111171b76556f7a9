/*
 * Decides pending leave, overtime and correction requests, for a manager limited to a team and for
 * attendance staff. Both entry points open a transaction, check who may decide, then pass through
 * apply_decision to the writer of the kind. Each writer checks the note, the open month and, on
 * approval, its own rules before update_decision changes the row. With two approval levels a
 * manager's approval only moves the request to stage 2. The approval record and the audit row are
 * written before the commit, so they stand or fall with the decision.
 */
#include "attendance/request_reviews.h"

#include <fmt/format.h>

#include "attendance/approval_routing.h"
#include "attendance/dates.h"
#include "attendance/leave_rules.h"
#include "core/audit.h"
#include "core/parse.h"
#include "core/text.h"

namespace vorn::attendance {

namespace {

// One text covers an unknown id and a request already decided, because the queries look for id and
// pending status together and cannot tell the two apart.
constexpr std::string_view kGone = "申請已處理或不存在，請重新整理";

// The texts and limits of one request kind. A number named in short_rejection must agree with
// min_rejection, as nothing ties them together.
struct KindTexts {
  std::string_view kind;
  std::string_view bad_id;
  std::string_view short_rejection;
  std::size_t min_rejection;
  std::string_view audit_action;
  std::string_view event;
  std::string_view title;
  std::string_view subject;
  std::string_view approved;
  std::string_view rejected;
};

// Leave asks for 2 characters in a rejection and the other kinds for 3; review_request_as_manager
// repeats these limits and must change with them.
constexpr KindTexts kKinds[] = {
    {"leave", "請假申請編號無效", "退回申請請填寫原因", 2, "attendance_leave_review", "leave_review", "請假申請審核結果",
     "請假申請", "請假已核准；請假額度與薪資尚未計算", "請假申請已退回"},
    {"overtime", "加班申請編號無效", "退回申請請填寫至少 3 個字的原因", 3, "attendance_overtime_review",
     "overtime_review", "加班申請審核結果", "加班申請", "加班時段已核准；未自動計算加班費", "加班申請已退回"},
    {"correction", "補登編號無效", "退回申請請填寫至少 3 個字的原因", 3, "attendance_correction_review",
     "correction_review", "補登打卡審核結果", "補登申請", "補登已核准，已納入出勤核對", "補登申請已退回"},
};

// Null for an unknown kind. The writers dereference the result unchecked because they pass fixed
// names that stand in the table; a name taken from a caller needs the null test.
const KindTexts* kind_texts(std::string_view kind) {
  for (const auto& k : kKinds) {
    if (k.kind == kind) return &k;
  }
  return nullptr;
}

// The checks every writer makes first: the id, the decision word, the note's length.
Result<std::string> checked_note(const KindTexts& k, std::int64_t id, std::string_view decision,
                                 std::string_view note) {
  if (id < 1) return fail(std::string(k.bad_id));
  if (decision != "approved" && decision != "rejected") return fail("審核結果無效");
  std::string trimmed(core::trim_unicode_space(note));
  // Counts characters, not bytes: three Chinese characters take 9 bytes in UTF-8 but count as 3.
  // Spaces at the ends are already gone, so they cannot fill up a short reason.
  const std::size_t n = core::utf8_char_count(trimmed);
  // 300 characters pass and 301 are refused, for approvals as well as rejections.
  if (n >= 301) return fail("審核備註最多 300 個字");
  if (decision == "rejected" && n < k.min_rejection) return fail(std::string(k.short_rejection));
  return trimmed;
}

// The pending condition in the WHERE decides between two reviewers: the first changes one row, the
// second changes none and gets kGone. The table name is joined into the text because SQL cannot
// bind it, so it must be a fixed name and not request input.
Result<void> update_decision(core::Db& db, std::string_view table, std::int64_t id, std::string_view decision,
                             std::string_view note, std::int64_t reviewer) {
  const int changed = TRY(db.run("UPDATE " + std::string(table) +
                                     " SET status=?1,reviewed_by=?2,reviewed_at=datetime('now','localtime'),"
                                     "review_note=?3 WHERE id=?4 AND status='pending'",
                                 decision, reviewer, note, id));
  if (changed == 0) return fail(std::string(kGone));
  return {};
}

// The work date of a pending overtime or correction request must lie in an open month.
Result<void> pending_work_date_open(core::Db& db, std::string_view table, std::int64_t id) {
  // No pending row is not an error at this point; the caller's next lookup or update_decision
  // reports it as kGone.
  if (auto date = TRY(db.query_text("SELECT work_date FROM " + std::string(table) + " WHERE id=?1 AND status='pending'",
                                    id)))
    TRY(ensure_month_open(db, *date));
  return {};
}

// Refuses only what is not a number. Zero and negative ids pass here and are refused later by the
// id < 1 checks.
Result<std::int64_t> request_id(const web::FormFields& f, std::string_view bad_id) {
  auto id = core::parse_int<std::int64_t>(web::form_text(f, "id"));
  if (!id) return fail(std::string(bad_id));
  return *id;
}

Result<void> apply_decision(core::Db& db, std::string_view kind, std::int64_t id, std::string_view decision,
                            std::string_view note, std::int64_t reviewer) {
  // Whatever is not leave or overtime is treated as a correction, so the kind must be settled
  // before this call.
  if (kind == "leave") return apply_leave_decision(db, id, decision, note, reviewer);
  if (kind == "overtime") return apply_overtime_decision(db, id, decision, note, reviewer);
  return apply_correction_decision(db, id, decision, note, reviewer);
}

// Whether the person is the one linked to the account.
Result<bool> own_request(core::Db& db, std::int64_t account_id, std::int64_t user_no) {
  // An account linked to no person owns no request, so the answer is false.
  auto linked = TRY(db.query_int("SELECT user_no FROM auth_account_people WHERE account_id=?1", account_id));
  return linked && *linked == user_no;
}

}  // namespace

// The quota is checked on approval only, but the open month is required for a rejection too. The
// row is changed last, after all checks have passed.
Result<void> apply_leave_decision(core::Db& db, std::int64_t id, std::string_view decision, std::string_view note,
                                  std::int64_t reviewer) {
  const std::string trimmed = TRY(checked_note(*kind_texts("leave"), id, decision, note));
  if (decision == "approved") {
    auto user_no = TRY(db.query_int("SELECT user_no FROM attendance_leave_requests WHERE id=?1 AND status='pending'", id));
    if (!user_no) return fail(std::string(kGone));
    // Quota is checked per calendar year. Leave from 2024-12-30 to 2025-01-02 with days stored in
    // both years gives "2024" and "2025", and both must pass.
    auto years = TRY(db.prepare("SELECT DISTINCT substr(work_date,1,4) FROM attendance_leave_days WHERE request_id=?1"));
    TRY(years.bind_all(id));
    std::vector<std::string> year_texts;
    while (TRY(years.step())) year_texts.push_back(years.text(0));
    const std::string type =
        TRY(db.query_text("SELECT leave_type FROM attendance_leave_requests WHERE id=?1", id)).value_or("");
    // The years were gathered first, so the quota check runs its own queries after this one has
    // finished.
    for (const auto& text : year_texts) {
      auto year = core::parse_int<std::int32_t>(text);
      if (!year) return fail("假別日期無效");
      TRY(check_leave_quota(db, *user_no, *year, type, 0));
    }
  }
  // Stays empty when no pending row is found; the month check is then skipped and update_decision
  // answers with kGone.
  std::optional<std::pair<std::string, std::string>> range;
  {
    auto s = TRY(db.prepare("SELECT start_date,end_date FROM attendance_leave_requests WHERE id=?1 AND status='pending'"));
    TRY(s.bind_all(id));
    if (TRY(s.step())) range.emplace(s.text(0), s.text(1));
  }
  // Takes the whole range from first to last day, not just the start, since leave can reach into a
  // second month.
  if (range) TRY(ensure_range_open(db, TRY(parse_ymd(range->first)), TRY(parse_ymd(range->second))));
  return update_decision(db, "attendance_leave_requests", id, decision, trimmed, reviewer);
}

Result<void> apply_overtime_decision(core::Db& db, std::int64_t id, std::string_view decision, std::string_view note,
                                     std::int64_t reviewer) {
  const std::string trimmed = TRY(checked_note(*kind_texts("overtime"), id, decision, note));
  // A closed month blocks both decisions, so the check does not look at which one was made.
  TRY(pending_work_date_open(db, "attendance_overtime_requests", id));
  return update_decision(db, "attendance_overtime_requests", id, decision, trimmed, reviewer);
}

Result<void> apply_correction_decision(core::Db& db, std::int64_t id, std::string_view decision,
                                       std::string_view note, std::int64_t reviewer) {
  const std::string trimmed = TRY(checked_note(*kind_texts("correction"), id, decision, note));
  TRY(pending_work_date_open(db, "attendance_corrections", id));
  // Rejection skips the duplicate checks below, because sending the request back is the way to
  // clear a duplicate.
  if (decision == "approved") {
    auto s = TRY(db.prepare("SELECT user_no,work_date,punch_date,punch_time,punch_kind FROM attendance_corrections "
                            "WHERE id=?1 AND status='pending'"));
    TRY(s.bind_all(id));
    if (!TRY(s.step())) return fail(std::string(kGone));
    const std::int64_t user_no = s.int64(0);
    const std::string work_date = s.text(1), punch_date = s.text(2), punch_time = s.text(3), kind = s.text(4);
    // The same person, date and time in the raw punches means the clock already has this punch.
    // The kind is not compared.
    if (TRY(db.query_int("SELECT EXISTS(SELECT 1 FROM punches WHERE user_no=?1 AND date=?2 AND time=?3)", user_no,
                         punch_date, punch_time)) == 1)
      return fail("卡機已收到相同時間的原始打卡，請退回這筆重複補登");
    // Allows one approved correction of each kind per person and work day: after an approved 'in',
    // a second 'in' is refused but an 'out' can still pass.
    if (TRY(db.query_int("SELECT EXISTS(SELECT 1 FROM attendance_corrections WHERE user_no=?1 AND work_date=?2 AND "
                         "punch_kind=?3 AND status='approved')",
                         user_no, work_date, kind)) == 1)
      return fail("同類型補登已核准，不能重複核准");
  }
  return update_decision(db, "attendance_corrections", id, decision, trimmed, reviewer);
}

// The order of the checks fixes which refusal the manager sees: form faults first, then a request
// that is gone, then the team, the manager's own request and the stage. An unknown decision word
// is left to checked_note, inside apply_decision.
Result<ReviewOutcome> review_request_as_manager(core::Db& db, const Reviewer& reviewer, const web::FormFields& f) {
  const std::int64_t id = TRY(request_id(f, "申請編號無效"));
  const std::string kind = web::form_text(f, "kind");
  const std::string decision = web::form_text(f, "decision");
  const std::string note = web::form_text(f, "note");
  // The checks share the transaction with the writes, so the state that was checked is the state
  // that gets changed.
  auto tx = TRY(core::Transaction::begin(db));
  // Fills the table that the team check below reads.
  TRY(fill_approval_team(db, true));
  if (id < 1) return fail("申請編號無效");
  // Checked here with wording common to all kinds, ahead of the per-kind texts in checked_note.
  const std::size_t min_note = kind == "leave" ? 2 : 3;
  if (decision == "rejected" && core::utf8_char_count(core::trim_unicode_space(note)) < min_note)
    return fail(fmt::format("退回原因至少 {} 個字", min_note));
  const std::string_view table = TRY(request_table_for_kind(kind));
  auto user_no = TRY(db.query_int("SELECT user_no FROM " + std::string(table) + " WHERE id=?1 AND status='pending'", id));
  if (!user_no) return fail(std::string(kGone));
  if (TRY(db.query_int("SELECT EXISTS(SELECT 1 FROM temp.approval_team WHERE account_id=?1 AND user_no=?2)",
                       reviewer.account_id, *user_no)) != 1)
    return fail("這筆申請不在你的負責人員範圍內");
  // Being listed in one's own team is not enough: the person linked to the account may not decide
  // their own request.
  if (TRY(own_request(db, reviewer.account_id, *user_no))) return fail("主管不可覆核自己的申請");
  const RequestStage stage = TRY(pending_request_stage(db, kind, id));
  if (stage.status != "pending") return fail(std::string(kGone));
  // Stage 2 belongs to the staff, so a manager can neither approve again nor reject after passing
  // a request on.
  if (stage.stage >= 2) return fail("主管已核准，正等待考勤人員最後審核");
  // A rejection is final at the first stage whatever the number of levels, and the setting is read
  // only for an approval. With one level, an approval is final too.
  const bool to_stage_two = decision == "approved" && TRY(read_approval_levels(db)) == 2;
  if (to_stage_two) {
    // This branch does not go through checked_note, so the limit of 300 characters is repeated
    // here.
    if (core::utf8_char_count(core::trim_unicode_space(note)) >= 301) return fail("審核備註最多 300 個字");
    // The table name comes only from request_table_for_kind.
    if (TRY(db.run("UPDATE " + std::string(table) + " SET stage=2 WHERE id=?1 AND status='pending' AND stage=1", id)) == 0)
      return fail(std::string(kGone));
    // Recorded as an approval of level 1 although the request itself stays pending; only its stage
    // has moved.
    TRY(insert_request_approval(db, kind, id, 1, "approved", reviewer.account_id, false, note));
  } else {
    TRY(apply_decision(db, kind, id, decision, note, reviewer.account_id));
    TRY(insert_request_approval(db, kind, id, stage.stage, decision, reviewer.account_id, false, note));
  }
  // The stage part tells the two outcomes apart: "1→2" for a request passed on, "final" for one
  // that is settled.
  TRY(core::write_audit(db, reviewer.account_id, "attendance_manager_review",
                        fmt::format("kind={};id={};reviewer={};stage={}", kind, id, reviewer.login,
                                    to_stage_two ? "1→2" : "final"),
                        decision));
  TRY(tx.commit());
  // Neither manager outcome carries a notice; the staff review is the one that fills it.
  if (to_stage_two) return ReviewOutcome{"已核准，送交考勤人員最後審核", std::nullopt};
  return ReviewOutcome{decision == "approved" ? "已核准" : "已退回", std::nullopt};
}

// Needs no team, but keeps the rule against deciding one's own request. The kind comes from the
// caller and not from the form, and picks the texts, the audit action and the notice.
Result<ReviewOutcome> review_request_as_staff(core::Db& db, std::string_view kind, const Reviewer& reviewer,
                                              const web::FormFields& f) {
  const KindTexts* k = kind_texts(kind);
  if (!k) return fail("申請類型無效");
  const std::int64_t id = TRY(request_id(f, k->bad_id));
  const std::string decision = web::form_text(f, "decision");
  const std::string note = web::form_text(f, "note");
  auto tx = TRY(core::Transaction::begin(db));
  // The stage is kept for the approval record. Nothing below compares it, so this function does
  // not itself hold staff to stage 2.
  const RequestStage stage = TRY(pending_request_stage(db, kind, id));
  // A staff account linked to a person would otherwise approve its own leave or overtime, which feeds payroll.
  const std::string_view table = TRY(request_table_for_kind(kind));
  // Looks the person up whatever the status. A missing row gives no number and falls through to
  // apply_decision, which refuses it.
  if (auto user_no = TRY(db.query_int("SELECT user_no FROM " + std::string(table) + " WHERE id=?1", id));
      user_no && TRY(own_request(db, reviewer.account_id, *user_no)))
    return fail("不可覆核自己的申請");
  // Past this call the decision is known to be "approved" or "rejected", so the test for approval
  // below is enough to tell them apart.
  TRY(apply_decision(db, kind, id, decision, note, reviewer.account_id));
  TRY(insert_request_approval(db, kind, id, stage.stage, decision, reviewer.account_id, true, note));
  TRY(core::write_audit(db, reviewer.account_id, k->audit_action, fmt::format("id={};reviewer={}", id, reviewer.login),
                        decision));
  TRY(tx.commit());
  const bool approved = decision == "approved";
  // For overtime request 42 approved by login staff1 the notice reads "加班申請 #42 已由 staff1 核准". It
  // is only returned here, after the commit, and sending it is left to the caller.
  return ReviewOutcome{std::string(approved ? k->approved : k->rejected),
                       RequestNotice{std::string(k->event), std::string(k->title),
                                     fmt::format("{} #{} 已由 {} {}", k->subject, id, reviewer.login,
                                                 approved ? "核准" : "退回")}};
}

}  // namespace vorn::attendance
