/*
 * Keeps the process-wide pause flag in one atomic that starts false, beside a query for the stored
 * hold; neither one updates the other.
 */
#include "backup/collection_hold.h"

#include <atomic>

namespace vorn::backup {

namespace {
std::atomic<bool> hold_flag{false};
}  // namespace

bool collection_hold_flag() { return hold_flag.load(); }
void set_collection_hold_flag(bool held) { hold_flag.store(held); }

Result<bool> restore_collection_held(core::Db& db) {
  auto held = TRY(db.query_int("SELECT value='1' FROM app_settings WHERE key='restore_collection_hold'"));
  return held.value_or(0) == 1;
}

}  // namespace vorn::backup
