#pragma once
// The process-wide maintenance gate: one read-write lock over the maintenance flag (a restore, clear-all, legacy
// import or update install is running), which it owns, and the collection-hold flag (event collection is held
// after a restore or during a legacy install, collection_hold.h). Event collection takes the read side
// for one controller step at a time and only while both flags are clear; setting the maintenance flag takes the
// write side and so waits for the step in progress. The maintenance flag is not persisted: a new process starts
// with it clear.
#include <optional>
#include <shared_mutex>

#include "platform/rw_lock.h"
#include <string>

#include "core/db.h"

namespace vorn::controller {

// Sets the maintenance flag; false (and no change) when it was already set.
bool try_begin_maintenance();
// Clears the maintenance flag, whoever set it.
void end_maintenance();
// Sets the flag to value without testing it (the update apply thread only).
void set_maintenance(bool value);
bool maintenance_active();

// The event collection's side of the gate: the held read guard, or none (nothing held) while the maintenance
// flag or the collection-hold flag (controller::collection_hold_flag) is set. The caller keeps the guard for one
// controller step.
using MaintenanceGuard = std::shared_lock<platform::WriterPreferringLock>;
std::optional<MaintenanceGuard> read_maintenance_gate();

// Whether an update install thread exists (set and cleared by the update installer).
bool update_running();
// Sets the flag and gives its previous value (an atomic exchange, so two installs cannot both start).
bool exchange_update_running(bool value);

// The first kind of unfinished controller or queue work, as its fixed text; none when all is idle; the
// database's text when a count cannot be read.
Result<std::optional<std::string>> busy_work_reason(core::Db& db);
// The text of busy_work_reason, or "背景下載或更新工作正在進行" while an update install runs; none when idle.
Result<std::optional<std::string>> update_busy_reason(core::Db& db);
// Success when nothing is busy; else the text of update_busy_reason (or the database's).
Result<void> ensure_update_idle(core::Db& db);

}  // namespace vorn::controller
