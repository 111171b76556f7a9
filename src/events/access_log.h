#pragma once
// The access log: every stored access event and every remote door command as one list, with the person, card,
// door and result as they were when stored, filtered and paged by one SQL query so that page, row numbers and
// totals agree. This holds the filters the access report uses (from, to, device, q, origin).
#include <cstdint>
#include <string>

#include "core/db.h"

namespace vorn::events {

struct AccessLogFilter {
  std::string from;            // "YYYY-MM-DD": rows on or after that day; empty: no bound
  std::string to;              // rows on or before that day
  std::string device;          // a device key; empty: every controller
  std::string q;               // search text (LIKE wildcards act as such); empty: no search
  std::string origin = "all";  // "card", "system" or "all"
};

inline constexpr std::uint64_t kAccessLogPageSize = 100;

// {"ok":true,"total":T,"page":P,"page_size":100,"rows":[...]}; page 0 reads as 1 and a page past the last gives
// the last page.
Result<std::string> access_log_page(core::Db& db, const AccessLogFilter& filter, std::uint64_t page);

// The number of rows the filter matches.
Result<std::int64_t> access_log_count(core::Db& db, const AccessLogFilter& filter);

}  // namespace vorn::events
