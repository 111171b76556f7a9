#pragma once
// Card enrolment on the server: the record of one position that the enrolment screen confirms each save with, the
// guarded rename, the compare-and-set card change, and the undo of a batch (clear the cards given in a run, or
// restore the earlier ones) in a preview step and an apply step that share one staleness token.
//
// The tokens here only tell whether the cards and controllers a preview showed are still what an apply would
// change; they are no credentials and grant nothing.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "controller/device_addresses.h"
#include "core/db.h"

namespace vorn::people {

inline constexpr std::size_t kMaxCardBatch = 5000;
inline constexpr std::string_view kStaleCardBatchText = "本次卡號或卡機範圍已變更，請重新預覽";
inline constexpr std::string_view kCardBatchJobLabel = "連續建卡：清卡／復原";

// What the enrolment screen answers for a position without a person or without an active identity, and for a card
// that nobody holds.
inline constexpr std::string_view kPersonNotFoundText = "找不到這位人員，請重新整理";

// {"alias","card_tag","emp_id","name","pending_clear","person_id","user_no"} of the position's person and active
// identity; kPersonNotFoundText when either is missing.
Result<nlohmann::json> handle_enroll_person(core::Db& db, std::uint32_t user_no);

// Renames the person when the identity and the name the screen showed are still those stored; the record after.
Result<nlohmann::json> handle_enroll_name(core::Db& db, std::optional<std::int64_t> actor_id, std::uint32_t user_no,
                                          std::int64_t person_id, std::string_view expected, std::string_view name);

// The card text enrolment stores: "" for 0, else the high half, a colon and the low half as five digits.
std::string enrol_card_display(std::uint32_t card);

struct CardChange {
  std::uint32_t user_no = 0;
  std::string card;    // as sent
  std::string expect;  // as sent
  bool restore_blank = false;
  std::optional<std::int64_t> person_id;
};
struct CardChanged {
  nlohmann::json person;
  bool restored = false;
};
// The compare-and-set change of one person's card, under the write lock; refused whenever anything the caller
// saw changed meanwhile or a slot clear of the position is still owed.
Result<CardChanged> set_person_card(core::Db& db, std::optional<std::int64_t> actor_id, const CardChange& change);

// The batch undo. Without a token: the preview {"ok":true,"token":...,"users":[...]} with nothing written. With
// one (even empty): the apply, refused as stale unless the token equals the one computed now; the job reply.
Result<nlohmann::json> apply_card_enrollment(core::Db& db, std::optional<std::int64_t> actor_id,
                                             std::string_view entries, const std::optional<std::string>& token);

}  // namespace vorn::people
