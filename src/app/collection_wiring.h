#pragma once
// What start-up hands event collection and its recovery thread: the controller-registry operations collection
// calls, and the workers of higher subsystems that the recovery thread starts. Workers whose subsystems have not
// landed are stand-ins here, each named for the operation it stands in for.
#include "cloud/cloud_worker.h"
#include "events/collection.h"
#include "events/queue_recovery.h"

namespace vorn::app {

// The registry's device_model, detect_device_model, record_probe_health, read_device_clock and
// record_device_clock.
events::CollectionHooks collection_hooks();

// The apply-job recovery and apply worker and the fingerprint job worker, which are not built yet (each starts
// and ends at once), and the daily scheduler.
events::RecoveryWorkers recovery_workers();

// What the cloud worker starts on threads of its own: the tunnel manager and the branch-host link, stand-ins that
// start and end at once until their subsystems land.
cloud::CloudWorkerHooks cloud_worker_hooks();

// Thread A (the event queue's recovery, which starts the workers above and the collection threads) and thread
// B (the cloud worker), each with its own copy of the path; neither is joined. The error of a thread that cannot
// be started.
Result<void> start_worker_threads(const std::string& db_path);

}  // namespace vorn::app
