#pragma once
// Reading a person's rows of one table once for a range of dates, for the evaluations that keep them for a
// board or a month close (PersonDayReads, RosterReads).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/db.h"

namespace vorn::attendance {

// The rows of `sql` bound to the user number and the range (?1, ?2, ?3), each made by `make` from the statement,
// read into `slot` on first use.
template <typename T, typename Make>
Result<const std::vector<T>*> rows_once(core::Db& db, std::optional<std::vector<T>>& slot, std::string_view sql,
                                        std::uint32_t user_no, const std::string& from, const std::string& to,
                                        Make make) {
  if (!slot) {
    auto stmt = TRY(db.prepare(sql));
    TRY(stmt.bind_all(static_cast<std::int64_t>(user_no), from, to));
    std::vector<T> out;
    while (TRY(stmt.step())) out.push_back(make(stmt));
    slot = std::move(out);
  }
  return &*slot;
}

}  // namespace vorn::attendance
