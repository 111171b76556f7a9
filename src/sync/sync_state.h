#pragma once
// Whether each controller holds what a person's record says it should: derived from the newest upload evidence
// of the person's active identity there (device_upload_attempts) and the controller record that would be written
// now (the person's plan). The planners, the apply status, the people list's reminders, GET /api/sync and the
// start page read it.
//
// Everyone's rows (list_people_sync_rows) are kept in memory per database file once the file keeps them, and
// handed out again to a connection that reads what the file holds (no transaction of its own) until the file's
// change watch (core/change_watch.h) tells a change that may bear on them: everything (another process's commit,
// a restore, a replaced file), or a change of any table but those the controllers' monitor and the collection
// write, which no plan reads. Rows read while such a change was told are not kept. A connection inside a
// transaction reads afresh, or within one reply reuses what it read itself (SyncRowsReuse). The rows of given
// positions and the people list's states are read afresh at every call. Nothing is stored in the file.
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/db.h"
#include "sync/plan.h"

namespace vorn::sync {

// synced: the controller provably holds the current record, or nothing needs to be there; pending: the current
// record was not written there yet, or was written before it changed; failed: the last attempt did not end
// verified.
enum class DeviceSyncStatus : std::uint8_t { synced, pending, failed };
std::string_view sync_status_text(DeviceSyncStatus status);  // "synced", "pending", "failed"

// The newest attempt of a person identity at one controller.
struct LatestAttempt {
  bool verified = false;  // state exactly 'verified'
  std::optional<std::string> fingerprint;
};

struct DeviceSyncEntry {
  std::string device_key;
  DeviceSyncStatus status = DeviceSyncStatus::synced;
  bool allowed = false;
};

struct PersonSyncRow {
  std::uint32_t user_no = 0;
  std::vector<DeviceSyncEntry> entries;   // in plan entry order
  std::optional<std::string> plan_error;  // the plan could not be built (then entries is empty)
};

// Without an attempt: pending when the entry's access mode is not 0 or it is allowed, else synced; an attempt
// not verified: failed; verified without fingerprint: pending; verified: synced when its fingerprint is the
// entry's current one, else pending.
DeviceSyncStatus device_sync_status(const LatestAttempt* latest, const sync::PersonApplyPlan& plan,
                                    const sync::PlanEntry& entry);

// (device key, status) per entry of the plan, in order.
Result<std::vector<std::pair<std::string, DeviceSyncStatus>>> person_device_upload_states(
    core::Db& db, const sync::PersonApplyPlan& plan);

// One row per given position, in the given order, over the controllers in use (the evidence of everyone read in
// one query). A person whose plan fails gets its error text, not an error of the call.
Result<std::vector<PersonSyncRow>> people_sync_rows(core::Db& db, std::span<const std::uint32_t> user_nos);
// The same for every person, ascending; shared, as what the file keeps is handed out to every reader.
using EveryonesSyncRows = std::shared_ptr<const std::vector<PersonSyncRow>>;
Result<EveryonesSyncRows> list_people_sync_rows(core::Db& db);

// While one lives on this thread, list_people_sync_rows on its connection keeps what it read and hands it out
// again as long as the file has not changed since (no commit of another connection, no change of this one's,
// and not read inside a write transaction of its own): a reply that needs everyone's rows for several of its
// members builds the plans once even where the file keeps none. With across_requests unset, the rows the file
// keeps are neither used nor kept meanwhile (a reply built afresh to compare a kept one against).
class SyncRowsReuse {
 public:
  explicit SyncRowsReuse(core::Db& db, bool across_requests = true);
  ~SyncRowsReuse();
  SyncRowsReuse(const SyncRowsReuse&) = delete;
  SyncRowsReuse& operator=(const SyncRowsReuse&) = delete;

 private:
  bool owner_ = false;  // an inner one leaves the outer one's rows and choice alone
};

// Starts keeping everyone's rows of the file (its name as sqlite3_db_filename gives it) between requests.
Result<void> keep_people_sync_rows(const std::string& file);
// From now on every file whose rows are asked keeps them (the server's choice, made once at its start).
void keep_people_sync_rows_of_every_file();
// Whether the file keeps everyone's rows now.
bool people_sync_rows_kept(std::string_view file);

// The per-controller state as a number, the form the controller overview counts: 0 synced, 1 pending, 2 failed.
std::uint8_t sync_state_number(DeviceSyncStatus status);

// For every person with a users row, ascending: (device key, state number) per controller of the person's plan,
// read from the same rows as list_people_sync_rows (a person whose plan fails has none).
struct PersonDeviceStates {
  std::uint32_t user_no = 0;
  std::vector<std::pair<std::string, std::uint8_t>> states;
};
Result<std::vector<PersonDeviceStates>> list_people_device_states(core::Db& db);

// The JSON of GET /api/sync: {"ok":true,"people":[...],"devices":[...]}.
Result<std::string> people_sync_summary(core::Db& db);

// What the to-do list and the start page's backlog take from the same states, without a text per person: the
// people whose plan cannot be built (state "unset" there), and the people waiting (state "pending" or "failed")
// counted per controller they wait at and in all, each with those marked inactive among them.
struct SyncBacklog {
  struct Unset {
    std::uint32_t user_no = 0;
    std::string name, employment_status, reason;
  };
  struct Waiting {
    std::string device;
    std::int64_t people = 0, departed = 0;
  };
  std::vector<Unset> unset;      // ascending position
  std::vector<Waiting> devices;  // in the order the devices first have someone waiting
  std::int64_t open = 0, departed = 0;
};
Result<SyncBacklog> people_sync_backlog(core::Db& db);

// Records that the position was read back empty at the controller (a clear evidence row for its active identity;
// none without one), then releases the position's retired time-zone references there. The first database error.
Result<void> record_clear_readback(core::Db& db, std::string_view device_key, std::uint32_t user_no);

// The people list's form: per person with a users row among the given positions (in the given order), whether
// the person has no access row, and the state at each controller in use (none when the plan cannot be built).
struct PersonSyncState {
  std::uint32_t user_no = 0;
  bool no_access = false;                    // the person has no user_access row
  std::vector<DeviceSyncStatus> states;      // in the order of PeopleSyncStates::devices
};
struct PeopleSyncStates {
  std::vector<std::string> devices;  // device keys of the controllers in use
  std::vector<PersonSyncState> people;
};
Result<PeopleSyncStates> people_device_sync_states(core::Db& db, std::span<const std::uint32_t> user_nos);
// The same for every person, in ascending position.
Result<PeopleSyncStates> list_user_numbers(core::Db& db);

}  // namespace vorn::sync
