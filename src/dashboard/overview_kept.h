#pragma once
// What the start page keeps in memory between its polls (every 30 s), per database file, so that a large site's
// overview is not built whole again when nothing it was read from changed. Nothing is stored in the file.
//
// What is kept: the to-do sources that cost the most at thousands of people (the sync backlog, the shared door
// PINs, the controllers' overview, the requests needing attention and each kind's list of the day); the to-do
// items of the attendance domain (every pending request), sorted as the list sorts them and each written as the
// reply writes it, one set per "with the day's lists of each kind" flag; and the day's passes and activity feed,
// per set of the rights that shape them. Everything else of the reply (the clock, the day board, the collection,
// the jobs, the snoozes and dismissals, the caller's own blocks) is read at every poll, and so are the rules that
// judge the controllers' link state by the clock.
//
// When it is dropped: the file's change watch (core/change_watch.h) tells every commit of the process, another
// process's commit, a restore or a replaced file ("everything"). The feed is dropped by a change of the tables it
// reads (events, door commands, link changes, controllers, backup and update runs); the controllers' overview by
// any change but those of the tables only the to-do state, the sign-ins, the feed and the day board read; the rest
// by any change but those and the tables the collection and the controllers' monitor write, which none of it
// reads. Everything kept is dropped when the local date or the attendance work date moves. Two answers depend on
// SQLite's clock: the controllers' poll counts over the last 24 hours, kept only while the counted rows stay the
// same, and the overdue mark of pending requests, kept only while no request crosses its overdue limit. A part
// read before a change is never kept after it.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/db.h"
#include "dashboard/todos.h"

namespace vorn::dashboard {

// The attendance domain's part of the to-do list, as kept.
struct KeptRequestTodos {
  std::vector<TodoItem> items;     // in list order
  std::vector<std::string> texts;  // each item's JSON as the reply writes it
};

// The day's passes (null when not shown) and activity feed, as kept.
struct KeptFeed {
  nlohmann::json today;
  nlohmann::json items;
};

// One poll's use of what its file keeps, begun before the poll reads anything.
class KeptOverview {
 public:
  // The kept state of the connection's file for the day, when the file keeps the start page and the connection
  // reads what the file holds (no transaction of its own); none otherwise. Drops what was kept for another day.
  static std::optional<KeptOverview> open(core::Db& db, const std::string& today, const std::string& work_date);

  // The source's kept value when it still holds (checks the clock-bound ones against the database's clock).
  std::shared_ptr<const nlohmann::json> source(core::Db& db, const TodoSource& source) const;
  // Reads the source with `read` and keeps it, unless something it was read from changed meanwhile.
  Result<nlohmann::json> read_source(core::Db& db, const TodoSource& source,
                                     const std::function<Result<nlohmann::json>()>& read) const;

  // The kept request items, while the requests needing attention they were made from still hold.
  std::shared_ptr<const KeptRequestTodos> request_todos(core::Db& db, bool with_day_lists) const;
  // Keeps them unless a source they were made from changed since this poll began.
  void keep_request_todos(bool with_day_lists, std::shared_ptr<const KeptRequestTodos> todos) const;

  // The feed kept under the key (the day and the rights that shape it), while no row it was read from changed.
  std::shared_ptr<const KeptFeed> feed(const std::string& key) const;
  void keep_feed(const std::string& key, std::shared_ptr<const KeptFeed> feed) const;

  struct File;

 private:
  KeptOverview(std::shared_ptr<File> file, std::uint64_t generation, std::uint64_t devices_generation,
               std::uint64_t feed_generation)
      : file_(std::move(file)),
        generation_(generation),
        devices_generation_(devices_generation),
        feed_generation_(feed_generation) {}
  std::shared_ptr<File> file_;
  // The file's counts of changes when the poll began: of those that bear on the stable parts, on the
  // controllers' overview and on the feed.
  std::uint64_t generation_, devices_generation_, feed_generation_;
};

// Starts keeping the start page's parts of the file (its name as sqlite3_db_filename gives it).
Result<void> keep_overview(const std::string& file);
// From now on every file whose start page is asked keeps them (the server's choice, made once at its start).
void keep_overview_of_every_file();
// How many parts the file keeps now: sources, sets of request items, the controllers' overview and feeds (0 for a
// file that keeps none).
std::size_t kept_overview_parts(std::string_view file);

}  // namespace vorn::dashboard
