#pragma once
// The user-started way out of review: the controller is read again, nothing is written to it, and each review
// item is settled as verified (the controller holds what the system wants) or failed (it does not); an item whose
// controller cannot be read stays in review and may be checked again later. Every state change is guarded by
// state='review', so an item the worker, a cancel or another re-check moved meanwhile is left as it is.
#include <cstdint>
#include <string>
#include <string_view>

#include "core/db.h"

namespace vorn::sync {

inline constexpr std::string_view kReconcileFieldsText = "讀回核對參數無效";
inline constexpr std::string_view kReverifyFieldsText = "讀回確認參數無效";

// Re-checks every review item of the job on the controller, in id order, and counts each by the state it has
// afterwards: "讀回核對：m 筆相符；d 筆不同（未寫入，需要時再按套用）；u 筆無法讀取（仍需處理）". Errors: no review
// item there ("這台卡機沒有需要讀回核對的項目"), or a database error of the listing or of a tally read.
Result<std::string> reconcile_review_items(core::Db& db, std::int64_t job_id, std::string_view device_key);

// Re-checks the newest person item of the job, position and controller: the success text when the controller
// holds the person's record and name (every review person item of that job, position and controller becomes
// verified), else an error text (also after a proven difference, which makes them failed).
Result<std::string> reverify_person_item(core::Db& db, std::int64_t job_id, std::uint32_t user_no,
                                         std::string_view device_key);

}  // namespace vorn::sync
