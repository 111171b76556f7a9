#pragma once
// Delayed person deletion. A batch delete only schedules each position ten seconds ahead under one undo token;
// the deletion worker carries out what is due with delete_person_now, which never deletes while a fingerprint
// template of the person is being written, queues a slot clear at every controller that may hold the person and
// retires the identity so that the position is not reused before every clear is proven.
#include <cstdint>
#include <expected>
#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/db.h"

namespace vorn::people {

inline constexpr int kDeleteDelaySeconds = 10;
inline constexpr std::size_t kMaxListedUserNos = 65535;
inline constexpr std::string_view kNoPeopleSelectedText = "沒有選取人員";
inline constexpr std::string_view kCannotUndoText = "已經刪除，無法復原";

// The user numbers of a comma-separated list: empty parts are skipped, every other part is a decimal number
// (an optional leading '+', no blanks) of a user position, and 1 to 65,535 numbers are given (duplicates count).
enum class UserNoListFault { bad_part, bad_count };
std::expected<std::vector<std::uint32_t>, UserNoListFault> parse_user_no_list(std::string_view text);

struct ScheduledDeletes {
  std::string token;
  std::vector<std::uint32_t> user_nos;  // scheduled by this call, in the order given
};

// Why the person at the position cannot be deleted, in the words shown to the user: payroll and personal roster rows
// refer to the person and keep the users row; none when nothing stands in the way.
Result<std::optional<std::string>> deletion_blocker(core::Db& db, std::uint32_t user_no);

// Schedules every given position that has a person and is not already due, 10 seconds from now, under one new
// undo token; all or nothing: a person that cannot be deleted (deletion_blocker) refuses the whole list with its
// reason.
Result<ScheduledDeletes> schedule_person_deletes(core::Db& db, const std::vector<std::uint32_t>& user_nos,
                                                 std::optional<std::int64_t> actor_id, std::string_view actor);
// Withdraws the rows of the token; gives how many.
Result<int> cancel_person_deletes(core::Db& db, std::string_view token);

enum class DeletionOutcome {
  deleted,
  not_found,  // no users row
  busy,       // a fingerprint template of the person is being written or reconciled
  withdrawn,  // the claimed pending row was gone (undone, or scheduled again under another token)
};

// The pending row a deferred deletion carries out: its undo token, and who asked for the deletion.
struct DeletionClaim {
  std::string token;
  std::optional<std::int64_t> actor_id;
};

// The audit action of a deferred deletion refused when it came due; its target is "#" and the position, its
// outcome the reason.
inline constexpr std::string_view kDeleteRefusedAction = "user_delete_batch_refused";

// Deletes one person in one immediate transaction. With a claim the transaction first removes the position's
// pending row of that token and goes on only when it was there (not found then still removes it); busy, withdrawn
// and errors change nothing, except that a person who cannot be deleted (deletion_blocker) fails with the reason
// and a claimed row of theirs is still removed, so the person shows again instead of waiting to be deleted for ever;
// the same commit writes the audit row of the refusal for the people screen to show.
Result<DeletionOutcome> delete_person_now(core::Db& db, std::uint32_t user_no,
                                          const std::vector<std::string>& device_keys,
                                          const std::optional<DeletionClaim>& claim = std::nullopt);

// The refused deferred deletions after the audit row since (0: all), of the last seven days, at most the newest 20,
// oldest first: {"ok":true,"refusals":[{"id":..,"reason":..,"user_no":..}]}.
Result<std::string> delete_refusals_json(core::Db& db, std::int64_t since);

// What one worker pass may be told: a hook between reading the due rows and deleting each person (tests meet an
// undo there), and the queueing of the removal job (tests make it fail).
struct PendingDeletePassHooks {
  std::function<void(std::uint32_t user_no)> before_delete{};
  std::function<Result<std::string>(core::Db&, std::optional<std::int64_t> actor_id, std::uint32_t user_no,
                                    std::string_view name)>
      queue_clear_job{};  // defaults to the apply queue's clear job
};

// One pass over the rows due now, in ascending user_no; its failure lines go to err.
void run_pending_delete_pass(core::Db& db, std::ostream& err, const PendingDeletePassHooks& hooks = {});

// The worker thread body: a pass every second on a connection of its own, for ever.
void run_pending_deletes(const std::string& db_path);

}  // namespace vorn::people
