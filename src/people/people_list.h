#pragma once
// The people screen's list: filtered, sorted and paged, with a reminder per person (a controller write failed or
// pending, leaving, left). Sync states are computed for every person only when the filter or the sort needs
// them; otherwise only for the people of the page, and never for a caller without the access right.
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "core/db.h"

namespace vorn::people {

struct PeopleListFilter {
  std::string search;              // trimmed inside; empty means no search (LIKE wildcards act as such)
  std::string employment = "all";  // "all", "active", "leave_pending" or "inactive"
  std::string access = "all";      // "all", "unset", "blocked", "allowed" or "unsynced"
  std::uint32_t from = 0;          // 0: no bound
  std::uint32_t to = 0;
  std::optional<std::int64_t> dept;  // one department id, used when depts is absent
  std::optional<std::string> depts;  // comma-separated department ids; 0 matches people without one

  // The department list in force: depts when present (even empty), else dept when not 0, else empty.
  std::string department_list() const;
};

struct PeopleListSort {
  std::string key;  // "name", "department", "title", "group", "alias", "emp_id", "card", "access", "reminder",
                    // "start", "lift"; anything else sorts by position
  bool descending = false;
  bool caller_has_access_right = false;
};

struct PeopleListPage {
  std::uint64_t page = 1;
  std::uint64_t size = 100;
};

// {"ok":true,"total":T,"page":P,"pages":N,"users":[rows]}; no page means every row on page 1.
Result<std::string> people_list_json(core::Db& db, bool include_pin, const PeopleListFilter& filter,
                                     const PeopleListSort& sort, std::optional<PeopleListPage> page);

// {"ok":true,"total":N,"user_nos":[...]}: every position the filter matches, ascending.
Result<std::string> handle_users_selection(core::Db& db, const PeopleListFilter& filter);

// Recreates and empties the connection's temporary table people_list_sync; when fill, ranks the given positions
// (every person when none are given): 1 when a target controller's latest write failed, 2 when one is pending.
Result<void> fill_people_list_sync(core::Db& db, bool fill, std::optional<std::span<const std::uint32_t>> user_nos);

}  // namespace vorn::people
