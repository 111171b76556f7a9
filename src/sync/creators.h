#pragma once
// The creators of apply jobs: they decide what is to be written to which controller and record it as a job with
// its items; they send nothing. Each works in one immediate transaction, so two creators never interleave their
// duplicate tests and inserts, and on any error nothing of the job remains.
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/db.h"
#include "sync/jobs.h"

namespace vorn::sync {

inline constexpr std::string_view kNoPeopleToApplyText = "沒有要套用的人員";
inline constexpr std::string_view kNoTargetsText = "尚未勾選要套用的卡機；請在「同步卡機」頁勾選目標卡機";

// What a sync run covers.
struct SyncRunItems {
  bool clock = false, timezones = false, holidays = false, people = false, lift = false;
};

// A range of user positions; purge asks to clear the controller's users the software does not know, and counts
// only when both ends are given.
struct PositionRange {
  std::optional<std::uint32_t> from, to;
  bool purge = false;
  bool contains(std::uint32_t position) const {
    return (!from || position >= *from) && (!to || position <= *to);
  }
};

using TargetPairs = std::set<std::pair<std::uint32_t, std::string>, std::less<>>;
using PreviewTokens = std::map<std::uint32_t, std::string>;

// A run over the given controllers: without user_nos every requested item for every person (run mode); with
// user_nos those people only, plus the floors of H-series lift controllers (person mode). One apply_run_devices
// row per target.
Result<SyncRunSummary> plan_sync_run(core::Db& db, std::optional<std::int64_t> actor_id, const SyncRunItems& items,
                                     const PositionRange& range, const std::optional<std::vector<std::uint32_t>>& user_nos,
                                     const std::vector<std::string>& targets);

// plan_sync_run over the controllers marked as apply targets, ascending.
Result<SyncRunSummary> sync_targets(core::Db& db, std::optional<std::int64_t> actor_id, const SyncRunItems& items,
                                    const PositionRange& range, const std::optional<std::vector<std::uint32_t>>& user_nos);

// A list of people to one controller.
Result<SyncRunSummary> create_person_apply_job(core::Db& db, std::optional<std::int64_t> actor_id,
                                               std::string_view device_key, const std::vector<std::uint32_t>& user_nos,
                                               std::string_view label);

// The slot clears of one deleted person on every configured controller still owed one in pending_clear.
Result<SyncRunSummary> create_clear_job(core::Db& db, std::optional<std::int64_t> actor_id, std::uint32_t user_no,
                                        std::string_view name);

// A list of people to every controller of their plans (or only the given pairs), checked against the tokens a
// sync preview showed; gives the new job's id.
Result<std::int64_t> create_job_from_preview(core::Db& db, std::string_view label, std::optional<std::int64_t> actor_id,
                                             const std::vector<std::uint32_t>& user_nos,
                                             const std::optional<TargetPairs>& pairs,
                                             const std::optional<PreviewTokens>& tokens);
// The same without a preview: a person whose record cannot be built gets a skipped item carrying the reason.
Result<std::int64_t> create_job_for_users(core::Db& db, std::string_view label, std::optional<std::int64_t> actor_id,
                                          const std::vector<std::uint32_t>& user_nos,
                                          const std::optional<TargetPairs>& pairs);

}  // namespace vorn::sync
