#include "dashboard/todos.h"

namespace vorn::dashboard {

// Stand-ins until the to-do sources, rules and decisions land: nothing is collected, nothing is taken out.
TodoCollection collect_todos(core::Db&, const auth::SessionDomains&) { return {}; }

Result<TodoState> apply_todo_state(core::Db&, bool, bool, std::vector<TodoItem> items, bool, std::int64_t) {
  return TodoState{std::move(items)};
}

}  // namespace vorn::dashboard
