/*
 * Holds the pause flag in one atomic and reads the stored hold from settings; neither the reader
 * nor the setter updates the other.
 */
#include "controller/collection_hold.h"

#include <atomic>

#include "core/settings.h"

namespace vorn::controller {

namespace {
std::atomic<bool> hold_flag{false};
}  // namespace

bool collection_hold_flag() { return hold_flag.load(); }
void set_collection_hold_flag(bool held) { hold_flag.store(held); }

Result<bool> restore_collection_held(core::Db& db) {
  auto held = TRY(core::get_setting(db, kCollectionHoldKey));
  return held == "1";
}

}  // namespace vorn::controller
