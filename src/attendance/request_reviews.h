#pragma once
// The decisions on leave, overtime and correction requests. Managers named by the approval routing review at
// stage 1 through one route for all kinds: with one approval level their decision is final, with two an approval
// moves the request to stage 2. Attendance staff decide finally at either stage, one route per kind. Every
// decision writes one attendance_request_approvals row and an audit row in the same BEGIN IMMEDIATE transaction;
// every update carries status='pending', so of two reviewers deciding at once exactly one succeeds.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "attendance/requests.h"
#include "core/db.h"
#include "web/form.h"

namespace vorn::attendance {

struct Reviewer {
  std::int64_t account_id = 0;
  std::string login;
};

struct ReviewOutcome {
  std::string msg;
  std::optional<RequestNotice> notice;  // staff decisions only
};

// The final decision writers, on a connection inside an open transaction: the note and decision checks, for an
// approved leave the balance of every year it touches, the closed-month lock, for an approved correction the
// duplicate-punch rules, then the update. They write no approval row, audit row or notice.
Result<void> apply_leave_decision(core::Db& db, std::int64_t id, std::string_view decision, std::string_view note,
                                  std::int64_t reviewer);
Result<void> apply_overtime_decision(core::Db& db, std::int64_t id, std::string_view decision, std::string_view note,
                                     std::int64_t reviewer);
Result<void> apply_correction_decision(core::Db& db, std::int64_t id, std::string_view decision,
                                       std::string_view note, std::int64_t reviewer);

// Form fields kind, id, decision, note: a manager's stage-1 review, in its own transaction.
Result<ReviewOutcome> review_request_as_manager(core::Db& db, const Reviewer& reviewer, const web::FormFields& f);
// Form fields id, decision, note: the staff's final decision on a request of the kind, in its own transaction. A
// staff account linked to a person cannot decide that person's own requests.
Result<ReviewOutcome> review_request_as_staff(core::Db& db, std::string_view kind, const Reviewer& reviewer,
                                              const web::FormFields& f);

}  // namespace vorn::attendance
