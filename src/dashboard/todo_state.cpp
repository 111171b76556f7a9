/*
 * Hides to-do items that people have dismissed or snoozed, and carries out the form actions that
 * set or lift those marks. The marks live in two tables, each row tied to an item by its key and
 * by a signature of how the item looked. Applying them to a freshly built list also tidies the
 * tables: a row is deleted when its item has changed, has gone from a complete list, or its time
 * has run out. Dismissals are applied before snoozes. The actions go through one shared wrapper,
 * and each change is stored together with its audit row.
 */
#include "dashboard/todo_state.h"

#include <fmt/format.h>

#include <algorithm>
#include <ctime>
#include <map>
#include <set>
#include <unordered_map>

#include "core/audit.h"
#include "core/parse.h"
#include "core/text.h"
#include "platform/clock.h"
#include "web/form.h"
#include "web/reply.h"

namespace vorn::dashboard {

namespace {

using nlohmann::json;

std::string utc_rfc3339(std::int64_t unix_s) {
  const std::tm t = platform::utc_tm(unix_s);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &t);
  return buf;
}

bool allowed(const std::vector<std::string>& domains, const std::string& domain) {
  return std::find(domains.begin(), domains.end(), domain) != domains.end();
}

// A table name cannot be a bound parameter, so it is formatted into the SQL; pass only fixed
// names, as the callers here do. The key is bound. Deleting a key that has no row succeeds.
Result<void> delete_row(core::Db& db, const char* table, const std::string& key) {
  auto stmt = TRY(db.prepare(fmt::format("DELETE FROM {} WHERE todo_key = ?1", table)));
  TRY(stmt.bind(1, key));
  TRY(stmt.run());
  return {};
}

// Gives the first item with the key, or null. The pointer leads into the caller's vector and holds
// only while that vector is alive and unchanged.
const TodoItem* find_item(const std::vector<TodoItem>& items, std::string_view key) {
  for (const TodoItem& it : items)
    if (it.key == key) return &it;
  return nullptr;
}

// A row and its audit row, stored together or not at all.
Result<void> write_with_audit(core::Db& db, const std::function<Result<void>()>& write,
                              std::optional<std::int64_t> actor, std::string_view action, std::string_view target,
                              std::string_view outcome) {
  // An immediate transaction takes the write lock at the start, so a competing writer is met here
  // and not halfway through. If a step fails, the early return skips the commit and neither row
  // stays.
  auto tx = TRY(core::Transaction::begin(db, core::Transaction::Kind::immediate));
  TRY(write());
  TRY(core::write_audit(db, actor, action, target, outcome));
  TRY(tx.commit());
  return {};
}

// Account id 0 stands for no account and is passed on as an empty optional.
std::optional<std::int64_t> actor_of(const web::SessionDomains& viewer) {
  return viewer.account_id ? std::optional(viewer.account_id) : std::nullopt;
}

}  // namespace

std::vector<std::string> allowed_todo_domains(bool access, bool system) {
  std::vector<std::string> out;
  if (access) out.push_back("access");
  if (system) out.push_back("system");
  return out;
}

// Returns indexes into items, not copies. Pass list_complete as false when some source could not
// be read: a missing key then proves nothing, and its row is kept.
Result<TodoStateAt> apply_todo_state_at(core::Db& db, bool access, bool system,
                                        std::span<const TodoItem* const> items, bool list_complete,
                                        std::int64_t now_unix_s) {
  const auto domains = allowed_todo_domains(access, system);
  // The first item of each key.
  std::unordered_map<std::string_view, const TodoItem*> first;
  // The map's keys are views of the items' own strings, so the items must not change or move while
  // it is in use.
  first.reserve(items.size());
  for (const TodoItem* it : items) first.try_emplace(it->key, it);
  auto find = [&](const std::string& key) -> const TodoItem* {
    auto at = first.find(key);
    return at == first.end() ? nullptr : at->second;
  };

  struct Row {
    std::string key, domain, signature, until, reason, account, created_at;
  };
  // The rows are read in full, and the statement closed, before any is deleted, so no row is
  // removed from a table that is still being stepped through.
  std::vector<Row> dismissals;
  {
    auto stmt = TRY(db.prepare("SELECT todo_key, domain, signature FROM todo_dismissals"));
    while (TRY(stmt.step())) dismissals.push_back({stmt.text(0), stmt.text(1), stmt.text(2), {}, {}, {}, {}});
  }
  std::set<std::string> dismissed;
  for (const Row& d : dismissals) {
    // Rows of a domain the caller may not see are left alone. Their items are missing from this
    // caller's list for lack of rights, which does not mean they are solved.
    if (!allowed(domains, d.domain)) continue;
    if (const TodoItem* it = find(d.key)) {
      // A dismissal holds only while the item's whole compact text is the same. Any difference
      // deletes the row, and the warning shows again.
      if (todo_compact_text(*it) == d.signature)
        dismissed.insert(d.key);
      else
        TRY(delete_row(db, "todo_dismissals", d.key));
    } else if (list_complete) {
      TRY(delete_row(db, "todo_dismissals", d.key));
    }
  }
  // A dismissed key takes every item of it out of the list.
  for (const std::string& key : dismissed) first.erase(key);

  std::vector<Row> snoozes;
  {
    auto stmt =
        TRY(db.prepare("SELECT s.todo_key, s.domain, s.signature, s.until, s.reason, COALESCE(a.username,''),"
                       " s.created_at FROM todo_snoozes s LEFT JOIN auth_accounts a ON a.id = s.account_id"));
    while (TRY(stmt.step()))
      snoozes.push_back(
          {stmt.text(0), stmt.text(1), stmt.text(2), stmt.text(3), stmt.text(4), stmt.text(5), stmt.text(6)});
  }
  std::map<std::string, json, std::less<>> active;
  for (const Row& s : snoozes) {
    if (!allowed(domains, s.domain)) continue;
    if (const TodoItem* it = find(s.key)) {
      // A snooze compares the item's signature, not its full text as a dismissal does. It also
      // ends when the item may no longer be snoozed.
      if (!it->snoozable || it->signature != s.signature) {
        TRY(delete_row(db, "todo_snoozes", s.key));
        continue;
      }
    } else if (list_complete) {
      // A key dismissed above is no longer in the map, so with a complete list its snooze is
      // deleted here as well.
      TRY(delete_row(db, "todo_snoozes", s.key));
      continue;
    }
    // A time that cannot be read counts as 0 and so as expired. The end is exclusive: when until
    // equals now, the snooze is over. An item missing from an incomplete list also gets this far,
    // so its snooze can still expire.
    const std::int64_t until = parse_todo_time(s.until).value_or(0);
    if (until > now_unix_s)
      active.emplace(s.key, json{{"account", s.account},
                                 {"created_at", s.created_at},
                                 {"reason", s.reason},
                                 {"until", utc_rfc3339(until)}});
    else
      TRY(delete_row(db, "todo_snoozes", s.key));
  }

  TodoStateAt state;
  state.shown.reserve(items.size());
  for (std::size_t i = 0; i < items.size(); ++i) {
    const TodoItem& it = *items[i];
    if (!dismissed.empty() && dismissed.contains(it.key)) continue;
    auto snooze = active.empty() ? active.end() : active.find(it.key);
    if (snooze == active.end()) {
      state.shown.push_back(i);
      continue;
    }
    json entry = std::move(snooze->second);
    entry["todo"] = todo_json(it);
    state.snoozed.push_back(std::move(entry));
  }
  return state;
}

Result<TodoState> apply_todo_state(core::Db& db, bool access, bool system, std::vector<TodoItem> items,
                                   bool list_complete, std::int64_t now_unix_s) {
  std::vector<const TodoItem*> at;
  at.reserve(items.size());
  for (const TodoItem& it : items) at.push_back(&it);
  TodoStateAt applied = TRY(apply_todo_state_at(db, access, system, at, list_complete, now_unix_s));
  TodoState state;
  state.todos.reserve(applied.shown.size());
  // Items are moved out only now, after the call above has finished with the pointers to them.
  // Each index occurs once in shown, so no item is moved twice.
  for (std::size_t i : applied.shown) state.todos.push_back(std::move(items[i]));
  state.snoozed = std::move(applied.snoozed);
  return state;
}

Result<std::string> snooze_todo(core::Db& db, const web::SessionDomains& viewer, std::string_view key,
                                std::string_view days_text, std::string_view reason_text) {
  auto days = core::parse_int<std::int64_t>(core::trim(days_text));
  if (!days) return std::unexpected(Error{"請選擇暫緩天數"});
  const std::int64_t now = platform::unix_ms() / 1000;
  // The list is built again for this viewer, so a key from the form matches only what the viewer
  // is shown, and the domain and signature stored come from the item, not from the form.
  const TodoCollection collected = collect_todos(db, viewer);
  const TodoItem* it = find_item(collected.items, key);
  if (!it) return std::unexpected(Error{"找不到這個待辦，可能已經處理完成，或此帳號沒有這個領域的權限"});
  if (!it->snoozable) return std::unexpected(Error{"此項目與安全相關，不能暫緩，請直接處理"});
  // System items can be put off for 1 day, others for up to 30. Asking for 7 days on a system item
  // passes the first check below and fails the second.
  const std::int64_t longest = it->domain == "system" ? 1 : 30;
  if (*days != 1 && *days != 7 && *days != 30) return std::unexpected(Error{"暫緩天數只能選 1、7 或 30 天"});
  if (*days > longest) return std::unexpected(Error{fmt::format("此項目最多只能暫緩 {} 天", longest)});
  // A longer reason is cut to 200 characters, not refused.
  const std::string reason = core::first_chars(core::trim(reason_text), 200);
  // Whole days of 86400 s from this moment, not up to midnight: 7 days end 604800 s from now.
  const std::string until = utc_rfc3339(now + *days * 86400);
  const std::string created = utc_rfc3339(now);
  TRY(write_with_audit(
      db,
      [&]() -> Result<void> {
        auto stmt =
            TRY(db.prepare("INSERT OR REPLACE INTO todo_snoozes(todo_key, domain, signature, until, reason,"
                           " account_id, created_at) VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7)"));
        // The domain is stored with the row so that rights can later be judged without finding the
        // item again.
        TRY(stmt.bind_all(it->key, it->domain, it->signature, until, reason, actor_of(viewer), created));
        TRY(stmt.run());
        return {};
      },
      actor_of(viewer), "todo_snooze", key, fmt::format("days={};reason={}", *days, reason)));
  return fmt::format("已暫緩 {} 天；狀況改變或解決後會自動恢復提醒", *days);
}

Result<std::string> dismiss_todo(core::Db& db, const web::SessionDomains& viewer, std::string_view key) {
  const TodoCollection collected = collect_todos(db, viewer);
  const TodoItem* it = find_item(collected.items, key);
  // Only these two domains can be dismissed, the same ones whose rows are read back when the list
  // is filtered. An item of another domain gets the same answer as an unknown key.
  if (!it || (it->domain != "access" && it->domain != "system"))
    return std::unexpected(Error{"找不到這個警告，可能已解除或沒有權限"});
  // Must be made by the same function the filter compares with; otherwise the dismissal would be
  // deleted at the next reading.
  const std::string text = todo_compact_text(*it);
  TRY(write_with_audit(
      db,
      [&]() -> Result<void> {
        auto stmt =
            TRY(db.prepare("INSERT OR REPLACE INTO todo_dismissals(todo_key, domain, signature, account_id,"
                           " created_at) VALUES(?1, ?2, ?3, ?4, datetime('now'))"));
        TRY(stmt.bind_all(key, it->domain, text, actor_of(viewer)));
        TRY(stmt.run());
        return {};
      },
      actor_of(viewer), "todo_dismiss", key, "warning_only"));
  return std::string("已刪除警告；工作紀錄保留，狀況改變時會重新提醒");
}

Result<std::string> unsnooze_todo(core::Db& db, const web::SessionDomains& viewer, std::string_view key) {
  // Rights are checked against the stored row's domain and no list is built, so a snooze can be
  // lifted even when its item is not in the list now.
  auto domain = TRY(db.query_text("SELECT domain FROM todo_snoozes WHERE todo_key = ?1", key));
  if (!domain) return std::unexpected(Error{"這個項目目前沒有暫緩"});
  if (!allowed(allowed_todo_domains(viewer.access, viewer.system), *domain))
    return std::unexpected(Error{"此帳號沒有這個領域的權限"});
  const std::string k(key);
  TRY(write_with_audit(
      db, [&]() { return delete_row(db, "todo_snoozes", k); }, actor_of(viewer), "todo_unsnooze", key, "ok"));
  return std::string("已恢復提醒");
}

namespace {

using Work = std::function<Result<std::string>(core::Db&, const web::SessionDomains&, const web::FormFields&)>;

// Turns the outcome into a reply: the work's text with 200, or its error message with 400. A
// refusal therefore reaches the caller as a finished reply, not as a failed Result.
Result<std::optional<web::HttpReply>> answer(web::RouteCall& call, const Work& work) {
  const web::FormFields fields = web::parse_form_fields(call.request.body_text);
  const web::SessionDomains viewer = call.session ? web::session_domains(*call.session) : web::SessionDomains{};
  auto outcome = work(call.db, viewer, fields);
  if (!outcome) return std::optional(web::json_msg_reply("400 Bad Request", false, outcome.error().message));
  return std::optional(web::json_msg_reply("200 OK", true, *outcome));
}

}  // namespace

// The handlers only pick the form fields; the checks of key, days and rights are made in the
// functions they call.
Result<std::optional<web::HttpReply>> handle_todo_snooze(web::RouteCall& call) {
  return answer(call, [](core::Db& db, const web::SessionDomains& v, const web::FormFields& f) {
    return snooze_todo(db, v, web::form_text(f, "key"), web::form_text(f, "days"), web::form_text(f, "reason"));
  });
}

Result<std::optional<web::HttpReply>> handle_todo_dismiss(web::RouteCall& call) {
  return answer(call, [](core::Db& db, const web::SessionDomains& v, const web::FormFields& f) {
    return dismiss_todo(db, v, web::form_text(f, "key"));
  });
}

Result<std::optional<web::HttpReply>> handle_todo_unsnooze(web::RouteCall& call) {
  return answer(call, [](core::Db& db, const web::SessionDomains& v, const web::FormFields& f) {
    return unsnooze_todo(db, v, web::form_text(f, "key"));
  });
}

}  // namespace vorn::dashboard
