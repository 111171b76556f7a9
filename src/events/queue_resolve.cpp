#include "events/queue_resolve.h"

namespace vorn::events {

Result<void> resolve_queue(core::Db& db, std::string_view device) {
  auto tx = TRY(core::Transaction::begin(db, core::Transaction::Kind::immediate));
  TRY(db.run("UPDATE queue_advances SET state='abandoned',reason='manual_resolved:'||reason,"
             "finished_at=datetime('now') WHERE device=?1 AND state IN ('prepared','inflight','acknowledged',"
             "'uncertain')",
             device));
  TRY(db.run("UPDATE queue_sessions SET state='closed' WHERE device=?1 AND state IN ('active','blocked')", device));
  int deleted = TRY(db.run("DELETE FROM queue_holds WHERE device=?1", device));
  if (deleted == 0) return fail("此設備目前沒有暫停");
  TRY(tx.commit());
  return {};
}

}  // namespace vorn::events
