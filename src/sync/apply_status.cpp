/*
 * Builds the JSON texts that show apply work: the job list, the state of each controller in use,
 * and one job's result per controller. They are put together by hand from member and flag, so the
 * members keep the order of the code. Pending and failed people come from the sync plan, the other
 * counts from SQL, and outdated configuration from comparing fingerprints. The route functions at
 * the end turn database errors over to json_reply_or_500, while a bad or unknown job number is an
 * ordinary reply with ok false.
 */
#include "sync/apply_status.h"

#include <unordered_map>
#include <fmt/format.h>

#include "access/holidays.h"
#include "access/lift_cars.h"
#include "access/lift_table.h"
#include "access/time_zone_slots.h"
#include "controller/config_fingerprints.h"
#include "core/parse.h"
#include "sync/sync_state.h"
#include "web/form.h"
#include "web/reply.h"

namespace vorn::sync {

namespace {

// True when no person's group reaches controller d: more than one controller in use, somebody in an ordinary
// group, no ordinary group opening a door here, and nobody in the built-in group 'all'.
#define VORN_NO_GROUP_WARNING                                                                                    \
  "((SELECT COUNT(*) FROM configured_devices one WHERE one.retired_at IS NULL)>1 AND EXISTS(SELECT 1 FROM "     \
  "user_access cu JOIN access_groups cg ON cg.id=cu.group_id WHERE cg.builtin='') AND NOT EXISTS(SELECT 1 FROM " \
  "access_group_devices g JOIN access_groups ng ON ng.id=g.group_id WHERE g.device_key=d.device_key AND "       \
  "g.door_bits!=0 AND ng.builtin='') AND NOT EXISTS(SELECT 1 FROM access_groups ng JOIN user_access ua ON "      \
  "ua.group_id=ng.id WHERE ng.builtin='all'))"

// The state skipped covers two cases that only the start of msg tells apart: waiting for an
// offline controller, and every other skip. The pattern must match the text stored with the items,
// or offline waits would count as plain skips. Both macros expect apply_items under the alias i.
#define VORN_OFFLINE_SKIP "(i.state='skipped' AND i.msg LIKE '卡機離線%')"
#define VORN_OTHER_SKIP "(i.state='skipped' AND i.msg NOT LIKE '卡機離線%')"

std::string member(std::string_view name, std::int64_t n) {
  return fmt::format("\"{}\":{}", name, n);
}
// Only the value goes through json_quoted. The name is written as it stands, so it must be a plain
// literal.
std::string member(std::string_view name, std::string_view text) {
  return fmt::format("\"{}\":{}", name, web::json_quoted(text));
}
std::string flag(std::string_view name, bool b) { return fmt::format("\"{}\":{}", name, b ? "true" : "false"); }

// The node after the first '@' as an unsigned 8-bit number; 0 when missing or not one.
std::int64_t key_node(std::string_view key) {
  // For example "host@3" gives 3, while "host" and "host@300" give 0, as 300 does not fit in eight
  // bits.
  const auto at = key.find('@');
  if (at == std::string_view::npos) return 0;
  auto n = core::parse_int<std::uint8_t>(key.substr(at + 1));
  return n ? *n : 0;
}

// A controller without a stored fingerprint is not proven, so that kind shows as pending until a
// matching one is recorded.
Result<bool> config_proven(core::Db& db, std::string_view key, std::string_view kind, std::string_view current) {
  auto stored = TRY(db.query_text("SELECT fingerprint FROM device_config_applied WHERE device_key=?1 AND kind=?2",
                                  key, kind));
  return stored && *stored == current;
}

// The statement must take the job as ?1 and the controller key as ?2. No matching row reads as an
// empty text, not as an error.
Result<std::string> optional_msg(core::Db& db, std::string_view sql, std::int64_t job, std::string_view key) {
  auto text = TRY(db.query_text(sql, job, key));
  return text.value_or("");
}

}  // namespace

// Lists every job with an open item, however old, together with the twenty newest. Failed and
// review items count as open here. A job without items has only nulls from the LEFT JOIN: COALESCE
// turns its sums into 0, and since its HAVING sum is null, it is listed only while among the
// newest twenty.
Result<std::string> list_apply_jobs(core::Db& db) {
  auto stmt = TRY(db.prepare(
      "SELECT j.id,j.label,j.created_at,"
      "COALESCE(SUM(i.state='queued'),0),COALESCE(SUM(i.state='running'),0),COALESCE(SUM(i.state='verified'),0),"
      "COALESCE(SUM(i.state='failed'),0),COALESCE(SUM(i.state='review'),0),COALESCE(SUM(" VORN_OTHER_SKIP "),0),"
      "COALESCE(SUM(i.state='cancelled'),0),COUNT(i.id),COALESCE(SUM(i.state='paused'),0),"
      "COALESCE(SUM(" VORN_OFFLINE_SKIP "),0),COALESCE(SUM(i.state='resolved'),0) "
      "FROM apply_jobs j LEFT JOIN apply_items i ON i.job_id=j.id GROUP BY j.id "
      "HAVING SUM(i.state NOT IN ('verified','skipped','cancelled','resolved'))>0 "
      "OR j.id IN (SELECT id FROM apply_jobs ORDER BY id DESC LIMIT 20) ORDER BY j.id DESC"));
  // The order must follow the SQL columns from index 3 on, because the loop pairs name c with
  // column 3 + c: "total", at 7, is column 10. A count added to one must be added at the same
  // place in the other, and to the loop's limit.
  static constexpr const char* kCounts[] = {"queued", "running",   "verified", "failed", "review",       "skipped",
                                            "cancelled", "total", "paused",   "offline_wait", "resolved"};
  std::string jobs;
  while (TRY(stmt.step())) {
    if (!jobs.empty()) jobs += ',';
    jobs += '{';
    jobs += member("id", stmt.int64(0)) + "," + member("label", stmt.text(1)) + "," + member("created_at", stmt.text(2));
    for (int c = 0; c < 11; ++c) {
      jobs += ',';
      jobs += member(kCounts[c], stmt.int64(3 + c));
    }
    jobs += "}";
  }
  return "{\"ok\":true,\"jobs\":[" + jobs + "]}";
}

// Works in three passes: the sync plan is tallied by controller key, the controllers are read into
// rows, and each row is then completed with its tally and fingerprint checks and written as JSON.
Result<std::string> handle_apply_status(core::Db& db) {
  // Every person's plan once; then a look-up per controller.
  struct Tally {
    std::int64_t pending = 0, failed = 0;
  };
  std::unordered_map<std::string, Tally> tally;
  const sync::EveryonesSyncRows everyone = TRY(sync::list_people_sync_rows(db));
  for (const sync::PersonSyncRow& row : *everyone)
    for (const sync::DeviceSyncEntry& e : row.entries) {
      // Counts one entry per person and controller, so somebody pending on two controllers adds
      // one to each.
      if (e.status == sync::DeviceSyncStatus::pending) ++tally[e.device_key].pending;
      if (e.status == sync::DeviceSyncStatus::failed) ++tally[e.device_key].failed;
    }
  // These two fingerprints are the same for all controllers and are made once, before the loop;
  // the lift fingerprint depends on the controller and is made inside it.
  const std::string zones = controller::time_zone_fingerprint(TRY(access::load_time_zone_slots(db)));
  const std::string holidays = controller::holiday_fingerprint(TRY(access::device_holiday_days(db)));

  struct Row {
    std::string key, name, door_name, direction, area, model;
    bool apply_target = false, power_saver = false, no_group = false;
    std::optional<std::string> link;
    std::int64_t active = 0, review = 0, removals = 0;
  };
  std::vector<Row> rows;
  {
    // The health table is joined with LEFT JOIN so that a controller without a health row is still
    // listed. Removals count people, not rows: two open pending_clear rows for one person on a
    // controller give 1.
    auto stmt = TRY(db.prepare(
        "SELECT d.device_key,d.name,d.door_name,d.direction,d.area,d.model,d.apply_target,h.state,"
        "(SELECT COUNT(*) FROM apply_items i WHERE i.device_key=d.device_key AND i.state IN "
        "('queued','running','paused')),"
        "(SELECT COUNT(*) FROM apply_items i WHERE i.device_key=d.device_key AND i.state='review'),"
        "(SELECT COUNT(DISTINCT p.user_no) FROM pending_clear p WHERE p.device_key=d.device_key AND "
        "p.state!='verified'),"
        VORN_NO_GROUP_WARNING ",d.power_saver "
        "FROM configured_devices d LEFT JOIN event_transport_health h ON h.source_device=d.device_key "
        "WHERE d.retired_at IS NULL ORDER BY d.area,d.name,d.device_key"));
    while (TRY(stmt.step())) {
      Row r;
      r.key = stmt.text(0);
      r.name = stmt.text(1);
      r.door_name = stmt.text(2);
      r.direction = stmt.text(3);
      r.area = stmt.text(4);
      r.model = stmt.text(5);
      r.apply_target = stmt.int64(6) != 0;
      r.link = stmt.opt_text(7);
      r.active = stmt.int64(8);
      r.review = stmt.int64(9);
      r.removals = stmt.int64(10);
      r.no_group = stmt.int64(11) != 0;
      // The flag is reported for model "H" alone; set on any other model it reads as false.
      r.power_saver = stmt.int64(12) != 0 && r.model == "H";
      rows.push_back(std::move(r));
    }
  }

  std::string devices;
  for (const Row& r : rows) {
    const bool is_lift = access::is_h_lift_device(db, r.key);
    std::string pending_config;
    // Gathers the kinds as quoted names with commas between, such as "timezones","lift"; the
    // brackets are added when the object is written.
    auto add = [&](const char* kind) { pending_config += std::string(pending_config.empty() ? "" : ",") + "\"" + kind + "\""; };
    if (!TRY(config_proven(db, r.key, "timezones", zones))) add("timezones");
    if (!TRY(config_proven(db, r.key, "holidays", holidays))) add("holidays");
    if (is_lift) {
      auto lift = access::lift_config_fingerprint(db, r.key);
      if (!TRY(config_proven(db, r.key, "lift", lift ? *lift : std::string()))) add("lift");
    }
    const auto at = r.key.find('@');
    // The contains test is needed because at throws for a missing key, and a controller with
    // nothing pending or failed has no tally. It gets zeros.
    const Tally t = tally.contains(r.key) ? tally.at(r.key) : Tally{};
    // No recorded state gives "unknown", "transport_error" gives "offline", and any other state
    // counts as "online".
    const char* link = !r.link ? "unknown" : *r.link == "transport_error" ? "offline" : "online";
    if (!devices.empty()) devices += ',';
    devices += '{';
    devices += member("key", r.key) + "," + member("address", at == std::string::npos ? "" : r.key.substr(0, at)) +
               "," + member("node", key_node(r.key)) + "," + member("name", r.name) + "," +
               member("door_name", r.door_name) + "," + member("direction", r.direction) + "," +
               member("area", r.area) + "," + member("model", r.model) + "," + flag("power_saver", r.power_saver) +
               "," + flag("is_lift", is_lift) + "," + flag("apply_target", r.apply_target) + "," +
               member("link", link) + "," + member("pending", t.pending) + "," + member("failed", t.failed) +
               ",\"config_pending\":[" + pending_config + "]," + member("active", r.active) + "," +
               member("review", r.review) + "," + member("removals", r.removals) + "," +
               flag("no_group", r.no_group) + "}";
  }
  // MAX over an empty table is null, so last_job is null until a run has been recorded.
  auto last = TRY(db.query_int("SELECT MAX(job_id) FROM apply_run_devices"));
  return "{\"ok\":true,\"devices\":[" + devices + "],\"last_job\":" + (last ? std::to_string(*last) : "null") + "}";
}

// The result has three forms: an error when a read fails, an empty optional when no job has this
// number, and otherwise the JSON. Looking up the job first keeps an unknown number apart from a
// job that has no controllers.
Result<std::optional<std::string>> handle_apply_run_status(core::Db& db, std::int64_t job_id) {
  std::string label, created_at;
  {
    auto stmt = TRY(db.prepare("SELECT label,created_at FROM apply_jobs WHERE id=?1"));
    TRY(stmt.bind(1, job_id));
    if (!TRY(stmt.step())) return std::optional<std::string>();
    label = stmt.text(0);
    created_at = stmt.text(1);
  }
  struct Row {
    std::string device, name, door_name, direction, status, msg;
    std::int64_t pending = 0, counts[10] = {};
    bool no_group = false;
  };
  std::vector<Row> rows;
  {
    // Starts from the run-device rows, so a controller without items, or no longer configured, is
    // still shown. Unchanged is a part of verified: five verified items, two of them already equal
    // before writing, give 5 and 2, so the counts need not add up to the total. The warning is
    // guarded by d.device_key IS NOT NULL because its NOT EXISTS on the controller's doors would
    // hold for a missing controller.
    auto stmt = TRY(db.prepare(
        "SELECT r.device_key,COALESCE(d.name,''),COALESCE(d.door_name,''),COALESCE(d.direction,'single'),r.status,"
        "r.pending,r.msg,COUNT(i.id),COALESCE(SUM(i.state='verified'),0),"
        "COALESCE(SUM(i.state='verified' AND i.msg LIKE '寫入前讀回已相符%'),0),"
        "COALESCE(SUM(i.state IN ('queued','running')),0),COALESCE(SUM(i.state='paused'),0),"
        "COALESCE(SUM(i.state='review'),0),COALESCE(SUM(i.state='failed'),0),COALESCE(SUM(" VORN_OFFLINE_SKIP "),0),"
        "COALESCE(SUM(i.state IN ('skipped','cancelled') AND NOT " VORN_OFFLINE_SKIP "),0),"
        "COALESCE(SUM(i.state='resolved'),0),MAX(d.device_key IS NOT NULL AND " VORN_NO_GROUP_WARNING ") "
        "FROM apply_run_devices r LEFT JOIN configured_devices d ON d.device_key=r.device_key "
        "LEFT JOIN apply_items i ON i.job_id=r.job_id AND i.device_key=r.device_key "
        "WHERE r.job_id=?1 GROUP BY r.device_key ORDER BY d.area,d.name,r.device_key"));
    TRY(stmt.bind(1, job_id));
    while (TRY(stmt.step())) {
      Row r;
      r.device = stmt.text(0);
      r.name = stmt.text(1);
      r.door_name = stmt.text(2);
      r.direction = stmt.text(3);
      r.status = stmt.text(4);
      r.pending = stmt.int64(5);
      r.msg = stmt.text(6);
      // Columns 7 to 16 fill the ten counts in the order of kCounts below, and column 17 is the
      // warning. The sum that decides whether problems are read uses these positions too, so
      // moving a column means changing all of them.
      for (int c = 0; c < 10; ++c) r.counts[c] = stmt.int64(7 + c);
      r.no_group = stmt.int64(17) != 0;
      rows.push_back(std::move(r));
    }
  }
  static constexpr const char* kCounts[] = {"total",  "verified", "unchanged", "running", "paused",
                                            "review", "failed",   "offline",   "skipped", "resolved"};
  std::string devices;
  for (const Row& r : rows) {
    // The newest here is the highest item id, not the item that finished last.
    const std::string last = TRY(optional_msg(
        db,
        "SELECT msg FROM apply_items WHERE job_id=?1 AND device_key=?2 AND state NOT IN ('queued','running') "
        "ORDER BY id DESC LIMIT 1",
        job_id, r.device));
    const std::string now = TRY(optional_msg(
        db, "SELECT msg FROM apply_items WHERE job_id=?1 AND device_key=?2 AND state='running' ORDER BY id LIMIT 1",
        job_id, r.device));
    std::string problems;
    // paused + review + failed + skipped
    if (r.counts[4] + r.counts[5] + r.counts[6] + r.counts[8] > 0) {
      // The users join is limited to kind person because other kinds can carry a user_no as well,
      // as a lift item does with its first position; the CASE names those instead. Cancelled items
      // are part of the skipped count but are not listed, so the query may run and find nothing.
      auto stmt = TRY(db.prepare(
          "SELECT i.user_no,COALESCE(u.name,CASE i.kind WHEN 'clock' THEN '卡機時鐘' WHEN 'timezones' THEN '通行時段' "
          "WHEN 'holidays' THEN '假日表' WHEN 'lift' THEN '電梯樓層' WHEN 'clear' THEN '移除已刪除的人員' WHEN 'purge' "
          "THEN '清除卡機上軟體沒有的人' ELSE '' END),i.state,i.msg FROM apply_items i LEFT JOIN users u ON "
          "u.user_no=i.user_no AND i.kind='person' WHERE i.job_id=?1 AND i.device_key=?2 AND (i.state IN "
          "('review','failed','paused') OR " VORN_OTHER_SKIP ") ORDER BY i.id LIMIT 20"));
      TRY(stmt.bind(1, job_id));
      TRY(stmt.bind(2, r.device));
      while (TRY(stmt.step())) {
        if (!problems.empty()) problems += ',';
        problems += '{';
        problems += member("user_no", stmt.int64(0)) + "," + member("name", stmt.text(1)) + "," +
                    member("state", stmt.text(2)) + "," + member("msg", stmt.text(3)) + "}";
      }
    }
    if (!devices.empty()) devices += ',';
    devices += '{';
    devices += member("device", r.device) + "," + member("name", r.name) + "," + member("door_name", r.door_name) +
               "," + member("direction", r.direction) + "," + member("status", r.status) + "," +
               member("pending", r.pending) + "," + member("msg", r.msg);
    // Stops before the tenth count: resolved is written on its own after now.
    for (int c = 0; c < 9; ++c) {
      devices += ',';
      devices += member(kCounts[c], r.counts[c]);
    }
    devices += ',';
    devices += flag("no_group", r.no_group) + "," + member("last", last) + "," + member("now", now) + "," +
               member("resolved", r.counts[9]) + ",\"problems\":[" + problems + "]}";
  }
  return std::optional<std::string>("{\"ok\":true," + member("job", job_id) + "," + member("label", label) + "," +
                                    member("created_at", created_at) + ",\"devices\":[" + devices + "]}");
}

Result<std::optional<web::HttpReply>> handle_jobs_route(web::RouteCall& call) {
  return web::json_reply_or_500(list_apply_jobs(call.db));
}

Result<std::optional<web::HttpReply>> handle_apply_status_route(web::RouteCall& call) {
  return web::json_reply_or_500(handle_apply_status(call.db));
}

Result<std::optional<web::HttpReply>> handle_apply_run_status_route(web::RouteCall& call) {
  const web::FormFields f = web::parse_form_fields(call.request.query);
  auto it = f.find("job");
  // A missing job is made into the same error type as an unreadable number, so the one test below
  // refuses both.
  auto job = it == f.end() ? Result<std::int64_t>(fail("")) : core::parse_int<std::int64_t>(it->second);
  if (!job) return web::json_msg_reply("200 OK", false, "套用編號無效");
  auto status = handle_apply_run_status(call.db, *job);
  // A successful read that found no job is an ordinary reply; a failed read goes on to the error
  // reply. The inner optional may be looked at only after status itself is known to hold a value.
  if (status && !*status) return web::json_msg_reply("200 OK", false, "找不到這次套用");
  if (!status) return web::json_reply_or_500(Result<std::string>(std::unexpected(status.error())));
  return web::json_reply_or_500(**status);
}

}  // namespace vorn::sync
