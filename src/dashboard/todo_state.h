#pragma once
// Dismissals and snoozes of to-dos, site-wide and tied to the item as it was when the operator acted: a snooze
// ends when the item's signature changes, a dismissal when any field of it changes. Only the access and system
// domains take part. The three POST routes that write them answer with json_ok_msg and one audit row each.
#include <cstdint>
#include <nlohmann/json.hpp>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "dashboard/todos.h"
#include "web/router.h"

namespace vorn::dashboard {

// A snoozed item as the overview lists it: {"account","created_at","reason","todo","until"}.
struct TodoState {
  std::vector<TodoItem> todos;          // still shown, in the order they came in
  std::vector<nlohmann::json> snoozed;  // in the order of the list
};

// "access" when access, then "system" when system.
std::vector<std::string> allowed_todo_domains(bool access, bool system);

// Takes out the dismissed and snoozed items of the domains the flags allow, deleting rows that no longer apply
// (each at once, no transaction); list_complete says every source was read, otherwise rows of missing items are
// kept. now_unix_s is the current time. The database error otherwise (deletes already done stay).
Result<TodoState> apply_todo_state(core::Db& db, bool access, bool system, std::vector<TodoItem> items,
                                   bool list_complete, std::int64_t now_unix_s);

// The same over the items in place: the places of the items still shown, in order, and the snoozed ones.
struct TodoStateAt {
  std::vector<std::size_t> shown;
  std::vector<nlohmann::json> snoozed;
};
Result<TodoStateAt> apply_todo_state_at(core::Db& db, bool access, bool system,
                                        std::span<const TodoItem* const> items, bool list_complete,
                                        std::int64_t now_unix_s);

// The handlers' work: the success message, or the refusal or database error text. A refusal writes nothing.
Result<std::string> snooze_todo(core::Db& db, const web::SessionDomains& viewer, std::string_view key,
                                std::string_view days, std::string_view reason);
Result<std::string> dismiss_todo(core::Db& db, const web::SessionDomains& viewer, std::string_view key);
Result<std::string> unsnooze_todo(core::Db& db, const web::SessionDomains& viewer, std::string_view key);

// POST /api/todos/snooze (key, days, reason), /api/todos/dismiss (key), /api/todos/unsnooze (key).
Result<std::optional<web::HttpReply>> handle_todo_snooze(web::RouteCall& call);
Result<std::optional<web::HttpReply>> handle_todo_dismiss(web::RouteCall& call);
Result<std::optional<web::HttpReply>> handle_todo_unsnooze(web::RouteCall& call);

}  // namespace vorn::dashboard
