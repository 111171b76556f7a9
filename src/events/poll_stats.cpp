/*
 * Keeps poll counters by trying an update first and inserting a row only when the bucket has none
 * yet.
 */
#include "events/poll_stats.h"

#include "events/db_time.h"

namespace vorn::events {

std::string poll_bucket(long long unix_seconds) {
  // For 08:27:41 the cut leaves "08:2", and the added zero makes it 08:20.
  std::string minute = utc_text(unix_seconds).substr(0, 15);  // "YYYY-MM-DD HH:M"
  return minute + "0";
}

Result<void> count_poll(core::Db& db, std::string_view device_key, bool answered, bool dropped, long long now) {
  int ok = answered ? 1 : 0;
  int failed = 1 - ok;
  int drops = dropped ? 1 : 0;
  std::string bucket = poll_bucket(now);
  int changed = TRY(db.run("UPDATE device_poll_stats SET ok=ok+?2,fail=fail+?3,drops=drops+?4 WHERE "
                           "source_device=?1 AND bucket=?5",
                           device_key, ok, failed, drops, bucket));
  // Most polls of a bucket end here, so the purge below runs only after an insert.
  if (changed > 0) return {};
  TRY(db.run("INSERT INTO device_poll_stats(source_device,bucket,ok,fail,drops) VALUES(?1,?5,?2,?3,?4)", device_key,
             ok, failed, drops, bucket));
  // The limit carries seconds and the buckets do not, but both start with the same date layout, so
  // text comparison still follows time.
  TRY(db.run("DELETE FROM device_poll_stats WHERE source_device=?1 AND bucket<?2", device_key,
             utc_text(now - kPollStatsKeepSeconds)));
  return {};
}

Result<int> clear_device_poll_stats(core::Db& db, std::string_view device_key) {
  if (device_key.empty()) return db.run("DELETE FROM device_poll_stats");
  return db.run("DELETE FROM device_poll_stats WHERE source_device=?1", device_key);
}

}  // namespace vorn::events
