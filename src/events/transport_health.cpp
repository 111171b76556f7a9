#include "events/transport_health.h"

#include <optional>
#include <string>

#include "controller/change_seq.h"
#include "core/settings.h"
#include "core/text.h"
#include "events/db_time.h"
#include "events/poll_stats.h"

namespace vorn::events {

namespace {

struct Health {
  std::optional<std::string> state;  // none while the device has no row
  std::int64_t failures = 0;
};

Result<Health> read_health(core::Db& db, std::string_view device_key) {
  auto stmt = TRY(db.prepare("SELECT state,failures FROM event_transport_health WHERE source_device=?1"));
  TRY(stmt.bind(1, device_key));
  Health out;
  if (TRY(stmt.step())) {
    out.state = stmt.opt_text(0);
    out.failures = stmt.int64(1);
  }
  return out;
}

// ?1 device, ?2 the state of a new row, ?3 0 answered / 1 failed, ?4 the threshold, ?5 now (UTC text).
constexpr std::string_view kUpsertHealth =
    "INSERT INTO event_transport_health(source_device,state,failures,checked_at,last_response_at) "
    "VALUES(?1,?2,?3,?5,CASE WHEN ?3=0 THEN ?5 ELSE NULL END) "
    "ON CONFLICT(source_device) DO UPDATE SET "
    "state=CASE WHEN ?3=0 THEN 'response' WHEN failures+1>=?4 OR last_response_at IS NULL THEN 'transport_error' "
    "ELSE state END,"
    "failures=CASE WHEN ?3=0 THEN 0 ELSE failures+?3 END,checked_at=?5,"
    "last_response_at=CASE WHEN ?3=0 THEN ?5 ELSE last_response_at END";

}  // namespace

Result<void> record_transport_health(core::Db& db, std::string_view device_key, bool answered,
                                     std::string_view failure_text) {
  long long now = core::unix_now();
  std::string now_text = utc_text(now);
  // Read first, write next: the write lock is taken at the start so the upgrade cannot fail on a busy snapshot.
  auto tx = TRY(core::Transaction::begin(db, core::Transaction::Kind::immediate));
  std::optional<std::string> before = TRY(read_health(db, device_key)).state;

  int failed = answered ? 0 : 1;
  TRY(db.run(kUpsertHealth, device_key, std::string_view(answered ? "response" : "transport_error"), failed,
             kOfflineThreshold, now_text));
  TRY(db.run("INSERT INTO event_transport_detail(source_device,detail,checked_at) VALUES(?1,?2,?3) "
             "ON CONFLICT(source_device) DO UPDATE SET detail=?2,checked_at=?3",
             device_key, answered ? std::string_view("") : failure_text, now_text));

  Health after = TRY(read_health(db, device_key));
  std::int64_t failures = after.failures;
  auto last_link = TRY(db.query_text(
      "SELECT state FROM device_link_log WHERE source_device=?1 ORDER BY id DESC LIMIT 1", device_key));
  bool offline_logged = last_link && *last_link == "offline";

  bool dropped = false;
  std::optional<std::string_view> transition;
  if (!answered && failures == kOfflineThreshold && !offline_logged) {
    transition = "offline";
    dropped = true;
  } else if (answered && offline_logged) {
    transition = "online";
  }
  if (transition) {
    TRY(db.run("INSERT INTO device_link_log(source_device,state,at) VALUES(?1,?2,?3)", device_key, *transition,
               core::format_local_datetime(now)));
  }

  TRY(count_poll(db, device_key, answered, dropped, now));
  TRY(tx.commit());
  if (before != after.state) controller::bump_change_seq();
  return {};
}

Result<void> record_poll_failure(core::Db& db, std::string_view device_key, bool answered) {
  return record_transport_health(db, device_key, answered, answered ? std::string_view("") : kGenericLinkFailure);
}

}  // namespace vorn::events
