// GET /api/overview: the start page's single read. The rights of the session decide which members are built;
// the activity feed is the current day only, each source bounded at its query and merged by local time.
#include "dashboard/overview.h"

#include <fmt/format.h>

#include <algorithm>
#include <map>

#include "attendance/dates.h"
#include "attendance/day_board.h"
#include "core/text.h"
#include "dashboard/overview_kept.h"
#include "dashboard/todo_state.h"
#include "dashboard/todos.h"
#include "events/event_queries.h"
#include "platform/clock.h"
#include "sync/sync_state.h"
#include "web/handler_helpers.h"
#include "web/modules.h"
#include "web/permissions.h"
#include "web/reply.h"

namespace vorn::dashboard {

namespace {

using nlohmann::json;

constexpr std::size_t kFeedLimit = 200;
constexpr const char* kGoneController = "已刪除的卡機";

// Unix seconds as RFC 3339 in local time with its offset, whole seconds, "Z" for a zero offset.
std::string local_rfc3339(std::int64_t unix_s) {
  const std::tm t = platform::local_tm(unix_s);
  std::string out = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday,
                                t.tm_hour, t.tm_min, t.tm_sec);
  const long offset = static_cast<long>(platform::local_utc_offset_s(unix_s));
  if (offset == 0) return out + "Z";
  const long magnitude = offset < 0 ? -offset : offset;
  return out + fmt::format("{}{:02}:{:02}", offset < 0 ? '-' : '+', magnitude / 3600, magnitude % 3600 / 60);
}

// A stored local time-stamp as RFC 3339, or null when it does not read or that local time does not exist.
json stored_time(std::string_view text) {
  auto t = web::parse_db_datetime(text);
  return t ? json(local_rfc3339(t->unix_seconds)) : json(nullptr);
}

struct FeedEntry {
  std::string sort_key;  // local "YYYY-MM-DD HH:MM:SS"; empty sorts last
  json item;
};

json feed_item(json at, const char* kind, const char* tone, std::string device, std::string device_key,
               std::string name, std::string text) {
  return json{{"at", std::move(at)},           {"device", std::move(device)}, {"device_key", std::move(device_key)},
              {"kind", kind},                  {"name", std::move(name)},     {"text", std::move(text)},
              {"tone", tone}};
}

std::string device_label(std::int64_t node, const std::string& name) { return fmt::format("{}-{}", node, name); }

// The part of an event name before its first "｜" (the whole name without one).
std::string_view event_head(std::string_view name) {
  const auto bar = name.find("｜");
  return bar == std::string_view::npos ? name : name.substr(0, bar);
}

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

const char* event_kind(std::string_view head) {
  return head == "允許" || head == "拒絕" || head == "出門" || head == "操作" ? "pass" : "device";
}

const char* event_tone(std::string_view name) {
  const std::string_view head = event_head(name);
  if (head == "允許") return "ok";
  if (contains(name, "恢復") || contains(name, "上線")) return "ok";
  if (head == "拒絕" || head == "警報" || head == "求助" || head == "故障") return "bad";
  if (contains(name, "中斷") || contains(name, "離線")) return "warn";
  return "info";
}

Result<void> event_feed(core::Db& db, const std::string& day_start, bool with_card, std::vector<FeedEntry>& feed) {
  auto stmt = TRY(db.prepare(
      "SELECT event_time, COALESCE(event_name,''), COALESCE(name_snapshot,''),"
      " COALESCE(device_node_snapshot, node, 0),"
      " CASE WHEN COALESCE(device_name_snapshot,'')<>'' THEN device_name_snapshot ELSE ?2 END,"
      " COALESCE(source_device,''), COALESCE(card_display,'')"
      " FROM access_events WHERE event_time >= ?1 ORDER BY event_time DESC, id DESC LIMIT 200"));
  TRY(stmt.bind_all(day_start, kGoneController));
  while (TRY(stmt.step())) {
    const std::string time = stmt.text(0), name = stmt.text(1);
    json item = feed_item(stored_time(time), event_kind(event_head(name)), event_tone(name),
                          device_label(stmt.int64(3), stmt.text(4)), stmt.text(5), stmt.text(2), name);
    if (with_card) item["card"] = stmt.text(6);
    feed.push_back({time, std::move(item)});
  }
  return {};
}

Result<void> door_command_feed(core::Db& db, const std::string& day_start, std::vector<FeedEntry>& feed) {
  auto stmt = TRY(db.prepare(
      "SELECT created_at, COALESCE(device_node_snapshot, node),"
      " CASE WHEN device_name_snapshot<>'' THEN device_name_snapshot ELSE ?2 END,"
      " device_key, actor_name, door, state"
      " FROM door_commands WHERE created_at >= ?1 ORDER BY id DESC LIMIT 50"));
  TRY(stmt.bind_all(day_start, kGoneController));
  while (TRY(stmt.step())) {
    const std::string time = stmt.text(0), state = stmt.text(6);
    feed.push_back({time, feed_item(stored_time(time), "pass", state == "confirmed" ? "ok" : "warn",
                                    device_label(stmt.int64(1), stmt.text(2)), stmt.text(3), stmt.text(4),
                                    "遠端開門｜" + events::door_command_state_text(stmt.text(5), state))});
  }
  return {};
}

Result<void> link_feed(core::Db& db, const std::string& day_start, std::vector<FeedEntry>& feed) {
  auto stmt = TRY(db.prepare(
      "SELECT l.at, l.state, l.source_device, COALESCE(c.node, 0), COALESCE(c.name, ?2)"
      " FROM device_link_log l LEFT JOIN configured_devices c ON c.device_key = l.source_device"
      " WHERE l.at >= ?1 ORDER BY l.id DESC LIMIT 50"));
  TRY(stmt.bind_all(day_start, kGoneController));
  while (TRY(stmt.step())) {
    const std::string time = stmt.text(0);
    const bool online = stmt.text(1) == "online";
    feed.push_back({time, feed_item(stored_time(time), "device", online ? "ok" : "warn",
                                    device_label(stmt.int64(3), stmt.text(4)), stmt.text(2), "",
                                    online ? "連線｜恢復連線" : "連線｜主機連不上卡機")});
  }
  return {};
}

// The day's backup run and program updates; read for every caller that reaches them, shown only to holders of
// system and viewers.
Result<void> system_feed(core::Db& db, const std::string& today, std::int64_t day_start_s, bool shown,
                         std::vector<FeedEntry>& feed) {
  {
    auto stmt = TRY(db.prepare(
        "SELECT CASE WHEN finished_at<>'' THEN finished_at ELSE started_at END, status, detail"
        " FROM scheduled_backup_runs WHERE run_date = ?1"));
    TRY(stmt.bind(1, today));
    if (TRY(stmt.step()) && shown) {
      const std::string time = stmt.text(0), status = stmt.text(1);
      if (status != "running") {
        const bool ok = status == "ok";
        feed.push_back({time, feed_item(stored_time(time), "system", ok ? "ok" : "bad", "系統", "", "",
                                        ok ? "備份｜每日備份完成" : "備份｜每日備份失敗：" + stmt.text(2))});
      }
    }
  }
  auto stmt = TRY(db.prepare(
      "SELECT started_at, to_version, state FROM update_runs WHERE started_at >= ?1 ORDER BY id DESC LIMIT 10"));
  TRY(stmt.bind(1, day_start_s));
  while (TRY(stmt.step())) {
    if (!shown) continue;
    const std::int64_t started = stmt.int64(0);
    const std::string version = stmt.text(1), state = stmt.text(2);
    std::string key = core::format_local_datetime(started);
    json at = local_rfc3339(started);
    const char* tone = state == "success" ? "ok" : state == "applying" ? "info" : "bad";
    std::string text = state == "success"    ? "更新｜已更新到 " + version
                       : state == "applying" ? "更新｜正在更新到 " + version
                                             : "更新｜更新到 " + version + " 失敗，已保留原版本";
    feed.push_back({key, feed_item(std::move(at), "system", tone, "系統", "", "", std::move(text))});
  }
  return {};
}

// The open people of the sync backlog and, among them, those who have left, as the to-do source counts them.
json sync_backlog(const json& source) {
  auto count = [&](const char* name) -> std::int64_t {
    if (!source.is_object()) return 0;
    auto it = source.find(name);
    return it != source.end() && it->is_number_integer() ? it->get<std::int64_t>() : 0;
  };
  return json{{"departed", count("departed")}, {"open", count("open")}};
}

}  // namespace

namespace {

// Every member of the reply; what the file keeps is used, and what is read kept, when `keeping` is set.
Result<std::string> build(core::Db& db, const web::WebSession& session, bool keeping) {
  const auto& words = session.permissions;
  const bool access = web::has_permission(words, "access");
  const bool people = web::has_permission(words, "people");
  const bool attendance = web::has_permission(words, "attendance");
  const bool system = web::has_system_right(session);
  const bool viewer = web::is_viewer(session);
  const std::int64_t now_s = platform::unix_ms() / 1000;
  const std::string today = attendance::today_ymd();
  // The to-do list's time frame, and the day what the file keeps is for.
  const TodoContext todo_frame = todo_context_now(db);
  const std::optional<KeptOverview> kept =
      keeping ? KeptOverview::open(db, todo_frame.today, todo_frame.work_date) : std::nullopt;
  const std::string day_start = today + " 00:00:00";
  const auto day_start_local = web::parse_db_datetime(day_start);
  const std::int64_t day_start_s = day_start_local ? day_start_local->unix_seconds : 0;

  // The to-do list's sync backlog and the controllers' overview both count everyone's sync state: built once.
  sync::SyncRowsReuse reuse(db, keeping);
  json reply = {{"ok", true}, {"now", local_rfc3339(now_s)}};
  if (access || people || viewer) reply["people"] = TRY(count_active_people(db));

  const bool attendance_on = web::read_usage_scenario(db).attendance;
  if ((attendance || system) && attendance_on) {
    if (auto work = attendance::current_work_date(db)) {
      auto board = parse_reply_json(attendance::day_board(db, *work, "", "all", 1));
      if (board && board->is_object()) {
        const json summary = board->value("summary", json::object());
        auto pick = [&](const char* name) {
          return summary.is_object() && summary.contains(name) ? summary[name] : json(nullptr);
        };
        reply["attendance"] = json{{"day", *work},
                                   {"early", pick("early")},
                                   {"expected", pick("expected")},
                                   {"late", pick("late")},
                                   {"missing", pick("needs_review")}};
      }
    }
  }

  // The to-do list, with the stored snoozes and dismissals taken out.
  web::SessionDomains domains = web::session_domains(session);
  if (!attendance_on) domains.person_user_no.reset();
  // The sync backlog (a plan for every person), the collection state and the controllers' overview feed both the
  // to-do list and the members below: each is read once per reply.
  // A source the file keeps is read from it, or read and kept.
  auto read_source = [&](const TodoSource& source) -> Result<json> {
    if (!kept) return load_todo_source(db, domains, source);
    if (auto value = kept->source(db, source)) return *value;
    return kept->read_source(db, source, [&] { return load_todo_source(db, domains, source); });
  };
  std::map<TodoSourceKind, Result<json>> shared;
  auto read_shared = [&](TodoSourceKind kind) -> const Result<json>& {
    auto it = shared.find(kind);
    if (it == shared.end()) it = shared.emplace(kind, read_source(TodoSource{kind})).first;
    return it->second;
  };
  auto load = [&](const TodoSource& source) -> Result<json> {
    if (source.kind == TodoSourceKind::people_sync || source.kind == TodoSourceKind::collection ||
        source.kind == TodoSourceKind::devices)
      return read_shared(source.kind);
    return read_source(source);
  };
  TodoCollection others = collect_todos_but_requests(todo_frame, domains, load);
  // The request items: kept, or made (and kept when every source of them was read).
  const bool day_lists = !domains.person_user_no && !domains.is_manager;
  std::shared_ptr<const KeptRequestTodos> requests;
  if (kept && domains.attendance) requests = kept->request_todos(db, day_lists);
  std::vector<std::string> failures = std::move(others.failures);
  if (!requests) {
    TodoCollection made = collect_request_todos(todo_frame, domains, load);
    auto fresh = std::make_shared<KeptRequestTodos>();
    fresh->texts.reserve(made.items.size());
    for (const TodoItem& it : made.items)
      fresh->texts.push_back(todo_json(it).dump(-1, ' ', false, json::error_handler_t::replace));
    fresh->items = std::move(made.items);
    const bool whole = made.failures.empty();
    failures.insert(failures.end(), made.failures.begin(), made.failures.end());
    if (kept && domains.attendance && whole) kept->keep_request_todos(day_lists, fresh);
    requests = std::move(fresh);
  }
  // The whole list in order, with the written text of each kept item.
  std::vector<const TodoItem*> items;
  std::vector<const std::string*> texts;
  items.reserve(others.items.size() + requests->items.size());
  texts.reserve(items.capacity());
  for (std::size_t a = 0, b = 0; a < others.items.size() || b < requests->items.size();) {
    if (a == others.items.size() || (b < requests->items.size() && todo_before(requests->items[b], others.items[a]))) {
      items.push_back(&requests->items[b]);
      texts.push_back(&requests->texts[b++]);
    } else {
      items.push_back(&others.items[a++]);
      texts.push_back(nullptr);
    }
  }
  auto item_text = [&](std::size_t i) {
    return texts[i] ? *texts[i] : todo_json(*items[i]).dump(-1, ' ', false, json::error_handler_t::replace);
  };
  std::string todo_list = "[";
  json snoozed = json::array();
  auto state = apply_todo_state_at(db, domains.access, domains.system, items, failures.empty(), now_s);
  if (state) {
    for (std::size_t i : state->shown) {
      if (todo_list.size() > 1) todo_list += ',';
      todo_list += item_text(i);
    }
    for (json& s : state->snoozed) snoozed.push_back(std::move(s));
  } else {
    for (std::size_t i = 0; i < items.size(); ++i) {
      if (i) todo_list += ',';
      todo_list += item_text(i);
    }
    failures.push_back("待辦暫緩：" + state.error().message);
  }
  todo_list += ']';
  reply["todos"] = nullptr;  // written below from todo_list
  reply["snoozed"] = std::move(snoozed);
  reply["todo_failures"] = failures;

  json home = home_view(db, session);
  for (auto it = home.begin(); it != home.end(); ++it) reply[it.key()] = std::move(it.value());

  // The day's passes and activity feed: kept for the day and the rights that shape them, or read (and kept).
  const std::string feed_key = fmt::format("{} {:d}{:d}{:d}", today, access, viewer, system);
  std::shared_ptr<const KeptFeed> kept_feed = kept ? kept->feed(feed_key) : nullptr;
  const bool feed_was_kept = kept_feed != nullptr;
  auto read_feed = std::make_shared<KeptFeed>();
  std::vector<FeedEntry> feed;
  if (access || viewer) {
    reply["devices"] = TRY(read_shared(TodoSourceKind::devices));
    reply["ingestion"] = TRY(read_shared(TodoSourceKind::collection));
    if (!feed_was_kept) {
      auto stmt = TRY(db.prepare(
          "SELECT COUNT(*), COUNT(DISTINCT CASE WHEN user_no > 0 THEN user_no END) FROM access_events"
          " WHERE event_time >= ?1 AND substr(event_name, 1, 2) = '允許'"));
      TRY(stmt.bind(1, day_start));
      TRY(stmt.step());
      read_feed->today = json{{"passes", stmt.int64(0)}, {"present", stmt.int64(1)}};
    }
    if (access) {
      const Result<json>& summary = read_shared(TodoSourceKind::people_sync);
      if (!summary) return std::unexpected(summary.error());
      reply["sync"] = sync_backlog(*summary);
    }
    if (!feed_was_kept) {
      TRY(event_feed(db, day_start, access, feed));
      TRY(door_command_feed(db, day_start, feed));
      TRY(link_feed(db, day_start, feed));
    }
  }
  if (!feed_was_kept) {
    if (access || viewer || system) TRY(system_feed(db, today, day_start_s, system || viewer, feed));
    std::stable_sort(feed.begin(), feed.end(),
                     [](const FeedEntry& a, const FeedEntry& b) { return a.sort_key > b.sort_key; });
    read_feed->items = json::array();
    for (FeedEntry& e : feed) {
      if (read_feed->items.size() == kFeedLimit) break;
      read_feed->items.push_back(std::move(e.item));
    }
    if (kept) kept->keep_feed(feed_key, read_feed);
    kept_feed = std::move(read_feed);
  }
  if (access || viewer) reply["today"] = kept_feed->today;
  reply["feed"] = kept_feed->items;
  // Written as the whole reply's dump would write it, the members in name order, the to-dos from their texts.
  std::string out = "{";
  for (auto it = reply.begin(); it != reply.end(); ++it) {
    if (out.size() > 1) out += ',';
    out += json(it.key()).dump(-1, ' ', false, json::error_handler_t::replace);
    out += ':';
    out += it.key() == "todos" ? todo_list : it.value().dump(-1, ' ', false, json::error_handler_t::replace);
  }
  return out + "}";
}

}  // namespace

Result<std::string> build_overview(core::Db& db, const web::WebSession& session) { return build(db, session, true); }

Result<std::string> build_overview_afresh(core::Db& db, const web::WebSession& session) {
  return build(db, session, false);
}

Result<std::optional<web::HttpReply>> handle_overview_route(web::RouteCall& call) {
  // The route stands behind the sign-in; without a session there is nothing to build.
  if (!call.session)
    return std::optional<web::HttpReply>(web::json_reply_or_500(std::unexpected(Error{"沒有登入"})));
  return std::optional<web::HttpReply>(web::json_reply_or_500(build_overview(call.db, *call.session)));
}

}  // namespace vorn::dashboard
