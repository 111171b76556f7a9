/*
 * Assembles the status JSON by hand from a series of separate queries, turning each row into an
 * object in a comma-joined list and putting the lists together at the end. Each prepared statement
 * lives in its own block, so it is gone before the next query starts. No transaction is opened
 * here, so the counts and lists describe one moment only if the caller holds one. The first
 * database error returns at once and the text built so far is dropped.
 */
#include "events/collection_status.h"

#include <fmt/format.h>

#include "core/json_text.h"

namespace vorn::events {

namespace {

std::string quoted(std::string_view text) { return fmt::format("\"{}\"", core::json_escape(text)); }

// The comma goes in only when the list already holds text, so a query without rows leaves an empty
// string and the reply shows [].
void join(std::string& list, const std::string& item) {
  if (!list.empty()) list += ',';
  list += item;
}

Result<std::int64_t> count(core::Db& db, std::string_view sql) {
  auto n = TRY(db.query_int(sql));
  return n.value_or(0);
}

}  // namespace

Result<std::string> collection_status_json(core::Db& db) {
  std::string receipts;
  {
    // Newest means the highest id, not the latest last_seen. Only the length of raw_frame is
    // selected, which keeps the frame itself out of the reply.
    auto stmt = TRY(db.prepare(
        "SELECT r.source_device,r.state,r.detail,r.seen_count,r.last_seen,length(r.raw_frame),r.id FROM "
        "(SELECT source_device,MAX(id) AS id FROM event_receipts GROUP BY source_device) latest "
        "JOIN event_receipts r ON r.id=latest.id ORDER BY r.source_device"));
    while (TRY(stmt.step()))
      join(receipts, "{\"device\":" + quoted(stmt.text(0)) + ",\"state\":" + quoted(stmt.text(1)) +
                         ",\"detail\":" + quoted(stmt.text(2)) + ",\"seen\":" + std::to_string(stmt.int64(3)) +
                         ",\"last_seen\":" + quoted(stmt.text(4)) + ",\"bytes\":" + std::to_string(stmt.int64(5)) +
                         ",\"receipt_id\":" + std::to_string(stmt.int64(6)) + "}");
  }
  const std::int64_t pending = TRY(count(db, "SELECT COUNT(*) FROM event_receipts WHERE state='received'"));
  // Counts every stuck receipt, so one device can add several here while the receipts list shows
  // only its newest.
  const std::int64_t blocked =
      TRY(count(db, "SELECT COUNT(*) FROM event_receipts WHERE state IN ('rejected','collision')"));
  // finished_at is compared as text with datetime('now','-1 day'), so this is a rolling 24 hours
  // in UTC, not the current calendar day.
  const std::int64_t discarded = TRY(count(
      db, "SELECT COUNT(*) FROM queue_advances WHERE state='confirmed' AND reason LIKE 'discarded:%' AND "
          "finished_at>=datetime('now','-1 day')"));

  std::string warnings;
  {
    auto stmt = TRY(db.prepare("SELECT source_device,detail,last_seen,seen_count FROM event_collection_notices "
                               "WHERE kind='save_failed' ORDER BY last_seen DESC"));
    while (TRY(stmt.step()))
      join(warnings, "{\"device\":" + quoted(stmt.text(0)) + ",\"kind\":\"save_failed\",\"detail\":" +
                         quoted(stmt.text(1)) + ",\"last_seen\":" + quoted(stmt.text(2)) +
                         ",\"seen_count\":" + std::to_string(stmt.int64(3)) + "}");
  }
  {
    // The backup warning borrows the shape of the device warnings: a fixed label stands in for the
    // device, run_date for last_seen, and seen_count is 1.
    auto stmt = TRY(db.prepare(
        "SELECT run_date,detail FROM scheduled_backup_runs WHERE status='failed' ORDER BY run_date DESC LIMIT 1"));
    if (TRY(stmt.step()))
      join(warnings, "{\"device\":\"資料備份\",\"kind\":\"backup_failed\",\"detail\":" + quoted(stmt.text(1)) +
                         ",\"last_seen\":" + quoted(stmt.text(0)) + ",\"seen_count\":1}");
  }

  std::string transport;
  {
    // The inner join leaves out health rows of controllers that are no longer configured.
    auto stmt = TRY(db.prepare(
        "SELECT h.source_device,h.state,h.failures,h.checked_at,h.last_response_at FROM event_transport_health h "
        "JOIN configured_devices d ON d.device_key=h.source_device WHERE d.retired_at IS NULL "
        "ORDER BY h.source_device"));
    while (TRY(stmt.step())) {
      const std::string last = stmt.text(4);
      join(transport, "{\"device\":" + quoted(stmt.text(0)) + ",\"state\":" + quoted(stmt.text(1)) +
                          ",\"failures\":" + std::to_string(stmt.int64(2)) + ",\"checked_at\":" +
                          quoted(stmt.text(3)) + ",\"last_response_at\":" + (last.empty() ? "null" : quoted(last)) +
                          "}");
    }
  }

  std::string holds;
  {
    // A device without receipts makes the subquery NULL, so the comparison is not true and the
    // stored reason is kept.
    auto stmt = TRY(db.prepare(
        "SELECT h.device,CASE WHEN h.reason='receipt_not_verified' AND (SELECT r.detail FROM event_receipts r "
        "WHERE r.source_device=h.device ORDER BY r.id DESC LIMIT 1)='source_mismatch' "
        "THEN 'receipt_source_mismatch' ELSE h.reason END,h.held_at FROM queue_holds h ORDER BY h.device"));
    while (TRY(stmt.step()))
      join(holds, "{\"device\":" + quoted(stmt.text(0)) + ",\"reason\":" + quoted(stmt.text(1)) +
                      ",\"held_at\":" + quoted(stmt.text(2)) + "}");
  }
  const std::int64_t confirmed = TRY(count(db, "SELECT COUNT(*) FROM queue_advances WHERE state='confirmed'"));

  return "{\"ok\":true,\"mode\":\"continuous\",\"pending\":" + std::to_string(pending) +
         ",\"blocked\":" + std::to_string(blocked) + ",\"discarded_recent\":" + std::to_string(discarded) +
         ",\"warnings\":[" + warnings + "],\"receipts\":[" + receipts + "],\"transport\":[" + transport +
         "],\"queue_model\":{\"enabled\":true,\"confirmed\":" + std::to_string(confirmed) + ",\"holds\":[" + holds +
         "]}}";
}

}  // namespace vorn::events
