/*
 * Decides when the number of a retired time zone may be given out again. A number stays blocked
 * until every controller in use has the current zone table applied and no person on such a
 * controller is still recorded as referring to it. Releasing a person's references triggers that
 * check, and refresh_retired_zones runs it on its own. The other functions query or clear the two
 * tables behind it, timezone_retired and timezone_retired_refs.
 */
#include "access/retired_zones.h"

#include "access/time_zone_slots.h"
#include "controller/config_fingerprints.h"

namespace vorn::access {

namespace {

// Joins a transaction that is already open and leaves the commit to its owner; otherwise it opens
// its own and commits only if the work succeeds.
template <typename Fn>
Result<void> in_write_transaction(core::Db& db, Fn&& work) {
  if (db.in_transaction()) return work();
  auto tx = TRY(core::Transaction::begin(db, core::Transaction::Kind::immediate));
  TRY(work());
  return tx.commit();
}

Result<void> refresh_in_transaction(core::Db& db) {
  // Only a blocked number can change; without one there is nothing to prove.
  auto blocked = TRY(db.query_int("SELECT EXISTS(SELECT 1 FROM timezone_retired WHERE reusable=0)"));
  if (blocked.value_or(0) == 0) return {};
  const auto slots = TRY(load_time_zone_slots(db));
  const std::string fingerprint = controller::time_zone_fingerprint(slots);
  // Counts controllers in use that lack the current fingerprint. A single one blocks every number,
  // since it may still hold the old zones.
  auto behind = TRY(db.query_int(
      "SELECT COUNT(*) FROM configured_devices d WHERE d.retired_at IS NULL AND NOT EXISTS(SELECT 1 FROM "
      "device_config_applied a WHERE a.device_key=d.device_key AND a.kind='timezones' AND a.fingerprint=?1)",
      fingerprint));
  if (behind.value_or(0) != 0) return {};
  // References on retired controllers do not count, so taking a controller out of use can free a
  // number.
  TRY(db.run("UPDATE timezone_retired SET reusable=1 WHERE NOT EXISTS(SELECT 1 FROM timezone_retired_refs r JOIN "
             "configured_devices d ON d.device_key=r.device_key AND d.retired_at IS NULL WHERE "
             "r.idx=timezone_retired.idx)"));
  return {};
}

}  // namespace

Result<void> release_retired_zone_refs(core::Db& db, std::uint32_t user_no, std::string_view device_key,
                                       std::uint8_t zone, std::uint8_t zone2) {
  return in_write_transaction(db, [&]() -> Result<void> {
    if (!db.table_exists("timezone_retired_refs")) return {};
    // Keeps the references to the two zones passed in: with zones 3 and 7, rows for 5 go and rows
    // for 3 and 7 stay.
    TRY(db.run("DELETE FROM timezone_retired_refs WHERE user_no=?1 AND device_key=?2 AND idx!=?3 AND idx!=?4",
               user_no, device_key, static_cast<int>(zone), static_cast<int>(zone2)));
    return refresh_in_transaction(db);
  });
}

Result<void> refresh_retired_zones(core::Db& db) {
  return in_write_transaction(db, [&] { return refresh_in_transaction(db); });
}

Result<bool> any_zone_retired(core::Db& db, std::uint8_t zone, std::uint8_t zone2) {
  if (!db.table_exists("timezone_retired")) return false;
  auto retired = TRY(db.query_int("SELECT EXISTS(SELECT 1 FROM timezone_retired WHERE idx=?1 OR idx=?2)",
                                  static_cast<int>(zone), static_cast<int>(zone2)));
  return retired.value_or(0) != 0;
}

// Has three outcomes: empty when the number is not retired, false while it is blocked, true once
// it may be reused.
Result<std::optional<bool>> retired_zone_reusable(core::Db& db, std::uint8_t idx) {
  auto reusable = TRY(db.query_int("SELECT reusable FROM timezone_retired WHERE idx=?1", static_cast<int>(idx)));
  if (!reusable) return std::optional<bool>();
  return std::optional<bool>(*reusable != 0);
}

// Opens no transaction itself, so the two deletes stand or fall together only inside one held by
// the caller.
Result<void> forget_retired_zone(core::Db& db, std::uint8_t idx) {
  TRY(db.run("DELETE FROM timezone_retired WHERE idx=?1", static_cast<int>(idx)));
  TRY(db.run("DELETE FROM timezone_retired_refs WHERE idx=?1", static_cast<int>(idx)));
  return {};
}

Result<std::vector<std::uint32_t>> pending_zone_people(core::Db& db) {
  // The joins drop retired controllers and positions without a person; DISTINCT lists someone with
  // references on several controllers once.
  auto stmt = TRY(db.prepare(
      "SELECT DISTINCT r.user_no FROM timezone_retired_refs r JOIN configured_devices d ON d.device_key=r.device_key "
      "AND d.retired_at IS NULL JOIN users u ON u.user_no=r.user_no ORDER BY r.user_no"));
  std::vector<std::uint32_t> people;
  while (TRY(stmt.step())) people.push_back(static_cast<std::uint32_t>(stmt.int64(0)));
  return people;
}

}  // namespace vorn::access
