#pragma once
// The slots the time-zone editors produce: the workspace as one read sees it (retired numbers left out), each
// editor's document compiled over its chain of slots, and the slots no editor covers as they are stored. This is
// what a controller slot file written from the database holds.
#include <vector>

#include "access/timezone_documents.h"
#include "core/db.h"

namespace vorn::access {

// Slots 1 to 63 in ascending number, or the first refusal of a document that no longer compiles.
Result<std::vector<Zone>> compile_time_zone_slots(core::Db& db);

}  // namespace vorn::access
