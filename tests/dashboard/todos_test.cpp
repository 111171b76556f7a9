// The to-do rules over canned source replies, the sources that are read from the database, and the
// dismissal and snooze lifecycle on a real file.
#include "dashboard/todos.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

#include "dashboard/todo_state.h"
#include "platform/clock.h"
#include "sync/plan.h"
#include "sync/sync_state.h"
#include "controller/device_addresses.h"
#include "support/db_fixture.h"

namespace vorn::dashboard {
namespace {

using nlohmann::json;

// Every age and expiry in the canned tests is counted from this instant. It is 08:00 on the same
// day in UTC+8, which is why stored midnight times are expected as 08:00:00 below.
constexpr std::int64_t kNow = 1'767'225'600;  // 2026-01-01T00:00:00Z

// Formats Unix seconds as UTC text with T and Z. The same form serves the canned device times and
// the `until` column of the snooze rows, so boundary cases can be written as kNow plus or minus
// seconds.
std::string utc(std::int64_t unix_s) {
  const std::tm t = platform::utc_tm(unix_s);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &t);
  return buf;
}

// A loader answering each source with a canned value; a source without one answers an empty object.
struct Canned {
  // Keyed by kind alone, so every source of one kind gets the same reply whatever its other fields
  // say. The request review test relies on this for its per-kind lists.
  std::map<TodoSourceKind, Result<json>> replies;
  // Every source asked for, in call order. It is not cleared between runs, so a test that counts
  // requests needs a Canned of its own.
  std::vector<TodoSource> asked;
  // When set, answers the two team kinds in place of `replies`, because their reply has to depend
  // on the page asked for.
  std::function<Result<json>(const TodoSource&)> paged;

  // Runs the rules with a fixed context: the day of kNow, the day before it, and kNow itself. The
  // viewer's rights decide which sources are asked, so canned replies outside those rights have no
  // effect.
  TodoCollection run(const web::SessionDomains& viewer) {
    TodoContext ctx{"2026-01-01", "2025-12-31", kNow};
    return collect_todos_from(ctx, viewer, [&](const TodoSource& s) -> Result<json> {
      asked.push_back(s);
      // Checked before the map, so a canned reply for either team kind is ignored while `paged` is
      // set.
      if (paged && (s.kind == TodoSourceKind::team_requests || s.kind == TodoSourceKind::team_day_board))
        return paged(s);
      // The empty object for a source without a reply makes neither an item nor a failure, so a
      // test needs to set up only the sources it is about.
      auto it = replies.find(s.kind);
      return it == replies.end() ? Result<json>(json::object()) : it->second;
    });
  }
};

// A source with nothing but its kind set, for the tests that call load_todo_source directly.
TodoSource of_kind(TodoSourceKind kind) {
  TodoSource s;
  s.kind = kind;
  return s;
}

// The narrowest viewer that still sees controllers, jobs and shared PINs. System and attendance
// items stay out of the list, so tests can check exact counts.
web::SessionDomains access_only() {
  web::SessionDomains v;
  v.access = true;
  return v;
}

// Returns the first item with this key, or nullptr. The pointer leads into the collection, so the
// collection must be a named variable that outlives it. Because the search stops at the first
// match, it cannot show that a key is listed twice.
const TodoItem* find(const TodoCollection& c, std::string_view key) {
  for (const TodoItem& it : c.items)
    if (it.key == key) return &it;
  return nullptr;
}

json online(std::string key, std::int64_t checked_age) {
  return json{{"key", key},
              {"name", "前門"},
              {"address", "10.0.0.5"},
              {"node", 1},
              {"link", "response"},
              {"checked_at", utc(kNow - checked_age)},
              {"last_response_at", ""}};
}

// Each case sends a single controller through the rules and looks only at its link item. The limit
// is exclusive: a check 300 s old still counts as online, one 301 s old is stale.
TEST(TodoRules, LinkStateByAgeAndProbe) {
  struct Case {
    const char* name;
    json device;
    std::string key;  // "" for no link item
    std::string reason;
  };
  // Both the link state and its age of 900 s would raise an item by themselves; the probe from 10
  // s ago has to outweigh them.
  json probe_ok = online("c", 900);
  probe_ok["link"] = "transport_error";
  probe_ok["probe_at"] = utc(kNow - 10);
  probe_ok["probe_state"] = "response";
  // The reverse case: the link answered 10 s ago, but the probe 5 s ago timed out, and the probe
  // decides.
  json probe_bad = online("d", 10);
  probe_bad["probe_at"] = utc(kNow - 5);
  probe_bad["probe_state"] = "timeout";
  // At 900 s this would be stale without the hold. The hold is an empty object, so its presence
  // alone is enough.
  json held = online("e", 900);
  held["hold"] = json::object();
  // Here link_detail becomes the start of the reason, in place of the general advice about power,
  // network and node number.
  json other = online("f", 10);
  other["link"] = "transport_error";
  other["link_detail"] = "連接埠被其他軟體使用";
  const Case cases[] = {
      {"300 s is online", online("a", 300), "", ""},
      {"301 s is stale", online("b", 301), "device_stale:b", "設備狀態超過 5 分鐘未更新，請確認主機監看服務。"},
      {"fresh probe response overrides the link", probe_ok, "", ""},
      {"fresh probe without response", probe_bad, "device_offline:d",
       "最近一次唯讀連線測試未收到指定站號回應。請確認卡機供電、網路與站號設定。"},
      {"a hold makes it unknown", held, "", ""},
      {"other software", other, "device_offline:f", "連接埠被其他軟體使用。關閉該軟體後會自動恢復收取。"},
  };
  for (const Case& c : cases) {
    Canned canned;
    canned.replies[TodoSourceKind::devices] = json{{"devices", json::array({c.device})}};
    const TodoCollection got = canned.run(access_only());
    std::vector<const TodoItem*> links;
    // Only the two link kinds are gathered, so an item of another kind for the same controller
    // does not upset the count of one.
    for (const TodoItem& it : got.items)
      if (it.key.starts_with("device_offline") || it.key.starts_with("device_stale")) links.push_back(&it);
    if (c.key.empty()) {
      EXPECT_TRUE(links.empty()) << c.name;
      continue;
    }
    ASSERT_EQ(links.size(), 1u) << c.name;
    EXPECT_EQ(links[0]->key, c.key) << c.name;
    EXPECT_EQ(links[0]->reason, c.reason) << c.name;
    EXPECT_EQ(links[0]->meta, "尚無成功連線紀錄") << c.name;
  }
  // A stale monitor makes every controller without a fresh probe unknown.
  Canned stale;
  // Controller b at 900 s would be listed as stale by itself, as the 301 s case above shows. With
  // monitor_at also past 300 s its age says nothing about the controller, so no item is made.
  stale.replies[TodoSourceKind::devices] =
      json{{"monitor_at", utc(kNow - 301)}, {"devices", json::array({online("b", 900)})}};
  EXPECT_TRUE(stale.run(access_only()).items.empty());
  // The other-software title.
  Canned taken;
  taken.replies[TodoSourceKind::devices] = json{{"devices", json::array({other})}};
  // `at(0)` throws on an empty list, which gtest reports as a failure of this test; `[0]` would be
  // undefined behaviour there.
  EXPECT_EQ(taken.run(access_only()).items.at(0).title, "卡機連線被其他軟體佔用");
}

// Drift is in seconds and up to 60 either way is accepted. Minutes in the text are rounded with
// halves away from zero: 90 / 60 = 1.5 shows 2, and -150 / 60 = -2.5 shows -3.
TEST(TodoRules, ClockDrift) {
  struct Case {
    json drift;
    std::string reason;  // "" for no item
    std::string signature;
  };
  // The signature holds only a band, not the drift itself, so a clock that wanders within one band
  // keeps its signature. 300 is still in the lower band and 301 in the upper, though both show 5
  // minutes. A fraction or a number sent as text counts as no drift.
  const Case cases[] = {
      {60, "", ""},
      {-60, "", ""},
      {61, "與系統時間相差約 1 分鐘，可能影響打卡時間。", "1to5m"},
      {90, "與系統時間相差約 2 分鐘，可能影響打卡時間。", "1to5m"},
      {-150, "與系統時間相差約 -3 分鐘，可能影響打卡時間。", "1to5m"},
      {300, "與系統時間相差約 5 分鐘，可能影響打卡時間。", "1to5m"},
      {301, "與系統時間相差約 5 分鐘，可能影響打卡時間。", "gt5m"},
      {90.5, "", ""},
      {"400", "", ""},
  };
  for (const Case& c : cases) {
    Canned canned;
    // The check is 10 s old so that the controller counts as online; otherwise its link item would
    // take the place of the drift item.
    json d = online("a", 10);
    d["drift"] = c.drift;
    canned.replies[TodoSourceKind::devices] = json{{"devices", json::array({d})}};
    const TodoCollection got = canned.run(access_only());
    const TodoItem* it = find(got, "clock_drift:a");
    if (c.reason.empty()) {
      EXPECT_EQ(it, nullptr) << c.drift;
      continue;
    }
    ASSERT_NE(it, nullptr) << c.drift;
    EXPECT_EQ(it->reason, c.reason);
    EXPECT_EQ(it->signature, c.signature);
    EXPECT_EQ(it->meta, "10.0.0.5@1");
    EXPECT_TRUE(it->snoozable);
  }
  // An offline controller gets its link item, not a drift.
  Canned off;
  // A drift of 400 s would be in the upper band for an online controller, so only the link state
  // can be what keeps it out.
  json d = online("a", 10);
  d["link"] = "transport_error";
  d["drift"] = 400;
  off.replies[TodoSourceKind::devices] = json{{"devices", json::array({d})}};
  const TodoCollection got = off.run(access_only());
  EXPECT_EQ(find(got, "clock_drift:a"), nullptr);
  EXPECT_NE(find(got, "device_offline:a"), nullptr);
}

// The counts of a job decide the item's state, reason and whether it can be snoozed. Anything that
// needs a person gives "action"; a job with only queued or running items gives "progress".
TEST(TodoRules, ApplyAndFingerprintJobs) {
  struct Case {
    json job;
    std::string state;  // "" for no item
    std::string reason;
    bool snoozable;
  };
  // Adds the fields shared by all cases to the given counts. For `job({})` the argument starts as
  // a null json value, and the first assignment by key turns it into an object.
  auto job = [](json counts) {
    counts["id"] = 7;
    counts["total"] = 9;
    counts["created_at"] = "2026-01-01 00:00:00";
    return counts;
  };
  // offline_wait is the part of paused that waits for an offline controller. With 3 of 3 the job
  // can only wait, so it may be snoozed. With 3 of 4 the remaining 4 - 3 = 1 needs checking, and
  // that one makes the whole job unsnoozable. Queued and running are added up: 1 + 2 = 3.
  const Case cases[] = {
      {job({}), "", "", false},
      {job({{"skipped", 2}}), "action", "未處理 2", false},
      {job({{"paused", 3}, {"offline_wait", 3}}), "action", "卡機離線／待套用 3", true},
      {job({{"paused", 4}, {"offline_wait", 3}}), "action", "卡機離線／待套用 3 · 卡機待核對 1", false},
      {job({{"queued", 1}, {"running", 2}}), "progress", "執行中 3", false},
      {job({{"review", 1}, {"failed", 2}, {"queued", 1}}), "action", "結果待確認 1 · 資料不符 2 · 執行中 1", false},
  };
  for (const Case& c : cases) {
    Canned canned;
    canned.replies[TodoSourceKind::apply_jobs] = json{{"jobs", json::array({c.job})}};
    const TodoCollection got = canned.run(access_only());
    const TodoItem* it = find(got, "job:7");
    if (c.state.empty()) {
      EXPECT_EQ(it, nullptr) << c.job;
      continue;
    }
    ASSERT_NE(it, nullptr) << c.job;
    EXPECT_EQ(it->state, c.state) << c.job;
    EXPECT_EQ(it->reason, c.reason) << c.job;
    EXPECT_EQ(it->snoozable, c.snoozable) << c.job;
    EXPECT_EQ(it->subject, "人員卡機套用");
    // created_at carries no zone and is read as UTC, so midnight is shown as 08:00.
    EXPECT_EQ(it->meta, "共 9 項 · 建立於 2026/01/01 08:00:00");
  }
  // Fingerprint jobs follow a different rule from apply jobs: skipped items alone make no item,
  // while the same count gave an action above. Job 8 is listed because of its active item, and
  // then mentions the skipped one too. It has no total or created_at, which must not stop it.
  Canned fp;
  fp.replies[TodoSourceKind::fingerprint_jobs] =
      json{{"jobs", json::array({job({{"skipped", 2}}), json{{"id", 8}, {"active", 1}, {"skipped", 1}}})}};
  const TodoCollection got = fp.run(access_only());
  EXPECT_EQ(find(got, "fingerprint_job:7"), nullptr);
  ASSERT_NE(find(got, "fingerprint_job:8"), nullptr);
  EXPECT_EQ(find(got, "fingerprint_job:8")->state, "progress");
  EXPECT_EQ(find(got, "fingerprint_job:8")->reason, "略過 1 · 執行中 1");
}

// One run over several sources at once, because the waiting counts per controller need the device
// states and the people together.
TEST(TodoRules, PeopleWaitingHoldsBackupsAndUpdates) {
  Canned canned;
  // Controller b is offline, so whatever waits there is left out of the waiting items: person 1
  // and the three clears below.
  json off = online("b", 10);
  off["link"] = "transport_error";
  canned.replies[TodoSourceKind::devices] = json{{"devices", json::array({online("a", 10), off})}};
  // Controller a waits for persons 1 and 2, pending and failed alike, and person 1 has left. That
  // gives the count 2, the departed 1 and the start of the signature "2;1". Person 3 has no
  // setting at all and gets an item of their own, named by number because the name is empty.
  canned.replies[TodoSourceKind::people_sync] = json{
      {"people", json::array({json{{"user_no", 1},
                                   {"state", "pending"},
                                   {"employment_status", "inactive"},
                                   {"open", json::array({json{{"device", "a"}}, json{{"device", "b"}}})}},
                              json{{"user_no", 2}, {"state", "failed"}, {"open", json::array({json{{"device", "a"}}})}},
                              json{{"user_no", 3}, {"state", "unset"}, {"name", ""}}})}};
  canned.replies[TodoSourceKind::pending_clears] =
      json{{"devices", json::array({json{{"device", "b"}, {"count", 3}}})}};
  // The reason is a code that the rules turn into a sentence, and held_at is read as UTC like the
  // job times.
  canned.replies[TodoSourceKind::collection] =
      json{{"queue_model",
            {{"holds",
              json::array({json{{"device", "a"}, {"reason", "head_changed"}, {"held_at", "2026-01-01 00:00:00"}}})}}}};
  // Backup and update items belong to the system right, the controller items to access. This
  // viewer has both, so one run covers all of them.
  web::SessionDomains both = access_only();
  both.system = true;
  // The local backup failed, which is an item at once, while the cloud count of 2 stays just under
  // its limit of 3.
  canned.replies[TodoSourceKind::backup] =
      json{{"status", "failed"}, {"last_date", "2025-12-31"}, {"cloud_enabled", true}, {"cloud_fails", 2}};
  canned.replies[TodoSourceKind::update] =
      json{{"available", true}, {"latest", "2.1"}, {"current", "2.0"}, {"mode", "auto"}, {"window", "03:00"}};
  const TodoCollection got = canned.run(both);
  const TodoItem* waiting = find(got, "device_pending:a");
  ASSERT_NE(waiting, nullptr);
  EXPECT_EQ(waiting->subject, "前門：2 位待套用");
  EXPECT_EQ(waiting->reason, "含 1 位離職人員要取消通行。按一次「同步卡機」就會補上。");
  EXPECT_EQ(waiting->signature, "2;1;0");
  EXPECT_EQ(find(got, "device_pending:b"), nullptr);  // offline: nothing counted there
  EXPECT_EQ(find(got, "people:3")->subject, "未命名人員 · 位置 #3");
  const TodoItem* hold = find(got, "queue_hold:a");
  ASSERT_NE(hold, nullptr);
  EXPECT_EQ(hold->reason, "移除前最舊事件已改變");
  EXPECT_EQ(hold->meta, "暫停時間 2026/01/01 08:00:00");
  EXPECT_EQ(find(got, "backup_failed")->subject, "2025-12-31");
  EXPECT_EQ(find(got, "cloud_backup_failed"), nullptr);  // two failures are not yet an item
  EXPECT_EQ(find(got, "update_available")->reason, "會在每天 03:00 起的時段自動安裝；也可以到「版本與更新」立即安裝。");
  EXPECT_TRUE(got.failures.empty());

  // No failed status this time, and the third cloud failure in a row reaches the limit.
  canned.replies[TodoSourceKind::backup] = json{{"cloud_enabled", true}, {"cloud_fails", 3}};
  canned.replies[TodoSourceKind::update] = std::unexpected(Error{"讀不到"});
  // The access replies are still canned from the first run. A single item in the result shows that
  // they do not reach a viewer with the system right alone.
  web::SessionDomains system_only;
  system_only.system = true;
  const TodoCollection cloud = canned.run(system_only);
  ASSERT_EQ(cloud.items.size(), 1u);
  EXPECT_EQ(cloud.items[0].subject, "已連續失敗 3 次");
  EXPECT_TRUE(cloud.failures.empty());  // the update source fails silently
}

// A source can fail in three ways: "ok" false with a message, "ok" false without one, which falls
// back to a general text, and an error result. Each adds one labelled line to `failures`, and the
// items of the other sources are still listed.
TEST(TodoRules, FailingSourcesAndOrdering) {
  Canned canned;
  canned.replies[TodoSourceKind::devices] = json{{"ok", false}, {"msg", "資料庫忙碌"}};
  canned.replies[TodoSourceKind::collection] = json{{"ok", false}};
  canned.replies[TodoSourceKind::apply_jobs] = std::unexpected(Error{"磁碟錯誤"});
  // The key joins the user numbers of the group, so a person joining or leaving the group makes a
  // different item. The target opens the first person. The empty name leaves "#9 " with its
  // trailing space in the subject.
  canned.replies[TodoSourceKind::pin_groups] =
      json{{"groups", json::array({json{{"people", json::array({json{{"user_no", 5}, {"name", "乙"}},
                                                                json{{"user_no", 9}, {"name", ""}}})}}})}};
  canned.replies[TodoSourceKind::fingerprint_jobs] = json{{"jobs", json::array({json{{"id", 1}, {"active", 1}}})}};
  const TodoCollection got = canned.run(access_only());
  // The order is part of the check and differs from the order in which the replies were set above.
  EXPECT_EQ(got.failures,
            (std::vector<std::string>{"事件收取：讀取失敗", "設備狀態：資料庫忙碌", "卡機套用工作：磁碟錯誤"}));
  ASSERT_EQ(got.items.size(), 2u);
  EXPECT_EQ(got.items[0].key, "pin_duplicate:5,9");  // action before progress
  EXPECT_EQ(got.items[0].subject, "#5 乙、#9 ");
  EXPECT_EQ(got.items[0].target, (json{{"employment", "all"}, {"user_no", 5}}));
  EXPECT_EQ(got.items[1].state, "progress");
  // No rights, no linked person: nothing asked, nothing listed.
  Canned none;
  EXPECT_TRUE(none.run({}).items.empty());
  EXPECT_TRUE(none.asked.empty());
}

// Paging has to end on totals and page sizes that do not fit together. The day board goes through
// the same paged loader, so requests are counted by key prefix and pages by source kind.
TEST(TodoRules, TeamPaging) {
  // Builds a loader whose stated page_size can differ from the rows it really sends. The inner
  // lambda captures by value because it is kept in `paged` after this call has returned.
  auto pages = [](std::int64_t total, std::int64_t page_size, std::int64_t per_page) {
    return [=](const TodoSource& s) -> Result<json> {
      json rows = json::array();
      // Pages count from 1. Page 3 at 20 per page starts at 40, and with a total of 45 it sends
      // ids 41 to 45. Ids run on across pages, so each row gets a key of its own.
      const std::int64_t first = (static_cast<std::int64_t>(s.page) - 1) * per_page;
      for (std::int64_t i = first; i < std::min(total, first + per_page); ++i)
        rows.push_back(json{{"kind", "leave"}, {"id", i + 1}, {"user_no", 1}});
      return json{{"rows", rows}, {"total", total}, {"page_size", page_size}};
    };
  };
  web::SessionDomains manager;
  manager.is_manager = true;
  struct Case {
    std::int64_t total, page_size, per_page;
    std::size_t requests, team_pages;
  };
  // 45 rows at 20 a page take 3 pages. A stated page size of 0 must not be divided by or end the
  // reading early: 3 rows at one per page still take 3 requests. The last case shows the cap,
  // which stops after 200 pages however large the total is.
  const Case cases[] = {{45, 20, 20, 45, 3}, {3, 0, 1, 3, 3}, {100000, 1, 1, 200, 200}};
  for (const Case& c : cases) {
    Canned canned;
    canned.paged = pages(c.total, c.page_size, c.per_page);
    const TodoCollection got = canned.run(manager);
    std::size_t requests = 0, team_pages = 0;
    for (const TodoItem& it : got.items) requests += it.key.starts_with("team_request:");
    for (const TodoSource& s : canned.asked) team_pages += s.kind == TodoSourceKind::team_requests;
    EXPECT_EQ(requests, c.requests) << c.total;
    EXPECT_EQ(team_pages, c.team_pages) << c.total;
  }
  // A page that cannot be read fails the whole source; a page with "ok" false just ends it.
  Canned broken;
  // Page 1 reads well and page 2 fails, so the row already read has to be dropped: a partial list
  // would look complete. Both team sources share this loader, so both report a failure under their
  // own labels.
  broken.paged = [](const TodoSource& s) -> Result<json> {
    if (s.page == 2) return std::unexpected(Error{"逾時"});
    return json{{"rows", json::array({json{{"kind", "leave"}, {"id", 1}}})}, {"total", 5}, {"page_size", 1}};
  };
  const TodoCollection got = broken.run(manager);
  EXPECT_TRUE(got.items.empty());
  EXPECT_EQ(got.failures, (std::vector<std::string>{"團隊待覆核：逾時", "團隊出勤核對：逾時"}));
}

// A request can come from the attention list and again from the list of its kind. The item from
// the attention list wins, since it carries the overdue title and the approvers.
TEST(TodoRules, RequestReviewsAreNotListedTwice) {
  web::SessionDomains staff;
  staff.attendance = true;
  Canned canned;
  // The 3 among the approvers is not text and is left out of the joined names. created_at appears
  // in the meta unchanged, without the shift of eight hours that job times get.
  canned.replies[TodoSourceKind::requests_needing_attention] =
      json{{"overdue_days", 2},
           {"rows", json::array({json{{"kind", "leave"},
                                      {"id", 4},
                                      {"user_no", 2},
                                      {"attention", "overdue"},
                                      {"approvers", json::array({"王經理", 3, "李課長"})},
                                      {"date", "2026-01-01"},
                                      {"created_at", "2025-12-28 09:00:00"}}})}};
  // The per-kind lists share one reply here: leave 4 is already listed, leave 5 is new.
  canned.replies[TodoSourceKind::requests_of_kind] =
      json{{"rows", json::array({json{{"status", "pending"}, {"id", 4}}, json{{"status", "approved"}, {"id", 6}},
                                 json{{"status", "pending"}, {"id", 5}, {"start_date", "2026-01-02"}}})}};
  const TodoCollection got = canned.run(staff);
  const TodoItem* overdue = find(got, "request_review:leave:4");
  ASSERT_NE(overdue, nullptr);
  EXPECT_EQ(overdue->title, "請假申請逾期未審");
  EXPECT_EQ(overdue->reason, "已超過 2 天未審（主管：王經理、李課長）");
  EXPECT_EQ(overdue->meta, "未填原因 · 2026-01-01 · 送出 2025-12-28 09:00:00");
  // Counted by hand because find stops at the first match and would hide a second copy.
  std::size_t leave4 = 0;
  for (const TodoItem& it : got.items) leave4 += it.key == "request_review:leave:4";
  EXPECT_EQ(leave4, 1u);
  ASSERT_NE(find(got, "request_review:leave:5"), nullptr);
  EXPECT_EQ(find(got, "request_review:leave:5")->reason, "未填原因 · 2026-01-02 ");
  // The approved row is passed over; the per-kind lists contribute pending requests only.
  EXPECT_EQ(find(got, "request_review:leave:6"), nullptr);
  // The same id under another kind is another request, so duplicates are judged by kind and id
  // together.
  EXPECT_NE(find(got, "request_review:overtime:5"), nullptr);
}

// Text without a zone is read as UTC, and an offset is taken off: 17:30 at +08:00 is 09:30 UTC.
// Surrounding spaces, a fraction of a second and a small z are accepted.
TEST(TodoTime, ReadsAndShows) {
  const auto expected = parse_todo_time("2026-01-08T09:30:00Z");
  ASSERT_TRUE(expected);
  for (const char* text :
       {"2026-01-08 09:30:00", "2026-01-08 09:30:00 UTC", "2026-01-08T17:30:00+08:00", " 2026-01-08T09:30:00.25z "})
    EXPECT_EQ(parse_todo_time(text), expected) << text;
  // The offset is written with the Unicode minus sign U+2212, and 08:30 at one hour behind UTC is
  // 09:30. The literal is split because a hex escape takes in every hex digit that follows, so
  // "01" directly after \x92 would become part of the escape.
  EXPECT_EQ(parse_todo_time("2026-01-08T08:30:00\xE2\x88\x92"
                            "01:00"),
            expected);
  // A date alone is no point in time, and hour 24 is out of range.
  EXPECT_FALSE(parse_todo_time("2026-01-08"));
  EXPECT_FALSE(parse_todo_time("2026-01-08T24:00:00Z"));
  // Shown times are in UTC+8. Blank text becomes a dash, and text that cannot be read is shown as
  // it stands, so nothing stored is lost from view.
  EXPECT_EQ(show_todo_time("2026-01-08T09:30:00Z"), "2026/01/08 17:30:00");
  EXPECT_EQ(show_todo_time(" "), "—");
  EXPECT_EQ(show_todo_time("昨天"), "昨天");
}

}  // namespace
}  // namespace vorn::dashboard

namespace vorn::dashboard {
namespace {

// gtest builds a new fixture object for each test, and the row counts below start from tables the
// test itself has filled.
class TodoStateTest : public test::DbTest {};

// Key, domain and signature vary because the stored rows are matched on them. Kind, state and
// title are fixed, so a test that changes the title afterwards changes nothing else.
TodoItem snoozable_item(std::string key, std::string domain, std::string signature) {
  TodoItem it;
  it.key = std::move(key);
  it.kind = "device";
  it.domain = std::move(domain);
  it.state = "action";
  it.title = "卡機沒有加入門組";
  it.signature = std::move(signature);
  it.snoozable = true;
  return it;
}

// The two flags passed to apply_todo_state are the access and system rights; the one after the
// items tells whether the list is complete. The three calls build on each other: each starts from
// the rows the one before has left.
TEST_F(TodoStateTest, DismissalsAndSnoozesComeBackWhenTheItemChanges) {
  TodoItem a = snoozable_item("device_no_group:a", "access", "no_group");
  TodoItem b = snoozable_item("backup_failed", "system", "2025-12-31");
  TodoItem gone = snoozable_item("device_no_group:gone", "access", "no_group");
  // A dismissal stores the compact text of the whole item as its signature, while a snooze stores
  // only the item's own signature. That is why a changed title ends the dismissal but would not
  // end a snooze.
  exec("INSERT INTO todo_dismissals(todo_key, domain, signature, created_at) VALUES('device_no_group:a', 'access', '" +
       todo_compact_text(a) + "', '2026-01-01 00:00:00')");
  // One snooze for an item in the list, one for an item missing from it, and one that runs out
  // exactly at kNow. The first two have 60 s left, so only their items can decide what happens to
  // them.
  exec(
      "INSERT INTO todo_snoozes(todo_key, domain, signature, until, created_at) VALUES"
      "('backup_failed', 'system', '2025-12-31', '" +
      utc(kNow + 60) + "', '" + utc(kNow) +
      "'),"
      "('device_no_group:gone', 'access', 'no_group', '" +
      utc(kNow + 60) + "', '" + utc(kNow) +
      "'),"
      "('expired', 'access', 'x', '" +
      utc(kNow) + "', '" + utc(kNow) + "')");

  // An incomplete list keeps the rows of missing items; until equal to now has expired.
  auto state = apply_todo_state(db(), true, true, {a, b}, false, kNow);
  ASSERT_TRUE(state);
  // Item a is hidden by its dismissal and b by its snooze, so nothing remains to show.
  EXPECT_TRUE(state->todos.empty());
  ASSERT_EQ(state->snoozed.size(), 1u);
  EXPECT_EQ(state->snoozed[0]["todo"]["key"], "backup_failed");
  // The row was inserted without an account, which is reported as empty text.
  EXPECT_EQ(state->snoozed[0]["account"], "");
  EXPECT_EQ(count("todo_snoozes"), 2);  // "expired" went, "gone" stays

  // Without the system right the system snooze is neither applied nor deleted.
  b.signature = "2026-01-01";
  // The one item left is b; a is still dismissed. The new signature of b would end its snooze, but
  // a viewer without the system right must not delete a row of that domain, so the row is still
  // there for the next call.
  state = apply_todo_state(db(), true, false, {a, b}, true, kNow);
  ASSERT_TRUE(state);
  ASSERT_EQ(state->todos.size(), 1u);
  EXPECT_EQ(count("todo_snoozes WHERE todo_key='backup_failed'"), 1);
  EXPECT_EQ(count("todo_snoozes WHERE todo_key='device_no_group:gone'"), 0);  // complete list: deleted

  // A new signature ends the snooze; a title change ends the dismissal.
  a.title = "改過的標題";
  // The third item is `gone`: its snooze was deleted by the call before, so on returning to the
  // list it is shown again.
  state = apply_todo_state(db(), true, true, {a, b, gone}, true, kNow);
  ASSERT_TRUE(state);
  EXPECT_EQ(state->todos.size(), 3u);
  EXPECT_EQ(count("todo_snoozes"), 0);
  EXPECT_EQ(count("todo_dismissals"), 0);
}

// Here the items come from the database through the real sources, and snooze_todo and dismiss_todo
// look a key up in that list before they write.
TEST_F(TodoStateTest, SnoozeDismissAndUnsnoozeOverTheRealList) {
  exec("INSERT INTO scheduled_backup_runs(run_date, status, detail) VALUES('2025-12-31', 'failed', '磁碟已滿')");
  // Users 1 and 2 share a PIN and give the key "pin_duplicate:1,2". The PIN 0 of users 3 and 4
  // does not count as shared.
  exec("INSERT INTO users(user_no, name, pin) VALUES(1, '甲', 1234), (2, '乙', 1234), (3, '丙', 0), (4, '丁', 0)");
  web::SessionDomains admin;
  admin.access = true;
  admin.system = true;
  admin.attendance = true;

  struct Case {
    const char* key;
    const char* days;
    const char* error;
  };
  // The checks go from the text to the item. Empty and "7.5" are not whole numbers; 2 and -1 are,
  // but are not on offer; 7 is on offer, but a failed backup may be put off for 1 day at most. A
  // shared PIN cannot be snoozed for any time.
  const Case refused[] = {
      {"backup_failed", "", "請選擇暫緩天數"},
      {"backup_failed", "7.5", "請選擇暫緩天數"},
      {"backup_failed", "2", "暫緩天數只能選 1、7 或 30 天"},
      {"backup_failed", "-1", "暫緩天數只能選 1、7 或 30 天"},
      {"backup_failed", "7", "此項目最多只能暫緩 1 天"},
      {"pin_duplicate:1,2", "1", "此項目與安全相關，不能暫緩，請直接處理"},
      {"nothing", "1", "找不到這個待辦，可能已經處理完成，或此帳號沒有這個領域的權限"},
  };
  for (const Case& c : refused) {
    auto r = snooze_todo(db(), admin, c.key, c.days, "");
    ASSERT_FALSE(r) << c.key << " " << c.days;
    EXPECT_EQ(r.error().message, c.error);
  }
  // A refused snooze leaves neither a row nor an audit entry.
  EXPECT_EQ(count("todo_snoozes"), 0);
  EXPECT_EQ(count("auth_audit WHERE action LIKE 'todo_%'"), 0);

  // Each of the 250 characters takes three bytes in UTF-8. SQLite's length() counts characters of
  // text, so 200 shows that the reason is cut by characters and not by bytes.
  std::string long_reason;
  for (int i = 0; i < 250; ++i) long_reason += "字";
  auto ok = snooze_todo(db(), admin, "backup_failed", " 1 ", "  " + long_reason + "  ");
  ASSERT_TRUE(ok) << ok.error().message;
  EXPECT_EQ(*ok, "已暫緩 1 天；狀況改變或解決後會自動恢復提醒");
  EXPECT_EQ(one("SELECT length(reason) FROM todo_snoozes"), "200");
  EXPECT_EQ(count("auth_audit WHERE action='todo_snooze' AND target='backup_failed'"), 1);

  // Dismissing is allowed for the item that could not be snoozed. The audit outcome records that
  // only the warning was removed.
  auto dismissed = dismiss_todo(db(), admin, "pin_duplicate:1,2");
  ASSERT_TRUE(dismissed) << dismissed.error().message;
  EXPECT_EQ(*dismissed, "已刪除警告；工作紀錄保留，狀況改變時會重新提醒");
  EXPECT_EQ(count("auth_audit WHERE action='todo_dismiss' AND outcome='warning_only'"), 1);
  EXPECT_EQ(dismiss_todo(db(), admin, "nothing").error().message, "找不到這個警告，可能已解除或沒有權限");

  // The tray's view: both items hidden.
  TodoCollection listed = collect_todos(db(), admin);
  // snooze_todo is given no time, so the list is judged by the platform clock and not by kNow. The
  // clock gives milliseconds, while this parameter is in seconds.
  auto state = apply_todo_state(db(), true, true, std::move(listed.items), true, platform::unix_ms() / 1000);
  ASSERT_TRUE(state);
  for (const TodoItem& it : state->todos) EXPECT_NE(it.key, "backup_failed");

  // This variable hides the function of the same name for the rest of the test.
  web::SessionDomains access_only;
  access_only.access = true;
  // The snooze belongs to the system domain, so the access right is not enough to lift it. Both
  // refused calls leave no audit entry, which is why exactly one is counted at the end.
  EXPECT_EQ(unsnooze_todo(db(), access_only, "backup_failed").error().message, "此帳號沒有這個領域的權限");
  EXPECT_EQ(unsnooze_todo(db(), admin, "none").error().message, "這個項目目前沒有暫緩");
  EXPECT_EQ(*unsnooze_todo(db(), admin, "backup_failed"), "已恢復提醒");
  EXPECT_EQ(count("todo_snoozes"), 0);
  EXPECT_EQ(count("auth_audit WHERE action='todo_unsnooze'"), 1);
}

TEST_F(TodoStateTest, SourcesReadFromTheDatabase) {
  // Inserted out of order on purpose: people within a group must come out by user number, and a
  // NULL name as empty text. The PIN 0 and the PIN held by one person make no group.
  exec(
      "INSERT INTO users(user_no, name, pin) VALUES(3, '丙', 77), (1, '甲', 88), (2, NULL, 77), (4, '丁', 88),"
      " (5, '戊', 77), (6, '己', 0), (7, '庚', 0), (8, '辛', 99)");
  auto pins = load_todo_source(db(), {}, of_kind(TodoSourceKind::pin_groups));
  // The exact text also fixes the shape of the reply: the members of a group are given, but not
  // the PIN they share.
  ASSERT_TRUE(pins);
  EXPECT_EQ((*pins)["groups"].dump(),
            R"([{"people":[{"name":"","user_no":2},{"name":"丙","user_no":3},{"name":"戊","user_no":5}]},)"
            R"({"people":[{"name":"甲","user_no":1},{"name":"丁","user_no":4}]}])");

  exec(
      "INSERT INTO pending_clear(person_id, user_no, device_key, state) VALUES(1, 1, 'a', 'pending'), (2, 1, 'a', "
      "'failed'), (3, 2, 'a', 'pending'), (4, 1, 'b', 'verified')");
  auto clears = load_todo_source(db(), {}, of_kind(TodoSourceKind::pending_clears));
  ASSERT_TRUE(clears);
  // Controller b has only a verified row, which is no longer waiting, so it is not listed at all.
  EXPECT_EQ((*clears)["devices"].dump(), R"([{"count":2,"device":"a"}])");

  // Slot de-duplication: the newest most severe item of a slot counts, once.
  exec("INSERT INTO apply_jobs(id, label) VALUES(1, '舊'), (2, '新'), (3, '已完成')");
  // A slot is a user on a controller, whatever the kind of the item. Items 1 and 2 share one, so
  // job 1 shows 0 queued and job 2 shows the review. Item 3 is skipped with the offline message
  // and counts as offline_wait; item 4 is skipped for another reason and counts as skipped.
  exec(
      "INSERT INTO apply_items(id, job_id, user_no, device_key, fingerprint, state, kind, msg) VALUES"
      "(1, 1, 10, 'a', 'f', 'queued', 'person', ''),"
      "(2, 2, 10, 'a', 'f', 'review', 'clear', ''),"  // same slot as 1: review wins
      "(3, 1, 11, 'a', 'f', 'skipped', 'person', '卡機離線，稍後套用'),"
      "(4, 1, 12, 'a', 'f', 'skipped', 'person', '其他'),"
      "(5, 3, 13, 'a', 'f', 'verified', 'person', '')");
  auto jobs = load_todo_source(db(), {}, of_kind(TodoSourceKind::apply_jobs));
  ASSERT_TRUE(jobs) << jobs.error().message;
  // The source must not leave a transaction open on the connection it was lent.
  EXPECT_FALSE(db().in_transaction());
  // Indexed by id so that the order of the jobs does not matter. The size is checked before the
  // lookups below, because operator[] on a map adds an entry for a missing key.
  std::map<std::int64_t, json> by_id;
  for (const json& j : (*jobs)["jobs"]) by_id[j["id"].get<std::int64_t>()] = j;
  ASSERT_EQ(by_id.size(), 2u);  // job 3 has nothing open
  EXPECT_EQ(by_id[2]["review"], 1);
  EXPECT_EQ(by_id[1]["queued"], 0);
  EXPECT_EQ(by_id[1]["offline_wait"], 1);
  EXPECT_EQ(by_id[1]["skipped"], 1);

  // The viewer passed here has no linked person, so there is nobody whose own requests could be
  // read, and the source answers with an error instead of an empty list.
  auto own = load_todo_source(db(), {}, of_kind(TodoSourceKind::own_requests));
  ASSERT_FALSE(own);
  EXPECT_EQ(own.error().message, "此帳號尚未綁定員工");

  // A pending correction at stage 2 needs the staff; a fresh leave without approvers is unassigned.
  exec(
      "INSERT INTO attendance_corrections(user_no, work_date, punch_date, punch_time, punch_kind, reason, created_by,"
      " stage) VALUES(1, '2026-01-01', '2026-01-01', '09:00', 'in', '忘記打卡', 1, 2)");
  exec(
      "INSERT INTO attendance_leave_requests(user_no, start_date, end_date, leave_type, reason, requested_by)"
      " VALUES(3, '2026-01-02', '2026-01-02', 'annual', '', 1)");
  auto needing = load_todo_source(db(), {}, of_kind(TodoSourceKind::requests_needing_attention));
  ASSERT_TRUE(needing) << needing.error().message;
  EXPECT_EQ((*needing)["overdue_days"], 2);
  ASSERT_EQ((*needing)["rows"].size(), 2u);
  // A set, because the order of the rows is not part of the rule. The size check before it makes
  // sure that two equal values cannot hide behind one entry.
  std::set<std::string> attention;
  for (const json& r : (*needing)["rows"]) attention.insert(r["attention"].get<std::string>());
  EXPECT_EQ(attention, (std::set<std::string>{"stage2", "unassigned"}));
}

// The sync source counts the people waiting per controller instead of listing everyone: the rules make the same
// items from it as from the whole summary of GET /api/sync, and it counts the same backlog.
TEST_F(TodoStateTest, TheSyncSourceGivesWhatTheWholeSummaryGives) {
  // Group 2 opens doors at a and b; c is configured but belongs to no group.
  exec("INSERT INTO configured_devices(device_key,address,node,name) VALUES('a:1@1','a:1',1,'前門'),"
       "('b:1@1','b:1',1,'後門'),('c:1@1','c:1',1,'側門');"
       "INSERT INTO access_groups(id,name) VALUES(2,'大門');"
       "INSERT INTO access_group_devices(group_id,device_key,door_bits) VALUES(2,'a:1@1',1),(2,'b:1@1',1)");
  // Together the people cover the states the count must tell apart: 1, 2 and 4 have work waiting,
  // 3 and 8 have no access row, 5 has no card, 6 has mode 0 and 7 is written everywhere. Persons
  // 2, 3 and 4 have left.
  exec("INSERT INTO users(user_no,card_tag,name,alias,employment_status) VALUES(1,101,'甲','','active'),"
       "(2,102,'乙','','inactive'),(3,103,'丙','','inactive'),(4,104,'丁','','inactive'),(5,NULL,'戊','','active'),"
       "(6,106,'己','','active'),(7,107,'庚','','leave_pending'),(8,108,'','','active');"
       "INSERT INTO person_identity(user_no) SELECT user_no FROM users;"
       "INSERT INTO user_access(user_no,mode,zone,group_id) VALUES(1,1,0,2),(2,1,0,2),(4,1,0,2),(5,1,0,2),"
       "(6,0,0,2),(7,1,0,2)");
  const auto controllers = controller::list_device_addresses(db()).value();
  // Records an upload attempt. With `current` the fingerprint is computed from the plan as it
  // stands now, so the attempt counts for that plan; otherwise "x" matches no plan. The people and
  // groups must be in place before the first call. The row is selected from person_identity, so a
  // user without an entry there would get no attempt.
  auto attempt = [&](int user_no, const std::string& key, const std::string& state, bool current) {
    auto plan = sync::load_person_apply_plan(db(), controllers, user_no).value();
    const std::string fp = current ? sync::compute_apply_fingerprint(plan, *sync::find_plan_entry(plan, key)) : "x";
    ASSERT_TRUE(db().run("INSERT INTO device_upload_attempts(device_key,user_no,preview_token,allowed,door_bits,state,"
                         "person_id,fingerprint) SELECT ?1,?2,'t',1,1,?3,id,?4 FROM person_identity WHERE user_no=?2",
                         key, user_no, state, fp));
  };
  attempt(4, "a:1@1", "unverified", true);  // failed at a, pending elsewhere
  for (const char* key : {"a:1@1", "b:1@1", "c:1@1"}) attempt(7, key, "verified", true);  // synced
  attempt(1, "b:1@1", "verified", false);  // written, but not what the plan gives now

  // Two loaders that differ only in the people_sync reply, so any difference between the items
  // comes from that source.
  Canned whole, counted;
  // With b offline its waiting people are not listed, which tests that the counts are kept apart
  // per controller.
  json offline = online("b:1@1", 10);
  offline["link"] = "transport_error";
  const json devices = json{{"devices", json::array({online("a:1@1", 10), offline, online("c:1@1", 10)})}};
  whole.replies[TodoSourceKind::devices] = counted.replies[TodoSourceKind::devices] = devices;
  const json summary = parse_reply_json(sync::people_sync_summary(db())).value();
  whole.replies[TodoSourceKind::people_sync] = summary;
  auto source = load_todo_source(db(), {}, of_kind(TodoSourceKind::people_sync));
  ASSERT_TRUE(source) << source.error().message;
  counted.replies[TodoSourceKind::people_sync] = *source;

  // Comparing the compact texts covers whole items and their order, not just the keys.
  auto texts = [](const TodoCollection& c) {
    std::vector<std::string> out;
    for (const TodoItem& it : c.items) out.push_back(todo_compact_text(it));
    return out;
  };
  const TodoCollection from_whole = whole.run(access_only()), from_counted = counted.run(access_only());
  EXPECT_EQ(texts(from_counted), texts(from_whole));
  EXPECT_EQ(from_counted.failures, from_whole.failures);
  const TodoItem* at_a = find(from_counted, "device_pending:a:1@1");
  ASSERT_NE(at_a, nullptr);
  EXPECT_EQ(at_a->subject, "前門：3 位待套用");  // 1, 2 and 4; b is offline
  // Three people wait at a, and two of them, 2 and 4, have left.
  EXPECT_EQ(at_a->signature, "3;2;0");
  EXPECT_EQ(find(from_counted, "device_pending:b:1@1"), nullptr);
  EXPECT_EQ(find(from_counted, "people:3")->target.dump(), R"({"employment":"inactive","user_no":3})");
  EXPECT_EQ(find(from_counted, "people:5")->reason, "人員尚未設定卡號或卡片資料不完整，無法建立卡機套用工作");
  EXPECT_EQ(find(from_counted, "people:8")->subject, "未命名人員 · 位置 #8");
  // Counts the backlog again from the full summary. Person 4 has failed at a and is pending at b,
  // but is one person and counts once; people in other states are passed over.
  std::int64_t open = 0, departed = 0;
  for (const json& p : summary["people"]) {
    if (p["state"] != "pending" && p["state"] != "failed") continue;
    ++open;
    if (p["employment_status"] == "inactive") ++departed;
  }
  EXPECT_EQ((*source)["open"], open);
  EXPECT_EQ((*source)["departed"], departed);
  // The fixed numbers keep the comparison from passing when both sides count nothing.
  EXPECT_EQ(open, 3);  // 1, 2 and 4
  EXPECT_EQ(departed, 2);
}

}  // namespace
}  // namespace vorn::dashboard
