#pragma once
// The orders of access log queries kept in memory for a database file, so that the next page of the same filter
// and order (the screen's paging, the CSV export reading every page of a day) is answered from where its rows
// stand instead of numbering and sorting every match again. Nothing is stored in the file. Only the log page
// (access_log.cpp) uses this.
//
// What is kept, per filter and order: the matches in row-number order (which row each is) and, for an order
// other than the row number, each place of that order's row number, with the highest event and door command ids
// there were when it was read. The rows themselves are read again for each page. A commit that only appends
// events or door commands after those ids (the collection storing events, a remote door command being sent)
// keeps the orders: the next page of each reads the rows after its ids and merges the matching ones in. Every
// other write of an access event or a door command, as the file's change watch tells it (core/change_watch.h),
// drops everything kept, and an order read before such a change is never kept after it.
//
// Bounded: an order of more than kKeptLogMatches matches is never kept, and all kept orders hold at most
// kKeptLogBudget matches (about 12 bytes each); the orders used longest ago go first. The budget holds three of the
// largest orders, so that turning a long range's sort around keeps both directions.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/db.h"

namespace vorn::events {

inline constexpr std::size_t kKeptLogMatches = 2'000'000;
inline constexpr std::size_t kKeptLogBudget = 3 * kKeptLogMatches;

// One filter's matches in the order of its pages.
struct KeptLogOrder {
  // The matches in row-number order (row number i + 1 at i): a card row as its id * 2, a remote row as id * 2 + 1.
  std::vector<std::int64_t> by_number;
  // For an order other than the row number, the place in by_number of each row of the page order; empty when the
  // pages follow the row number, ascending or (descending) from the end.
  std::vector<std::uint32_t> places;
  bool descending = false;
  // Every access_events row up to last_event and door_commands row up to last_command was there when the order
  // was read (or merged in since): a row after them is new.
  std::int64_t last_event = 0, last_command = 0;
  std::size_t size() const { return by_number.size(); }
};

// One page's use of the kept orders of its file, begun before the page reads anything.
class KeptLogOrders {
 public:
  // The kept orders of the connection's file, when the file keeps them and the connection reads what the file
  // holds (no transaction of its own); none otherwise. Looks for other processes' commits first, so it must be
  // called before the page reads anything.
  static std::optional<KeptLogOrders> open(core::Db& db);

  // The kept order of the key, when nothing it was read from has changed since open but appended rows: those
  // after its last ids are not in it yet.
  std::shared_ptr<const KeptLogOrder> find(const std::string& key) const;
  // Keeps the order read (or brought up to date) since open in place of the key's, unless something it was read
  // from changed meanwhile or rows were appended meanwhile that it could not tell from its own.
  void keep(const std::string& key, std::shared_ptr<const KeptLogOrder> order) const;
  // Drops the key's order (one that can no longer be brought up to date).
  void forget(const std::string& key) const;

  struct File;

 private:
  KeptLogOrders(std::shared_ptr<File> file, std::uint64_t generation, std::uint64_t appends)
      : file_(std::move(file)), generation_(generation), appends_(appends) {}
  std::shared_ptr<File> file_;
  std::uint64_t generation_;  // the file's change count when the page began reading
  std::uint64_t appends_;     // the file's count of appending commits then
};

// Starts keeping log orders of the file (its name as sqlite3_db_filename gives it) and watching its writes.
Result<void> keep_access_log_orders(const std::string& file);
// From now on every file whose log is asked keeps its orders (the server's choice, made once at its start).
void keep_access_log_orders_of_every_file();
// How many orders the file keeps now (0 for a file that keeps none).
std::size_t kept_access_log_orders(std::string_view file);

}  // namespace vorn::events
