/*
 * Answers the people list and the selection of matching positions as hand-built JSON. The filtered
 * count, the page lookup, the rows and the selection share one FROM and WHERE text, so they agree
 * on who matches. That text joins a temporary table of sync ranks, so fill_people_list_sync must
 * run first on the same connection. The list either ranks everyone beforehand or finds the people
 * to show and ranks just those.
 */
#include "people/people_list.h"

#include <algorithm>
#include <limits>
#include <string_view>
#include <vector>

#include "core/text.h"
#include "people/collations.h"
#include "people/person_json.h"
#include "sync/sync_state.h"

namespace vorn::people {

namespace {
// The largest value that fits LIMIT and OFFSET, which are bound as signed 64-bit integers.
constexpr std::uint64_t kNoLimit = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());

// Rows considered: every person not being deleted that passes the filter. Parameters: ?1 search, ?2 pattern,
// ?3 employment, ?4 access, ?5 from, ?6 to, ?7 department list.
constexpr std::string_view kFrom = R"(
FROM users u
LEFT JOIN user_access a ON a.user_no = u.user_no
LEFT JOIN person_identity pi ON pi.user_no = u.user_no AND pi.retired_at IS NULL
LEFT JOIN hr_person_assignments ha ON ha.person_id = pi.id
LEFT JOIN hr_departments d ON d.id = ha.department_id
LEFT JOIN hr_positions ps ON ps.id = ha.position_id
LEFT JOIN access_groups g ON g.id = a.group_id
LEFT JOIN temp.people_list_sync s ON s.user_no = u.user_no
WHERE (?1 = '' OR CAST(u.user_no AS TEXT) LIKE ?2 OR COALESCE(u.name,'') LIKE ?2 OR COALESCE(u.alias,'') LIKE ?2
       OR COALESCE(u.emp_id,'') LIKE ?2 OR COALESCE(u.card_display,'') LIKE ?2 OR COALESCE(d.name,'') LIKE ?2)
  AND (?3 = 'all' OR u.employment_status = ?3)
  AND (?4 = 'all' OR (?4 = 'unset' AND a.user_no IS NULL) OR (?4 = 'blocked' AND a.mode = 0)
       OR (?4 = 'allowed' AND a.mode > 0) OR (?4 = 'unsynced' AND s.user_no IS NOT NULL))
  AND (?5 = 0 OR u.user_no >= ?5) AND (?6 = 0 OR u.user_no <= ?6)
  AND (?7 = '' OR instr(',' || ?7 || ',', ',' || COALESCE(ha.department_id, 0) || ',') > 0)
  AND NOT EXISTS (SELECT 1 FROM pending_user_deletes pd WHERE pd.user_no = u.user_no)
)";

// Shares one scale with the sync ranks 1 and 2: a lower number is more pressing and 9 means no
// reminder.
constexpr std::string_view kEmploymentRank =
    "CASE u.employment_status WHEN 'leave_pending' THEN 3 WHEN 'inactive' THEN 4 ELSE 9 END";

// The two-argument MIN picks the more pressing reminder: a pending write (2) for someone who left
// (4) gives 2. COALESCE is needed because MIN returns NULL when either argument is NULL, as for a
// person without a sync row.
std::string reminder_rank(bool caller_has_access_right) {
  if (!caller_has_access_right) return std::string(kEmploymentRank);
  return "MIN(COALESCE(s.rank, 9), " + std::string(kEmploymentRank) + ")";
}

struct SortKey {
  std::string_view key;
  std::string_view expression;
  bool needs_collation;
};

// The only source of the ORDER BY: a fixed table of expressions, chosen by the key's exact text.
constexpr SortKey kSortKeys[] = {
    {"name", "u.name COLLATE people_strokes", true},
    {"department", "d.name COLLATE people_strokes", true},
    {"title", "ps.name COLLATE people_strokes", true},
    {"group", "g.name COLLATE people_strokes", true},
    {"alias", "u.alias COLLATE people_strokes", true},
    {"emp_id", "u.emp_id COLLATE people_natural", true},
    {"card", "u.card_tag", false},
    {"access", "CASE WHEN a.user_no IS NULL THEN 2 WHEN a.mode = 0 THEN 1 ELSE 3 END", false},
    {"start", "u.employment_start", false},
    {"lift", "u.lift_floors", false},
};

// Ties fall back to ascending position, so page borders stay stable. An unknown or empty key sorts
// by position in the requested direction. Collations are registered here because the statement
// naming them is prepared afterwards.
Result<std::string> order_clause(core::Db& db, const PeopleListSort& sort) {
  const char* direction = sort.descending ? " DESC" : " ASC";
  if (sort.key == "reminder") {
    const std::string rank = reminder_rank(sort.caller_has_access_right);
    // The leading test is 0 for people with a reminder and 1 for the rest, who therefore come last
    // in both directions: descending gives 4, 3, 2, 1 and then 9.
    return " ORDER BY (" + rank + ") = 9, " + rank + direction + ", u.user_no ASC";
  }
  for (const SortKey& k : kSortKeys) {
    if (k.key != sort.key) continue;
    if (k.needs_collation) TRY(register_people_collations(db));
    return " ORDER BY " + std::string(k.expression) + direction + ", u.user_no ASC";
  }
  return std::string(" ORDER BY u.user_no") + direction;
}

// Binds the seven parameters of kFrom; a paging caller binds 8 and 9 itself. A search of " 12 " is
// trimmed to the pattern "%12%", which finds positions 12, 112 and 1205.
Result<void> bind_filter(core::Stmt& stmt, const PeopleListFilter& filter) {
  const std::string search(core::trim(filter.search));
  TRY(stmt.bind(1, search));
  TRY(stmt.bind(2, "%" + search + "%"));
  TRY(stmt.bind(3, filter.employment));
  TRY(stmt.bind(4, filter.access));
  TRY(stmt.bind(5, filter.from));
  TRY(stmt.bind(6, filter.to));
  TRY(stmt.bind(7, filter.department_list()));
  return {};
}

// Must cover every condition in kFrom; a new filter left out here would make the short count in
// count_rows wrong.
bool filters_nothing(const PeopleListFilter& filter) {
  return core::trim(filter.search).empty() && filter.employment == "all" && filter.access == "all" &&
         filter.from == 0 && filter.to == 0 && filter.department_list().empty();
}

Result<std::int64_t> count_rows(core::Db& db, const PeopleListFilter& filter) {
  // Unfiltered, the list has one row per person not being deleted (each of its joins finds at most one row), so
  // the tables' own counts give the total without walking every person.
  if (filters_nothing(filter)) {
    // Pending rows whose person is already gone must not be subtracted: 10 people and 3 pending
    // rows, one of them without a person, leave 8.
    auto total = TRY(db.query_int(
        "SELECT (SELECT COUNT(*) FROM users) - (SELECT COUNT(*) FROM pending_user_deletes pd "
        "WHERE EXISTS (SELECT 1 FROM users u WHERE u.user_no = pd.user_no))"));
    return total.value_or(0);
  }
  auto stmt = TRY(db.prepare("SELECT COUNT(*)" + std::string(kFrom)));
  TRY(bind_filter(stmt, filter));
  TRY(stmt.step());
  return stmt.int64(0);
}
}  // namespace

// kFrom compares ids between commas, so a list of "12" does not match department 2.
std::string PeopleListFilter::department_list() const {
  if (depts) return *depts;
  if (dept && *dept != 0) return std::to_string(*dept);
  return "";
}

Result<void> fill_people_list_sync(core::Db& db, bool fill, std::optional<std::span<const std::uint32_t>> user_nos) {
  // The table must exist even when nothing is ranked, because kFrom joins it. Emptying it drops
  // the ranks of an earlier call on this connection.
  TRY(db.exec("CREATE TEMP TABLE IF NOT EXISTS people_list_sync(user_no INTEGER PRIMARY KEY, rank INTEGER NOT NULL)"));
  TRY(db.run("DELETE FROM temp.people_list_sync"));
  if (!fill) return {};
  sync::PeopleSyncStates states = user_nos ? TRY(sync::people_device_sync_states(db, *user_nos)) : TRY(sync::list_user_numbers(db));
  // All ranks go in with one statement, as a JSON list of [user_no, rank] pairs.
  std::string pairs;
  for (const sync::PersonSyncState& person : states.people) {
    if (person.no_access) continue;
    const bool failed = std::ranges::find(person.states, sync::DeviceSyncStatus::failed) != person.states.end();
    const bool pending = std::ranges::find(person.states, sync::DeviceSyncStatus::pending) != person.states.end();
    if (!failed && !pending) continue;
    // Failed wins over pending. Position 5 failed and 9 pending give [[5,1],[9,2]] once the last
    // bracket is added.
    pairs += pairs.empty() ? "[[" : ",[";
    pairs += std::to_string(person.user_no);
    pairs += failed ? ",1]" : ",2]";
  }
  if (pairs.empty()) return {};
  pairs += ']';
  TRY(db.run("INSERT INTO temp.people_list_sync(user_no,rank) "
             "SELECT json_extract(value,'$[0]'),json_extract(value,'$[1]') FROM json_each(?1)",
             pairs));
  return {};
}

Result<std::string> people_list_json(core::Db& db, bool include_pin, const PeopleListFilter& filter,
                                     const PeopleListSort& sort, std::optional<PeopleListPage> paging) {
  std::uint64_t page = 1, size = kNoLimit;
  if (paging) {
    // Page 0 counts as 1 and the size is kept within 1 to 100, so the page count below never
    // divides by zero.
    page = std::max<std::uint64_t>(paging->page, 1);
    size = paging->size == 0 ? 1 : std::min<std::uint64_t>(paging->size, 100);
  }
  // In these cases the choice of rows itself depends on the ranks, so ranking the shown people
  // afterwards would come too late.
  const bool need_all_ranks = filter.access == "unsynced" || (sort.caller_has_access_right && sort.key == "reminder");
  TRY(fill_people_list_sync(db, need_all_ranks, std::nullopt));
  const std::string order = TRY(order_clause(db, sort));

  const std::int64_t total = TRY(count_rows(db, filter));
  const std::uint64_t limit = std::min(size, kNoLimit);
  // Multiplied in 128 bits because a large requested page could overflow 64. The clamped offset
  // lies past the last row and gives an empty list.
  const unsigned __int128 wide_offset = static_cast<unsigned __int128>(size) * (page - 1);
  const std::uint64_t offset = wide_offset > kNoLimit ? kNoLimit : static_cast<std::uint64_t>(wide_offset);

  // Uses the same filter, order and limits as the main query, so the people ranked are the ones
  // shown. Filling in their ranks cannot change the page, since neither filter nor order reads
  // them in this branch.
  if (sort.caller_has_access_right && !need_all_ranks) {
    auto stmt = TRY(db.prepare("SELECT u.user_no" + std::string(kFrom) + order + " LIMIT ?8 OFFSET ?9"));
    TRY(bind_filter(stmt, filter));
    TRY(stmt.bind(8, static_cast<std::int64_t>(limit)));
    TRY(stmt.bind(9, static_cast<std::int64_t>(offset)));
    std::vector<std::uint32_t> shown;
    while (TRY(stmt.step())) shown.push_back(static_cast<std::uint32_t>(stmt.int64(0)));
    TRY(fill_people_list_sync(db, true, std::span<const std::uint32_t>(shown)));
  }

  // The added columns follow the shared person columns and are read at offsets from
  // kPersonColumnCount, so this order and the offsets below must change together.
  auto stmt = TRY(db.prepare(std::string("SELECT ") + kPersonColumns + ",d.name,ps.name,COALESCE(ha.department_id,0)," +
                             reminder_rank(sort.caller_has_access_right) + ",g.name" + std::string(kFrom) + order +
                             " LIMIT ?8 OFFSET ?9"));
  TRY(bind_filter(stmt, filter));
  TRY(stmt.bind(8, static_cast<std::int64_t>(limit)));
  TRY(stmt.bind(9, static_cast<std::int64_t>(offset)));
  std::string rows;
  while (TRY(stmt.step())) {
    if (!rows.empty()) rows += ',';
    rows += '{';
    append_person_members(rows, stmt, include_pin);
    constexpr int c = kPersonColumnCount;
    rows += ",\"department\":";
    append_text(rows, stmt.text(c));
    rows += ",\"position\":";
    append_text(rows, stmt.text(c + 1));
    rows += ",\"department_id\":" + std::to_string(stmt.int64(c + 2));
    rows += ",\"reminder\":" + std::to_string(stmt.int64(c + 3));
    rows += ",\"group_name\":";
    append_text(rows, stmt.text(c + 4));
    rows += ",\"lift_floors\":";
    append_text(rows, stmt.text(kLiftFloorsColumn));
    rows += '}';
  }

  std::uint64_t pages = 0;
  // Rounds up: 250 people at 100 a page give (250 + 99) / 100 = 3 pages, and nobody gives 0. The
  // page number is echoed even when it lies past the last page.
  if (total > 0) pages = paging ? (static_cast<std::uint64_t>(total) + size - 1) / size : 1;
  return "{\"ok\":true,\"total\":" + std::to_string(total) + ",\"page\":" + std::to_string(page) +
         ",\"pages\":" + std::to_string(pages) + ",\"users\":[" + rows + "]}";
}

Result<std::string> handle_users_selection(core::Db& db, const PeopleListFilter& filter) {
  TRY(fill_people_list_sync(db, filter.access == "unsynced", std::nullopt));
  auto stmt = TRY(db.prepare("SELECT u.user_no" + std::string(kFrom) + " ORDER BY u.user_no"));
  TRY(bind_filter(stmt, filter));
  std::string list;
  std::int64_t total = 0;
  while (TRY(stmt.step())) {
    if (total++) list += ',';
    list += std::to_string(stmt.int64(0));
  }
  return "{\"ok\":true,\"total\":" + std::to_string(total) + ",\"user_nos\":[" + list + "]}";
}

}  // namespace vorn::people
