#pragma once
// The request gate: one process-wide read-write lock shared by every listener and connection. Only POSTs take
// it: the nine maintenance POSTs (backup create, import, restore, reset, switch, confirm-collection, people
// import apply, legacy folder and install apply) exclusively, every other POST shared. It is taken after the
// body has been read and held until the reply is written, so a maintenance operation never runs beside another
// POST, while GETs are never blocked.
#include <mutex>
#include <shared_mutex>
#include <string_view>
#include <variant>

#include "platform/rw_lock.h"

namespace vorn::web {

using GateGuard = std::variant<std::monostate, std::shared_lock<platform::WriterPreferringLock>,
                               std::unique_lock<platform::WriterPreferringLock>>;

enum class GateMode { none, shared, exclusive };
// The mode for a method and raw target (the query is ignored).
GateMode gate_mode(std::string_view method, std::string_view target);
// Takes the gate in that mode; dropping the guard releases it.
GateGuard maintenance_gate(std::string_view method, std::string_view target);

}  // namespace vorn::web
