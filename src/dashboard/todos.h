#pragma once
// The to-do list of one viewer: what needs attention now, built afresh on every call from the state of the
// system and shaped by the viewer's rights, never stored. Fourteen sources feed it (load_todo_source); the rules
// turn them into items (collect_todos); the stored dismissals and snoozes are applied afterwards
// (apply_todo_state, todo_state.h).
#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/db.h"
#include "web/permissions.h"

namespace vorn::dashboard {

// One to-do.
struct TodoItem {
  std::string key;     // stable while the problem lasts; dismissals and snoozes are stored by it
  std::string kind;    // "people", "device", "queue", "job", "fingerprint", "update", "backup", ...
  std::string domain;  // the permission domain whose holders see it
  std::string state;   // "action", "progress" or "waiting"
  std::string title;
  std::string subject;
  std::string reason;
  std::string route;  // the browser view that deals with it
  std::string meta;
  std::string signature;  // when it changes, a snooze of the item ends
  bool snoozable = true;
  nlohmann::json target = nlohmann::json::object();
};

// The compact text of the item with its twelve members in declared order (what a dismissal compares), and the
// JSON value whose members are in name order (what the overview and the snooze list show).
std::string todo_compact_text(const TodoItem& item);
nlohmann::json todo_json(const TodoItem& item);

// The items in their order, and one failure text per source that could not be read.
struct TodoCollection {
  std::vector<TodoItem> items;
  std::vector<std::string> failures;
};

// The fourteen sources. Team queue and day board carry a page (and the board a date); the per-kind request list
// carries the kind ("correction", "overtime", else leave) and a date.
enum class TodoSourceKind {
  people_sync,
  pin_groups,
  pending_clears,
  collection,
  devices,
  apply_jobs,
  fingerprint_jobs,
  backup,
  update,
  team_requests,
  team_day_board,
  own_requests,
  requests_needing_attention,
  requests_of_kind,
};
struct TodoSource {
  TodoSourceKind kind = TodoSourceKind::people_sync;
  std::uint64_t page = 1;
  std::string text{};          // the board's date, or the per-kind list's date
  std::string request_kind{};  // the per-kind list's kind
};

// The data of one source as a JSON value, or the error text. Changes nothing in the database; only the apply
// jobs take a deferred read snapshot (when no transaction is open), ended without changes.
Result<nlohmann::json> load_todo_source(core::Db& db, const web::SessionDomains& viewer, const TodoSource& source);

// A builder's JSON text parsed back into a value; its error, or "回覆內容無法解讀" for a text that is not JSON.
Result<nlohmann::json> parse_reply_json(const Result<std::string>& text);
// The file behind the connection (the update status reads its cloud state beside it); empty when unknown.
std::string database_file_of(core::Db& db);

// The time frame of one collection.
struct TodoContext {
  std::string today;       // local calendar date
  std::string work_date;   // the attendance work date
  std::int64_t now_s = 0;  // current Unix time, for every age test
};
using TodoSourceLoader = std::function<Result<nlohmann::json>(const TodoSource&)>;

// The list for a viewer with these rights (the linked person, the account and the four domain flags). Never
// fails as a whole and writes nothing.
TodoCollection collect_todos(core::Db& db, const web::SessionDomains& viewer);
// The same with the sources read through `load` (a caller that needs some sources itself hands in a loader that
// keeps them), in the clock's time frame.
TodoCollection collect_todos(core::Db& db, const web::SessionDomains& viewer, const TodoSourceLoader& load);
// The same over any loader and time frame; collect_todos hands in load_todo_source and the clock's now.
TodoCollection collect_todos_from(const TodoContext& ctx, const web::SessionDomains& viewer,
                                  const TodoSourceLoader& load);
// The list in two parts, each in list order: the attendance domain's request items, and all the others; the
// whole list is their merge by todo_before, the others first among equals (the start page keeps the first part).
TodoCollection collect_request_todos(const TodoContext& ctx, const web::SessionDomains& viewer,
                                     const TodoSourceLoader& load);
TodoCollection collect_todos_but_requests(const TodoContext& ctx, const web::SessionDomains& viewer,
                                          const TodoSourceLoader& load);
// The list's order: actions, then progress, then waiting; by kind, then subject.
bool todo_before(const TodoItem& a, const TodoItem& b);
// The time frame of a collection now: the clock's time, today's date and the attendance work date.
TodoContext todo_context_now(core::Db& db);

// A time text read as Unix seconds (RFC 3339 with an offset, or "%Y-%m-%d %H:%M:%S" as UTC, " UTC" allowed); none
// when neither reading accepts it.
std::optional<std::int64_t> parse_todo_time(std::string_view text);
// A readable time in local time as "%Y/%m/%d %H:%M:%S"; an unreadable text unchanged, or "—" when blank.
std::string show_todo_time(std::string_view text);

}  // namespace vorn::dashboard
