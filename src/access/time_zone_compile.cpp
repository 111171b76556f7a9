/*
 * Lays the compiled slots of the editors over the stored ones in a map ordered by slot number, so
 * an editor's result replaces the stored slot and the list comes out ascending.
 */
#include "access/time_zone_compile.h"

#include <algorithm>
#include <map>

namespace vorn::access {

Result<std::vector<Zone>> compile_time_zone_slots(core::Db& db) {
  const Snapshot workspace = TRY(load_timezone_workspace(db));
  std::map<std::uint8_t, Zone> slots;
  for (const Zone& z : workspace.zones)
    if (is_zone_number(z.idx)) slots[z.idx] = z;
  for (const Editor& editor : workspace.editors) {
    const std::vector<Zone> compiled = TRY(compile_document(editor.doc, editor.slots));
    // An editor may cover several numbers; each compiled slot replaces the whole stored one, its
    // name included.
    for (const Zone& z : compiled)
      if (is_zone_number(z.idx)) slots[z.idx] = z;
  }
  std::vector<Zone> out;
  out.reserve(slots.size());
  for (auto& [idx, z] : slots) out.push_back(std::move(z));
  return out;
}

}  // namespace vorn::access
