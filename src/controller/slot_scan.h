#pragma once
// What the rest of the system needs of slot scans (a controller's whole user table read into device_scans and
// device_slots by the synchronisation's ledger): marking scans stale after a write, the guards run before a
// person is written to controllers, and the ledger overview.
#include <string>
#include <string_view>

#include "controller/ctrl_user.h"
#include "core/db.h"

namespace vorn::controller {

// Sets 'dirty' on the device's 'reading' and 'complete' scans; gives how many changed.
Result<int> mark_device_scan_dirty(core::Db& db, std::string_view device_key);

// Before anything of the plan is sent, per target controller in plan order: no scan of it may be reading; for
// a PIN used for access (PIN not 0, mode 2 or 3) the position must lie below the newest complete scan's
// capacity and the PIN must be nobody else's. The first refusal's text, or a database error's text.
Result<void> device_scan_state(core::Db& db, const PersonApplyPlan& plan);

// {"ok":true,"scans":[newest scan per device],"pending_clear":[unverified clears]}.
Result<std::string> device_slots_overview_json(core::Db& db);

}  // namespace vorn::controller
