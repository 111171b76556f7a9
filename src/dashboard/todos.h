#pragma once
// The to-do list of one viewer: what needs attention now, built afresh on every call from the state of the
// system and shaped by the viewer's rights, never stored. Dismissals and snoozes are applied afterwards.
//
// The to-do sources and rules are not built yet: the collection finds nothing and applying the stored
// decisions keeps the list as it is.
#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "auth/permissions.h"
#include "core/db.h"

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

// The items in their order, and one failure text per source that could not be read.
struct TodoCollection {
  std::vector<TodoItem> items;
  std::vector<std::string> failures;
};

// The list for a viewer with these rights (the linked person, the account and the four domain flags). Never
// fails as a whole and writes nothing.
TodoCollection collect_todos(core::Db& db, const auth::SessionDomains& viewer);

// The list after dismissals and snoozes.
struct TodoState {
  std::vector<TodoItem> todos;
};
// Takes out the dismissed and snoozed items the viewer's access and system rights let it see; list_complete
// says every source was read (otherwise decisions about missing items are kept). now_unix_s is the current
// time. The database error otherwise.
Result<TodoState> apply_todo_state(core::Db& db, bool access, bool system, std::vector<TodoItem> items,
                                   bool list_complete, std::int64_t now_unix_s);

}  // namespace vorn::dashboard
