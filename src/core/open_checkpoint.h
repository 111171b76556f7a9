#pragma once
// A seam for tests of open_database's failure handling: at named points inside the main migration transaction
// (after each one-shot migration, under its settings key, and "main_commit" just before the commit) the open
// calls open_checkpoint; a test installs a hook that fails at one of them to prove what the rollback undoes.
// Without a hook the call is one atomic load and returns success.
#include <string_view>

#include "platform/result.h"

namespace vorn::core {

using OpenCheckpointHook = Result<void> (*)(std::string_view name);

// Installs the hook for the whole process (nullptr removes it). Tests only.
void set_open_checkpoint_hook(OpenCheckpointHook hook);

// The hook's verdict at the named point, success when no hook is installed.
Result<void> open_checkpoint(std::string_view name);

}  // namespace vorn::core
