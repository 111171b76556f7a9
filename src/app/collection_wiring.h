#pragma once
// What start-up hands event collection and its recovery thread: the controller-registry operations collection
// calls, and the workers of higher subsystems that the recovery thread starts. Workers whose subsystems have not
// landed are stand-ins here, each named for the operation it stands in for.
#include "events/collection.h"
#include "events/queue_recovery.h"

namespace vorn::app {

// The registry's device_model, detect_device_model, record_probe_health, read_device_clock and
// record_device_clock.
events::CollectionHooks collection_hooks();

// The apply-job recovery and apply worker, the fingerprint job worker and the daily scheduler: none is built
// yet, so each starts and ends at once.
events::RecoveryWorkers recovery_workers();

}  // namespace vorn::app
