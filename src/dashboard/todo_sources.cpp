// The fourteen to-do sources. Most are the replies other subsystems build for their own routes, parsed back;
// five are read here: the sync backlog, shared door PINs, people still to be cleared, the apply jobs recounted per
// slot, and the pending requests that need attention.
#include <map>
#include <optional>
#include <set>
#include <tuple>
#include <unordered_map>

#include "attendance/approval_routing.h"
#include "attendance/month_report.h"
#include "attendance/request_lists.h"
#include "attendance/self_views.h"
#include "backup/backup_schedule.h"
#include "cloud/cloud_state.h"
#include "cloud/update_check.h"
#include "dashboard/todos.h"
#include "devices/devices_overview.h"
#include "events/collection_status.h"
#include "sync/apply_status.h"
#include "sync/fingerprint_jobs.h"
#include "sync/sync_state.h"

namespace vorn::dashboard {

namespace {

using nlohmann::json;

// The inner select finds each non-zero PIN held by more than one row, and the outer one lists its
// holders. The reply gives names and numbers but not the PIN itself, so a reader learns who shares
// one and not which it is.
Result<json> pin_groups(core::Db& db) {
  auto stmt =
      TRY(db.prepare("SELECT pin, user_no, COALESCE(name,'') FROM users WHERE pin IS NOT NULL AND pin <> 0 AND pin IN "
                     "(SELECT pin FROM users WHERE pin IS NOT NULL AND pin <> 0 GROUP BY pin HAVING COUNT(*) > 1) "
                     "ORDER BY pin, user_no"));
  json groups = json::array();
  std::optional<std::int64_t> last;
  while (TRY(stmt.step())) {
    const std::int64_t pin = stmt.int64(0);
    // Rows come sorted by PIN, so holders of one PIN are neighbours and a change of PIN starts a
    // new group. PINs 11, 11, 22, 22 give two groups of two. Without the ORDER BY one PIN could be
    // split over several groups.
    if (!last || *last != pin) groups.push_back(json{{"people", json::array()}});
    last = pin;
    groups.back()["people"].push_back(json{{"name", stmt.text(2)}, {"user_no", stmt.int64(1)}});
  }
  return json{{"groups", std::move(groups)}, {"ok", true}};
}

// Counts people, not rows: someone with three unverified rows on one controller adds 1 there. A
// controller whose rows are all verified has no entry, so no count is 0.
Result<json> pending_clears(core::Db& db) {
  auto stmt =
      TRY(db.prepare("SELECT device_key, COUNT(DISTINCT user_no) FROM pending_clear "
                     "WHERE state <> 'verified' GROUP BY device_key ORDER BY device_key"));
  json devices = json::array();
  while (TRY(stmt.step())) devices.push_back(json{{"count", stmt.int64(1)}, {"device", stmt.text(0)}});
  return json{{"devices", std::move(devices)}, {"ok", true}};
}

// These names serve as both JSON keys and, except for offline_wait, values of apply_items.state.
// offline_wait is split off from skipped by the item's message. The same list zeroes the counters
// and later decides whether a job is kept, so a counter missing here would be neither reset nor
// able to keep its job.
constexpr const char* kJobCounters[] = {"queued", "running", "review", "failed", "skipped", "paused", "offline_wait"};

// The job list with its counters recounted from the items: each controller slot counts once, under its most
// severe state and, among equal states, its newest item.
Result<json> apply_jobs(core::Db& db) {
  // The job list and the items are two reads, and the transaction makes both see the same state of
  // the database. It is begun only when the caller has none open, because SQLite does not nest
  // BEGIN.
  std::optional<core::Transaction> snapshot;
  if (!db.in_transaction()) snapshot.emplace(TRY(core::Transaction::begin(db, core::Transaction::Kind::deferred)));
  json reply = TRY(parse_reply_json(sync::list_apply_jobs(db)));
  if (!reply.is_object() || !reply.contains("jobs") || !reply["jobs"].is_array()) reply["jobs"] = json::array();
  json& jobs = reply["jobs"];
  std::map<std::int64_t, std::size_t> by_id;  // the first job with each id
  for (std::size_t i = 0; i < jobs.size(); ++i) {
    if (!jobs[i].is_object()) continue;
    // The counters that came with the list are overwritten, so the numbers below come from the
    // items alone.
    for (const char* c : kJobCounters) jobs[i][c] = 0;
    if (jobs[i].contains("id") && jobs[i]["id"].is_number()) by_id.try_emplace(jobs[i]["id"].get<std::int64_t>(), i);
  }
  // The order decides the result: the first row met for a slot is the one that counts. Severity
  // runs review, failed, paused, running, queued, then skipped through ELSE, and the higher id
  // wins within a state.
  auto stmt = TRY(db.prepare(
      "SELECT job_id, device_key, user_no, kind, lift_to, lift_users, state, msg FROM apply_items "
      "WHERE state IN ('queued','running','review','failed','skipped','paused') "
      "ORDER BY CASE state WHEN 'review' THEN 6 WHEN 'failed' THEN 5 WHEN 'paused' THEN 4 WHEN 'running' THEN 3 "
      "WHEN 'queued' THEN 2 ELSE 1 END DESC, id DESC"));
  using Slot =
      std::tuple<std::string, std::string, std::optional<std::int64_t>, std::int64_t, std::optional<std::string>>;
  std::set<Slot> seen;
  while (TRY(stmt.step())) {
    const std::string kind = stmt.text(3);
    // Writing a person and clearing one share a slot kind, so they compete for one count. With the
    // same controller, person and lift columns, a failed "person" item 40 beats a queued "clear"
    // item 52, and only the failed counter rises.
    Slot slot{stmt.text(1), kind == "person" || kind == "clear" ? "person_slot" : kind, stmt.opt_int64(4),
              stmt.int64(2), stmt.opt_text(5)};
    // The slot is marked as seen before its job is looked up. If the winning item belongs to a job
    // that is not in the list, the slot is still used up, and a less severe item of another job
    // does not count in its place.
    if (!seen.insert(std::move(slot)).second) continue;
    auto job = by_id.find(stmt.int64(0));
    if (job == by_id.end()) continue;
    const std::string state = stmt.text(6);
    // A skipped item whose message begins with this text is counted as waiting for an offline
    // controller; other skipped items stay under skipped.
    const std::string counter = state == "skipped" && stmt.text(7).starts_with("卡機離線") ? "offline_wait" : state;
    json& j = jobs[job->second];
    const std::int64_t before = j[counter].is_number() ? j[counter].get<std::int64_t>() : 0;
    j[counter] = before + 1;
  }
  // Jobs whose counters are all 0 are left out, as are entries that are not objects. A job can end
  // at 0 although it has items, when items of other jobs won all its slots.
  json kept = json::array();
  for (json& j : jobs) {
    bool any = false;
    if (j.is_object())
      for (const char* c : kJobCounters) any = any || (j[c].is_number() && j[c].get<std::int64_t>() != 0);
    if (any) kept.push_back(std::move(j));
  }
  jobs = std::move(kept);
  return reply;  // the snapshot ends with no change when it goes out of scope
}

// The sync state as the rules read it: the people whose plan cannot be built one by one, the people waiting only
// as counts per controller and in all (a large site's whole summary would run to megabytes).
Result<json> sync_backlog_source(core::Db& db) {
  const sync::SyncBacklog backlog = TRY(sync::people_sync_backlog(db));
  json people = json::array(), waiting = json::array();
  for (const sync::SyncBacklog::Unset& p : backlog.unset)
    people.push_back(json{{"employment_status", p.employment_status},
                          {"name", p.name},
                          {"reason", p.reason},
                          {"state", "unset"},
                          {"user_no", p.user_no}});
  for (const sync::SyncBacklog::Waiting& w : backlog.devices)
    waiting.push_back(json{{"departed", w.departed}, {"device", w.device}, {"people", w.people}});
  return json{{"departed", backlog.departed},
              {"ok", true},
              {"open", backlog.open},
              {"people", std::move(people)},
              {"waiting", std::move(waiting)}};
}

// Merges the pending requests of three tables and keeps those past stage 1, without an approver,
// or overdue. The overdue flag is reported apart from the attention label, so a "stage2" row can
// be overdue too.
Result<json> requests_needing_attention(core::Db& db) {
  const std::uint32_t limit = TRY(attendance::read_approval_overdue_days(db));
  const auto approvers = TRY(attendance::build_approvers_by_person(db));
  auto stmt = TRY(db.prepare(
      "SELECT kind, id, user_no, name, date, reason, created_at, stage, overdue FROM ("
      " SELECT 'leave' AS kind, r.id, r.user_no, COALESCE(u.name,'') AS name, r.start_date AS date, r.reason,"
      "  r.created_at, r.stage, r.created_at <= datetime('now','localtime',?1) AS overdue"
      "  FROM attendance_leave_requests r LEFT JOIN users u ON u.user_no = r.user_no WHERE r.status = 'pending'"
      " UNION ALL"
      " SELECT 'overtime', r.id, r.user_no, COALESCE(u.name,''), r.work_date, r.reason, r.created_at, r.stage,"
      "  r.created_at <= datetime('now','localtime',?1)"
      "  FROM attendance_overtime_requests r LEFT JOIN users u ON u.user_no = r.user_no WHERE r.status = 'pending'"
      " UNION ALL"
      " SELECT 'correction', r.id, r.user_no, COALESCE(u.name,''), r.work_date, r.reason, r.created_at, r.stage,"
      "  r.created_at <= datetime('now','localtime',?1)"
      "  FROM attendance_corrections r LEFT JOIN users u ON u.user_no = r.user_no WHERE r.status = 'pending'"
      ") ORDER BY created_at, kind, id"));
  // The limit becomes a SQLite date modifier: 3 gives "-3 days", so a request created on 1 May at
  // 09:00:00 is overdue from 4 May at 09:00:00. The comparison is between texts, so created_at has
  // to be local time in the form datetime() writes.
  TRY(stmt.bind(1, "-" + std::to_string(limit) + " days"));
  json rows = json::array();
  // A named empty list lets the reference below bind to an existing vector in both cases, so no
  // approver list is copied per request.
  static const std::vector<std::int64_t> none;
  // Approvers repeat across requests: each account's name is read once (nullopt: no such account).
  std::unordered_map<std::int64_t, std::optional<std::string>> name_of;
  json latest_overdue, earliest_due;
  while (TRY(stmt.step())) {
    const auto user_no = static_cast<std::uint32_t>(stmt.int64(2));
    auto found = approvers.find(user_no);
    const std::vector<std::int64_t>& list = found == approvers.end() ? none : found->second;
    const std::int64_t stage = stmt.int64(7);
    const bool overdue = stmt.int64(8) != 0;
    // Rows are in created order: the last overdue one and the first one not yet overdue bound the clock's span
    // over which every mark holds.
    if (!stmt.is_null(6)) {
      // The bounds are taken before the filter below can skip the row. A request not listed now
      // still matters, because it joins the list once it crosses the limit. latest_overdue is
      // overwritten up to the last overdue row, earliest_due is set once, and either stays null
      // when no row fits.
      if (overdue)
        latest_overdue = stmt.text(6);
      else if (earliest_due.is_null())
        earliest_due = stmt.text(6);
    }
    // One label per request, the first that applies: a stage 2 request with no approver is
    // "stage2", not "unassigned". A first-stage request that has an approver and is within the
    // limit is skipped.
    std::string attention;
    if (stage > 1)
      attention = "stage2";
    else if (list.empty())
      attention = "unassigned";
    else if (overdue)
      attention = "overdue";
    else
      continue;
    json names = json::array();
    for (std::int64_t id : list) {
      auto known = name_of.find(id);
      if (known == name_of.end()) {
        std::vector<std::string> one = TRY(attendance::approver_names(db, {id}));
        std::optional<std::string> name;
        if (!one.empty()) name = std::move(one.front());
        known = name_of.emplace(id, std::move(name)).first;
      }
      // An id without an account adds no name, so approvers can be empty on a row that is not
      // "unassigned"; that label looks at the ids, not at the names.
      if (known->second) names.push_back(*known->second);
    }
    rows.push_back(json{{"approvers", std::move(names)},
                        {"attention", attention},
                        {"created_at", stmt.text(6)},
                        {"date", stmt.text(4)},
                        {"id", stmt.int64(1)},
                        {"kind", stmt.text(0)},
                        {"name", stmt.text(3)},
                        {"overdue", overdue},
                        {"reason", stmt.text(5)},
                        {"stage", stage},
                        {"user_no", stmt.int64(2)}});
  }
  return json{{"earliest_due", std::move(earliest_due)},
              {"latest_overdue", std::move(latest_overdue)},
              {"ok", true},
              {"overdue_days", limit},
              {"rows", std::move(rows)}};
}

}  // namespace

// Passes a builder's own error on unchanged and turns a parse exception into an Error, so callers
// have only the Result to check.
Result<json> parse_reply_json(const Result<std::string>& text) {
  if (!text) return std::unexpected(text.error());
  try {
    return json::parse(*text);
  } catch (const json::exception&) {
    return std::unexpected(Error{"回覆內容無法解讀"});
  }
}

// An in-memory database has no file name and gives an empty string. A failed query gives the same,
// so callers cannot tell the two apart.
std::string database_file_of(core::Db& db) {
  auto path = db.query_text("SELECT file FROM pragma_database_list WHERE name = 'main'");
  return path && *path ? **path : std::string();
}

// The viewer matters only to the two team sources and the person's own requests; the other sources
// read the same data whoever asks. Rights are not checked here, so the caller must ask only for
// sources the viewer may see.
Result<json> load_todo_source(core::Db& db, const web::SessionDomains& viewer, const TodoSource& source) {
  switch (source.kind) {
    case TodoSourceKind::people_sync:
      return sync_backlog_source(db);
    case TodoSourceKind::pin_groups:
      return pin_groups(db);
    case TodoSourceKind::pending_clears:
      return pending_clears(db);
    case TodoSourceKind::collection:
      return parse_reply_json(events::collection_status_json(db));
    case TodoSourceKind::devices:
      return parse_reply_json(devices::handle_devices_overview(db, 24));
    case TodoSourceKind::apply_jobs:
      return apply_jobs(db);
    case TodoSourceKind::fingerprint_jobs:
      return parse_reply_json(sync::list_fingerprint_jobs(db));
    case TodoSourceKind::backup:
      return parse_reply_json(backup::backup_schedule_status_json(db, cloud::load_cloud_backup_state));
    case TodoSourceKind::update:
      return parse_reply_json(cloud::update_status_json(db, database_file_of(db)));
    case TodoSourceKind::team_requests:
      return parse_reply_json(attendance::manager_request_queue(db, viewer.account_id, source.page, "all", ""));
    case TodoSourceKind::team_day_board:
      return parse_reply_json(
          attendance::manager_day_board(db, viewer.account_id, source.text, "", "review", source.page));
    case TodoSourceKind::own_requests:
      // An account need not be tied to a person. Without this check the dereference below would
      // read an empty optional.
      if (!viewer.person_user_no) return std::unexpected(Error{"此帳號尚未綁定員工"});
      return parse_reply_json(attendance::self_request_list(db, *viewer.person_user_no));
    case TodoSourceKind::requests_needing_attention:
      return requests_needing_attention(db);
    case TodoSourceKind::requests_of_kind:
      if (source.request_kind == "correction")
        return parse_reply_json(attendance::correction_request_list(db, source.text));
      if (source.request_kind == "overtime")
        return parse_reply_json(attendance::overtime_request_list(db, source.text));
      // Any request kind other than "correction" and "overtime" is read as leave.
      return parse_reply_json(attendance::list_leave_requests(db, source.text));
  }
  // Each case returns, so only a kind without a case gets here. As there is no default label,
  // compilers can warn when a new enumerator is not handled.
  return std::unexpected(Error{"讀取失敗"});
}

}  // namespace vorn::dashboard
