// Stand-in with the final signature, until the re-verification of review items lands: nothing is resolved, so
// older unsuccessful items keep their state until then.
#include "sync/superseded.h"

namespace vorn::sync {

Result<void> resolve_superseded_items(core::Db&, std::optional<std::int64_t>) { return {}; }

}  // namespace vorn::sync
