#pragma once
// Whether the delayed-deletion worker could delete a person (people::deletion_blocker), worded for a slot-only row
// of an import, which must not report such a deletion as scheduled.
#include <cstdint>
#include <optional>
#include <string>

#include "core/db.h"

namespace vorn::people_io {

// The reason shown for a slot-only row that cannot delete its person; none when nothing stands in the way.
Result<std::optional<std::string>> deletion_blocker(core::Db& db, std::uint32_t user_no);

}  // namespace vorn::people_io
