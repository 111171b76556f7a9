/*
 * Turns the current state of links, access events and backups into queued notifications, then has
 * them sent. notify_tick loads the cloud state and local settings, runs the detectors in turn and
 * calls the sender last, so what a detector finds can leave in the same pass. The detectors keep
 * almost no memory of their own: they look at the same tables each time and rely on the outbox key
 * to absorb repeats. The alarm detector alone also keeps a cursor in the settings, which moves on
 * after a completed scan.
 */
#include "dashboard/notify_pass.h"

#include <algorithm>

#include "cloud/cloud_state.h"
#include "controller/event_names.h"
#include "core/database.h"
#include "core/settings.h"
#include "core/text.h"
#include "dashboard/notify_outbox.h"
#include "dashboard/notify_settings.h"

namespace vorn::dashboard {

namespace {

using nlohmann::json;

// Looks only at the newest log entry of each device. A device that went down and came back between
// two passes is therefore seen as back, and its outage is not queued.
Result<void> detect_links(core::Db& db, const NotifySettings& rules, const NotifyLocalSettings& local,
                          std::int64_t now) {
  const bool offline_on = notify_kind_enabled(rules.events, local.off, "offline");
  const bool online_on = notify_kind_enabled(rules.events, local.off, "online");
  if (!offline_on && !online_on) return {};
  struct Link {
    std::string device, name, state, at;
    std::int64_t id = 0;
  };
  std::vector<Link> links;
  {
    // MAX(id) picks the newest entry, and the join leaves out devices with no log at all. Retired
    // devices and those with a queue hold are passed over.
    auto stmt = TRY(db.prepare(
        "SELECT d.device_key, d.name, l.id, l.state, l.at FROM configured_devices d "
        "JOIN device_link_log l ON l.id=(SELECT MAX(id) FROM device_link_log WHERE source_device=d.device_key) "
        "WHERE d.retired_at IS NULL AND NOT EXISTS(SELECT 1 FROM queue_holds h WHERE h.device=d.device_key) "
        "ORDER BY d.rowid"));
    while (TRY(stmt.step())) links.push_back({stmt.text(0), stmt.text(1), stmt.text(3), stmt.text(4), stmt.int64(2)});
  }
  for (const Link& link : links) {
    const auto at = local_text_to_unix(link.at);
    if (!at) continue;
    const std::string id = std::to_string(link.id);
    if (link.state == "offline") {
      // With offline_minutes 10, an outage logged at 1000 is queued once now reaches 1600. The key
      // ends in the log entry's id, so later passes of the same outage meet the existing row while
      // a new outage gets a new key.
      if (offline_on && now - *at >= rules.offline_minutes * 60)
        TRY(queue_notification(db, "offline:" + link.device + ":" + id, "offline",
                               json{{"at", *at}, {"device", link.name}, {"minutes", rules.offline_minutes}}, now));
      // Any state other than "offline" is handled below as a return.
      continue;
    }
    if (!online_on) continue;
    // Finds the outage this return ended. If entry 7 is the offline one and 8 the newest, the
    // lookup below asks for the key ending in ":7", and the return is queued under one ending in
    // ":8". A device with no earlier outage gives null and is skipped.
    auto outage = TRY(db.query_int(
        "SELECT MAX(id) FROM device_link_log WHERE source_device=?1 AND id<?2 AND state='offline'", link.device,
        link.id));
    if (!outage) continue;
    // A return is told only after an outage that was itself told and not given up.
    auto told = TRY(db.query_int("SELECT 1 FROM notify_outbox WHERE key=?1 AND status<>'dropped'",
                                 "offline:" + link.device + ":" + std::to_string(*outage)));
    if (!told) continue;
    TRY(queue_notification(db, "online:" + link.device + ":" + id, "online", json{{"at", *at}, {"device", link.name}},
                           now));
  }
  return {};
}

// Scans the events after the cursor; an error leaves the cursor where it was, so the next pass scans them again.
Result<void> scan_alarms(core::Db& db, const NotifySettings& rules, const std::vector<std::int64_t>& codes,
                         std::int64_t cursor, std::int64_t now) {
  // Builds the list for the IN clause, such as "3,7,12". The caller makes sure that there is at
  // least one code.
  std::string in;
  for (std::int64_t c : codes) {
    if (!in.empty()) in += ',';
    in += std::to_string(c);
  }
  struct Event {
    std::string source, label, time;
    std::int64_t code = 0;
  };
  // All events are read before the loop starts its own counts and inserts.
  std::vector<Event> events;
  {
    // The codes are numbers written by this function, never outside text.
    auto stmt = TRY(db.prepare(
        "SELECT COALESCE(source_device,''), CASE WHEN COALESCE(device_name_snapshot,'')<>'' THEN device_name_snapshot "
        "ELSE '卡機 '||COALESCE(node,0) END, func_code, event_time FROM access_events WHERE id>?1 AND func_code IN (" +
        in + ") ORDER BY id"));
    TRY(stmt.bind(1, cursor));
    while (TRY(stmt.step())) events.push_back({stmt.text(0), stmt.text(1), stmt.text(3), stmt.int64(2)});
  }
  const std::int64_t window = std::max<std::int64_t>(rules.alarm_window_minutes, 1) * 60;
  for (const Event& e : events) {
    const auto at = local_text_to_unix(e.time);
    // An old event is skipped for good, since the cursor passes it when the scan ends. This keeps
    // records that arrive late from raising alarms about the distant past.
    if (!at || now - *at > rules.alarm_max_age_minutes * 60) continue;
    // event_time is compared as text, so the window's start has to be local time text as well. The
    // start is excluded and the event's own time included: a 10-minute window ending at 12:10:00
    // begins just after 12:00:00.
    const std::string start = core::format_local_datetime(*at - window);
    // Two forms so that a named controller's count runs on the (source_device, func_code) index.
    auto count = TRY(db.query_int(
        e.source.empty()
            ? "SELECT COUNT(*) FROM access_events WHERE (source_device IS NULL OR source_device=?1) AND func_code=?2 "
              "AND event_time>?3 AND event_time<=?4"
            : "SELECT COUNT(*) FROM access_events WHERE source_device=?1 AND func_code=?2 AND event_time>?3 "
              "AND event_time<=?4",
        e.source, e.code, start, e.time));
    const std::int64_t n = count.value_or(0);
    // The count includes the event itself, so with alarm_count 3 the third event inside the window
    // is the first to raise the alarm.
    if (n < rules.alarm_count) continue;
    // Dividing by the window puts events into fixed slots: with a 600-second window, times 1200 to
    // 1799 all give 2. Further events of one source and code in that slot meet the same key, and
    // the stored count stays that of the first one queued.
    const std::string key =
        "alarm:" + e.source + ":" + std::to_string(e.code) + ":" + std::to_string(*at / window);
    TRY(queue_notification(db, key, "alarm",
                           json{{"at", *at},
                                {"count", n},
                                {"device", e.label},
                                {"event", std::string(controller::event_func_name(static_cast<std::uint8_t>(e.code & 0xFF)))},
                                {"minutes", rules.alarm_window_minutes}},
                           now));
  }
  return {};
}

// The newest id is read before the scan. An event stored meanwhile may be scanned now and again
// next pass, where its key absorbs the repeat, but it is not skipped.
void detect_alarms(core::Db& db, const NotifySettings& rules, const NotifyLocalSettings& local, std::int64_t now) {
  auto newest_read = db.query_int("SELECT MAX(id) FROM access_events");
  if (!newest_read) return;
  const std::int64_t newest = newest_read->value_or(0);
  // Without a readable cursor the scan starts at the newest event, so existing history raises
  // nothing.
  std::int64_t cursor = newest;
  if (auto stored = core::get_setting(db, "notify_event_cursor"); stored && *stored)
    if (auto n = parse_notify_code(**stored)) cursor = *n;
  const std::vector<std::int64_t> codes = notify_alarm_codes(rules, local);
  // When the kind is off or no code is chosen, the scan is left out but the cursor still moves.
  // Switching alarms on later does not bring up what happened in between.
  if (notify_kind_enabled(rules.events, local.off, "alarm") && newest > cursor && !codes.empty())
    if (!scan_alarms(db, rules, codes, cursor, now)) return;
  (void)core::set_setting(db, "notify_event_cursor", std::to_string(newest));
}

Result<void> detect_backups(core::Db& db, const NotifySettings& rules, std::int64_t now) {
  // Running backups are left out so that an unfinished one does not break the streak. The limit
  // caps the streak at 30.
  auto stmt = TRY(db.prepare("SELECT run_date, status, detail FROM scheduled_backup_runs WHERE status<>'running' "
                             "ORDER BY run_date DESC LIMIT 30"));
  std::string first_date, first_detail;
  std::int64_t streak = 0;
  bool read_any = false, counting = true;
  while (TRY(stmt.step())) {
    if (!read_any) {
      read_any = true;
      first_date = stmt.text(0);
      first_detail = stmt.text(2);
    }
    // Counts failures from the newest run back to the first other status: failed, failed, another
    // status, failed gives 2.
    if (counting && stmt.text(1) == "failed") ++streak;
    else counting = false;
  }
  // The key holds the date of the newest finished run, so a lasting failure is queued once for
  // each new run date, with a higher count.
  if (read_any && streak >= std::max<std::int64_t>(rules.backup_fails, 1))
    TRY(queue_notification(db, "backup:" + first_date, "backup",
                           json{{"at", now}, {"count", streak}, {"detail", first_detail}}, now));
  return {};
}

Result<void> detect_cloud_backup(core::Db& db, const std::string& db_path, const NotifySettings& rules,
                                 std::int64_t now) {
  const backup::CloudBackupState b = cloud::load_cloud_backup_state(db_path);
  if (!b.backup_enabled || b.backup_fails < std::max<std::int64_t>(rules.cloud_backup_fails, 1)) return {};
  // The failure count is not part of the key, so more failures with the same backup_day do not
  // queue another row; "none" stands in while no day is recorded.
  TRY(queue_notification(db, "cloud_backup:" + (b.backup_day.empty() ? std::string("none") : b.backup_day),
                         "cloud_backup",
                         json{{"at", now}, {"count", b.backup_fails}, {"detail", b.backup_error}}, now));
  return {};
}

}  // namespace

void notify_tick(const std::string& db_path, std::string_view base, std::int64_t now) {
  const auto state = cloud::load_cloud_state(db_path);
  if (!state) return;
  auto opened = core::open_database(db_path);
  if (!opened) return;
  core::Db& db = *opened;
  const NotifyLocalSettings local = load_notify_local(db);
  // Switched off, the pass neither detects nor sends. Rows already pending stay as they are until
  // a later pass expires or sends them.
  if (!local.enabled) return;
  const NotifySettings rules = notify_settings_from_cloud(*state);
  (void)detect_links(db, rules, local, now);
  detect_alarms(db, rules, local, now);
  // A failed read of the daily backups also skips the cloud backup check, but not the sending.
  // With the "backup" kind off the flag stays true and the cloud check still runs.
  bool backups_read = true;
  if (notify_kind_enabled(rules.events, local.off, "backup")) backups_read = detect_backups(db, rules, now).has_value();
  if (backups_read && notify_kind_enabled(rules.events, local.off, "cloud_backup"))
    (void)detect_cloud_backup(db, db_path, rules, now);
  send_pending_notifications(db, base, *state, local, rules, now);
}

}  // namespace vorn::dashboard
