#pragma once
// Person apply items: one person's record and name at one controller. Running one alone (every person item of an
// H-series controller, and an E-series item that is the only queued one of its controller), the read before
// writing that avoids writing what the controller already holds, the evidence of an already matching record,
// and turning a write's outcome into the item's state and message. A controller is written only after it was
// read and found different; nothing is sent twice automatically.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "controller/user_read.h"
#include "core/db.h"
#include "sync/plan.h"

namespace vorn::sync {

inline constexpr std::string_view kAlreadyMatchingText = "寫入前讀回已相符；本次未寫入";
inline constexpr std::string_view kMatchingEvidenceText = "卡機資料已相符，但無法保存讀回證據；工作待核對";
inline constexpr std::string_view kReviewSuffix = "；結果不明，下次「同步卡機」會先讀卡機比對再決定要不要寫";

// What a batch read ahead for one position of an E-series controller.
struct PreRead {
  controller::DeviceUserRecord user;
  controller::NameField name;
};

// Whether the controller already holds the entry (true) or must be written (false); an error text when it cannot
// be read. H series: the packed record only, from the read-ahead cache or a read of up to four positions whose
// followers it keeps; the name is not compared there. Other models: the record and the name (the alias in its
// 16-byte Big5 form), from the pre-read when one is given. It never writes.
Result<bool> check_person_before_write(std::string_view alias, const PlanEntry& entry, std::string_view model,
                                       const std::optional<PreRead>& pre_read);

// Stores the proof that the controller holds the entry's record, read back without a write (a 'verified'
// 'readback' row of device_upload_attempts, which the person's sync state reads), and releases the retired
// time-zone references the record no longer uses. The identity lookup's or the database's error.
Result<void> store_readback_evidence(core::Db& db, const PersonApplyPlan& plan, const PlanEntry& entry);

// Stores the read-back evidence of a record found already in place, and finishes the item verified with
// kAlreadyMatchingText. kMatchingEvidenceText when the evidence cannot be stored (the item is not finished then);
// a failed finish gives its database error.
Result<void> record_already_matching(core::Db& db, std::int64_t item_id, const PersonApplyPlan& plan,
                                     const PlanEntry& entry);

// Runs the oldest queued person item of any controller behind the address: true when it did something, false
// when there is none; a database error's text (an item claimed by then stays running for the restart recovery).
Result<bool> run_single_person_item(core::Db& db, std::string_view address);

}  // namespace vorn::sync
