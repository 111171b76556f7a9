/*
 * Works out, for the people asked for and each controller in use, whether an upload is done, due
 * or failed. Both entry points read people through kPersonSql and hand them to sync_states, which
 * fetches the targets, has latest_attempts reduce the attempts to one entry per person and target,
 * and combines that with the access mode. The index in the target list ties it together: device
 * keys and states follow the same order.
 */
#include "people/sync_states.h"

#include <unordered_map>

#include "controller/address.h"
#include "people/device_addresses.h"

namespace vorn::people {

namespace {
// The fields stand in the column order of kPersonSql. A person with no_access set has may_pass
// false, since a missing mode counts as 0.
struct PersonRow {
  std::uint32_t user_no;
  bool no_access;
  bool may_pass;
};

// The latest attempt of a person at one target controller.
enum class Latest : std::uint8_t { none, verified, verified_without_fingerprint, not_verified };

// The latest attempt of each active identity at each target, read in one pass in id order (the table has no
// index to group by, and a later row simply replaces an earlier one). With positions given, only theirs.
Result<std::unordered_map<std::uint32_t, std::vector<Latest>>> latest_attempts(
    core::Db& db, const std::vector<std::string>& targets, std::span<const std::uint32_t> only) {
  // The keys are views into targets, so that vector must stay alive and unchanged while the map is
  // used.
  std::unordered_map<std::string_view, std::size_t> target_index;
  for (std::size_t i = 0; i < targets.size(); ++i) target_index.emplace(targets[i], i);
  std::unordered_map<std::uint32_t, std::vector<Latest>> out;
  std::string sql =
      "SELECT p.user_no,a.device_key,a.state='verified',a.fingerprint IS NOT NULL FROM device_upload_attempts a "
      "JOIN person_identity p ON p.id=a.person_id AND p.retired_at IS NULL";
  std::string list;
  if (!only.empty()) {
    // Builds a JSON array such as [3,7], so one bound parameter carries any number of positions.
    for (std::uint32_t n : only) list += (list.empty() ? "[" : ",") + std::to_string(n);
    list += "]";
    sql += " WHERE p.user_no IN (SELECT value FROM json_each(?1))";
  }
  sql += " ORDER BY a.id";
  auto stmt = TRY(db.prepare(sql));
  if (!only.empty()) TRY(stmt.bind(1, list));
  while (TRY(stmt.step())) {
    // The view points into SQLite's own buffer, which the next step may overwrite; it serves this
    // lookup only and saves a string per row.
    auto at = target_index.find(std::string_view(reinterpret_cast<const char*>(sqlite3_column_text(stmt.raw(), 1)),
                                                 static_cast<std::size_t>(sqlite3_column_bytes(stmt.raw(), 1))));
    if (at == target_index.end()) continue;
    auto& row = out[static_cast<std::uint32_t>(stmt.int64(0))];
    // The row gets its full length at the first hit, because sync_states indexes it by target
    // without a check.
    if (row.empty()) row.assign(targets.size(), Latest::none);
    // With attempt 5 verified and attempt 9 not, 9 is read later and the entry ends as
    // not_verified.
    row[at->second] = stmt.int64(2) == 0   ? Latest::not_verified
                      : stmt.int64(3) != 0 ? Latest::verified
                                           : Latest::verified_without_fingerprint;
  }
  return out;
}

Result<PeopleSyncStates> sync_states(core::Db& db, const std::vector<PersonRow>& people,
                                                 std::span<const std::uint32_t> only) {
  std::vector<std::string> targets;
  std::vector<DeviceAddressNode> devices = TRY(list_device_addresses(db));
  for (const DeviceAddressNode& d : devices)
    targets.push_back(controller::format_device_key(d.address, d.node));
  auto attempts = TRY(latest_attempts(db, targets, only));
  PeopleSyncStates out;
  out.people.reserve(people.size());
  for (const PersonRow& person : people) {
    PersonSyncState state{person.user_no, person.no_access, {}};
    auto mine = attempts.find(person.user_no);
    state.states.reserve(targets.size());
    for (std::size_t i = 0; i < targets.size(); ++i) {
      const Latest latest = mine == attempts.end() ? Latest::none : mine->second[i];
      UploadState s = UploadState::synced;
      switch (latest) {
        case Latest::none: s = person.may_pass ? UploadState::pending : UploadState::synced; break;
        // The access mode plays no part here: a person with mode 0 whose latest attempt was not
        // verified still shows as failed.
        case Latest::not_verified: s = UploadState::failed; break;
        case Latest::verified_without_fingerprint: s = UploadState::pending; break;
        case Latest::verified: s = UploadState::synced; break;
      }
      state.states.push_back(s);
    }
    out.people.push_back(std::move(state));
  }
  // Moved only now, since the loop above still needs the length of targets.
  out.devices = std::move(targets);
  return out;
}

// The left join keeps people without a user_access row, whom the second column then marks.
constexpr const char* kPersonSql =
    "SELECT u.user_no,a.user_no IS NULL,COALESCE(a.mode,0)>0 FROM users u "
    "LEFT JOIN user_access a ON a.user_no=u.user_no";
}  // namespace

Result<PeopleSyncStates> people_device_sync_states(core::Db& db, std::span<const std::uint32_t> user_nos) {
  // An empty list must stop here, because sync_states and latest_attempts take an empty span to
  // mean everyone.
  if (user_nos.empty()) return PeopleSyncStates{};
  std::string list;
  for (std::uint32_t n : user_nos) list += (list.empty() ? "[" : ",") + std::to_string(n);
  list += "]";
  std::unordered_map<std::uint32_t, PersonRow> rows;
  {
    auto stmt =
        TRY(db.prepare(std::string(kPersonSql) + " WHERE u.user_no IN (SELECT value FROM json_each(?1))"));
    TRY(stmt.bind(1, list));
    while (TRY(stmt.step())) {
      auto user_no = static_cast<std::uint32_t>(stmt.int64(0));
      rows.emplace(user_no, PersonRow{user_no, stmt.int64(1) != 0, stmt.int64(2) != 0});
    }
  }
  // Back in the given order.
  std::vector<PersonRow> people;
  // For positions 7, 3, 9 with nobody at 9 this gives 7, 3. A position given twice appears twice.
  for (std::uint32_t user_no : user_nos)
    if (auto at = rows.find(user_no); at != rows.end()) people.push_back(at->second);
  if (people.empty()) return PeopleSyncStates{};
  std::vector<std::uint32_t> found;
  for (const PersonRow& p : people) found.push_back(p.user_no);
  return sync_states(db, people, found);
}

Result<PeopleSyncStates> list_user_numbers(core::Db& db) {
  std::vector<PersonRow> people;
  auto stmt = TRY(db.prepare(std::string(kPersonSql) + " ORDER BY u.user_no"));
  while (TRY(stmt.step()))
    people.push_back({static_cast<std::uint32_t>(stmt.int64(0)), stmt.int64(1) != 0, stmt.int64(2) != 0});
  // The empty span lifts the position filter, so the attempts of all active identities are read.
  return sync_states(db, people, {});
}

}  // namespace vorn::people
