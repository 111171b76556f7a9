#pragma once
// The access log: every stored access event and every remote door command as one list, with the person, card,
// door and result as they were when stored. Filtering, numbering, sorting and paging are done by the database in
// one query over that merged list, so that the page shown, the row numbers, the total and the export agree.
//
// Row number (seq): over the rows that match the filter, ordered by the time recorded, card rows before remote
// rows of the same time, then by id; numbered from 1. It is the default sort key.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/db.h"

namespace vorn::events {

// What one request asks for, as the user sent it; the query normalises it (trims, drops unknown entries).
// Members left out of a designated initializer keep their defaults.
struct AccessLogFilter {
  std::string from = {};          // "YYYY-MM-DD": rows whose time's date is not before it; empty: no bound
  std::string to = {};            // rows whose time's date is not after it
  std::string device = {};        // one device key
  std::string q = {};             // search text over the row's texts (LIKE wildcards act as such)
  std::string origin = "all";     // "card", "system" or "all" (empty reads as all)
  std::int64_t user_no = 0;       // 0: anyone
  std::string area = {};
  std::string result = "all";     // "all", "allow" (event text 允許｜…) or "deny" (拒絕｜…); anything else: no row
  std::string devices = {};       // comma list of device keys
  std::int64_t dept = 0;          // department id
  std::string direction = {};     // "in" or "out"; anything else filters nothing
  std::string exclude = {};       // comma list of kinds hidden: pass, remote, device, system
  std::string card = {};          // search text over the card
  std::string users = {};         // comma list of user numbers
  std::int64_t user_from = 0;     // user-number range; 0 is open (rows without a person then never match)
  std::int64_t user_to = 0;
  std::string depts = {};         // comma list of department ids (0: people without one)
  std::string sort = {};          // "desc" descending, else ascending
  std::string order = {};         // "date", "time", "door", "name", "user_no"; anything else the row number
};

struct AccessLogRow {
  std::int64_t seq = 0;
  std::optional<std::string> time;  // none for an event stored without a time
  std::int64_t node = 0;
  std::int64_t user_no = 0;         // 0 when the event names no person or the person is hidden
  std::string card;                 // "—" when the event has no card
  std::string name;
  std::string event;
  std::string source_device;
  std::string device_name;
  bool source_known = false;
  std::optional<std::int64_t> func_code;  // none for remote rows and events without a code
  std::int64_t card_owner = 0;            // the person who holds the card now (smallest user_no), 0 for none
  std::string card_owner_name;
  std::string reason;                     // the deny reason stored with the event ("no_door")
  std::string origin;                     // "card" or "system"
  std::int64_t id = 0;
  std::string area;
  std::string direction;
  std::string door_name;
  bool orphan = false;                    // a card row naming a user position that has no person
  std::string alias;
  std::string emp_id;
  std::string dept;
  std::int64_t dept_id = 0;
  std::string title;
  std::string kind;                       // "pass", "remote", "device" or "system"
};

inline constexpr std::uint64_t kAccessLogPageSize = 100;

// The number of rows the filter matches.
Result<std::int64_t> access_log_count(core::Db& db, const AccessLogFilter& filter);

// The matching rows in the filter's order, at most limit from offset on.
Result<std::vector<AccessLogRow>> access_log_rows(core::Db& db, const AccessLogFilter& filter, std::uint64_t limit,
                                                  std::uint64_t offset);
// The same rows handed one at a time, so that a large export keeps no list of them. total, when known, is the
// count of the same filter on the same snapshot.
Result<void> for_each_access_log_row(core::Db& db, const AccessLogFilter& filter, std::uint64_t limit,
                                     std::uint64_t offset, std::optional<std::int64_t> total,
                                     const std::function<void(const AccessLogRow&)>& visit);

// A read snapshot (a deferred transaction) over several reads, so that a count and its rows agree; none when the
// caller runs a transaction of its own.
Result<std::optional<core::Transaction>> read_snapshot(core::Db& db);

// {"ok":true,"total":T,"page":P,"page_size":100,"rows":[...]}: page 0 reads as 1 and a page past the last gives
// the last page. Count and rows are read from one snapshot, so they always agree. A file that keeps log orders
// (events/access_log_kept.h) answers a filter and order asked again from the order kept, with the same reply.
Result<std::string> access_log_page(core::Db& db, const AccessLogFilter& filter, std::uint64_t page);

// One row as the page answers it, members in the fixed order of AccessLogRow.
std::string access_log_row_json(const AccessLogRow& row);

}  // namespace vorn::events
