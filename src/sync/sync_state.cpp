#include "sync/sync_state.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <unordered_set>

#include "access/retired_zones.h"
#include "controller/address.h"
#include "controller/device_addresses.h"
#include "core/json_text.h"
#include "core/kept_per_file.h"

namespace vorn::sync {

namespace {

// The newest attempt of everyone at every controller in use, kept flat: one slot per (person, controller).
struct AttemptTable {
  struct Slot {
    bool present = false;
    LatestAttempt attempt;
  };
  std::size_t width = 0;                               // controllers
  std::unordered_map<std::uint32_t, std::size_t> row;  // user_no -> first slot
  std::vector<Slot> slots;

  const LatestAttempt* find(std::uint32_t user_no, std::size_t device) const {
    auto it = row.find(user_no);
    if (it == row.end() || !slots[it->second + device].present) return nullptr;
    return &slots[it->second + device].attempt;
  }
};

std::string json_list(std::span<const std::uint32_t> user_nos) {
  std::string list = "[";
  for (std::uint32_t n : user_nos) {
    if (list.size() > 1) list += ',';
    list += std::to_string(n);
  }
  return list + "]";
}

// Reads the attempts in id order, so that the later row of a (person, controller) replaces the earlier one;
// attempts of retired identities and of controllers not in use are passed over. With positions given, only
// theirs are read.
Result<AttemptTable> read_latest_attempts(core::Db& db, const std::vector<std::string>& keys,
                                          std::optional<std::span<const std::uint32_t>> only) {
  std::unordered_map<std::string_view, std::size_t> index;
  for (std::size_t i = 0; i < keys.size(); ++i) index.emplace(keys[i], i);
  AttemptTable table;
  table.width = keys.size();
  // The active identities first (person id -> its slots), so the scan of the attempts looks nothing up in SQL.
  std::unordered_map<std::int64_t, std::size_t> slots_of;
  {
    std::string sql = "SELECT id,user_no FROM person_identity WHERE retired_at IS NULL";
    if (only) sql += " AND user_no IN (SELECT value FROM json_each(?1))";
    auto stmt = TRY(db.prepare(sql));
    if (only) TRY(stmt.bind(1, json_list(*only)));
    std::vector<std::pair<std::int64_t, std::uint32_t>> identities;
    while (TRY(stmt.step())) identities.emplace_back(stmt.int64(0), static_cast<std::uint32_t>(stmt.int64(1)));
    table.slots.resize(identities.size() * table.width);
    table.row.reserve(identities.size());
    slots_of.reserve(identities.size());
    for (std::size_t i = 0; i < identities.size(); ++i) {
      table.row.emplace(identities[i].second, i * table.width);
      slots_of.emplace(identities[i].first, i * table.width);
    }
  }
  std::string sql = "SELECT person_id,device_key,state='verified',fingerprint FROM device_upload_attempts";
  if (only) {
    sql += " WHERE person_id IN (SELECT id FROM person_identity WHERE retired_at IS NULL AND user_no IN "
           "(SELECT value FROM json_each(?1)))";
  }
  sql += " ORDER BY id";
  auto stmt = TRY(db.prepare(sql));
  if (only) TRY(stmt.bind(1, json_list(*only)));
  while (TRY(stmt.step())) {
    auto person = slots_of.find(stmt.int64(0));
    if (person == slots_of.end()) continue;
    auto device = index.find(std::string_view(reinterpret_cast<const char*>(sqlite3_column_text(stmt.raw(), 1)),
                                              static_cast<std::size_t>(sqlite3_column_bytes(stmt.raw(), 1))));
    if (device == index.end()) continue;
    AttemptTable::Slot& slot = table.slots[person->second + device->second];
    slot.present = true;
    slot.attempt.verified = stmt.int64(2) != 0;
    slot.attempt.fingerprint = stmt.opt_text(3);
  }
  return table;
}

// The rows of the positions over the controllers; every_person reads the evidence of everyone (the positions are
// then every person) instead of the positions' own.
Result<std::vector<PersonSyncRow>> sync_rows(core::Db& db, const std::vector<controller::DeviceAddressNode>& controllers,
                                             std::span<const std::uint32_t> user_nos, bool every_person) {
  std::vector<PersonSyncRow> rows;
  rows.reserve(user_nos.size());
  if (controllers.empty()) {
    for (std::uint32_t n : user_nos) rows.push_back({n, {}, std::nullopt});
    return rows;
  }
  std::vector<std::string> keys;
  for (const controller::DeviceAddressNode& c : controllers) keys.push_back(controller::format_device_key(c.address, c.node));
  const AttemptTable attempts =
      TRY(read_latest_attempts(db, keys, every_person ? std::nullopt : std::optional(user_nos)));
  // One read transaction for every plan of the call (unless the caller holds one): each plan still comes from
  // one consistent read, as load_person_apply_plan gives it, without a transaction of its own per person.
  std::optional<core::Transaction> read;
  if (!db.in_transaction()) read.emplace(TRY(core::Transaction::begin(db, core::Transaction::Kind::deferred)));
  sync::ControllerFacts facts;
  // Every person of the site: their own rows are read once for the whole list, not once per person. Should the
  // preload fail, each plan reads its rows itself (and meets the error there).
  if (every_person) (void)sync::preload_people(db, facts);
  for (std::uint32_t user_no : user_nos) {
    PersonSyncRow row{user_no, {}, std::nullopt};
    auto plan = sync::build_ctrl_user(db, controllers, user_no, &facts, sync::PreviewToken::skip);
    if (!plan) {
      row.plan_error = plan.error().message;
    } else {
      row.entries.reserve(plan->entries.size());
      for (std::size_t i = 0; i < plan->entries.size(); ++i) {
        const sync::PlanEntry& entry = plan->entries[i];
        row.entries.push_back({keys[i], device_sync_status(attempts.find(user_no, i), *plan, entry), entry.allowed});
      }
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

}  // namespace

std::string_view sync_status_text(DeviceSyncStatus status) {
  switch (status) {
    case DeviceSyncStatus::synced: return "synced";
    case DeviceSyncStatus::pending: return "pending";
    case DeviceSyncStatus::failed: return "failed";
  }
  return "";
}

DeviceSyncStatus device_sync_status(const LatestAttempt* latest, const sync::PersonApplyPlan& plan,
                                    const sync::PlanEntry& entry) {
  if (!latest) return entry.ctrl.access_mode != 0 || entry.allowed ? DeviceSyncStatus::pending : DeviceSyncStatus::synced;
  if (!latest->verified) return DeviceSyncStatus::failed;
  if (!latest->fingerprint) return DeviceSyncStatus::pending;
  return *latest->fingerprint == sync::compute_apply_fingerprint(plan, entry) ? DeviceSyncStatus::synced
                                                                               : DeviceSyncStatus::pending;
}

Result<std::vector<std::pair<std::string, DeviceSyncStatus>>> person_device_upload_states(
    core::Db& db, const sync::PersonApplyPlan& plan) {
  std::unordered_map<std::string, LatestAttempt> latest;
  auto stmt = TRY(db.prepare(
      "SELECT a.device_key,a.state='verified',a.fingerprint FROM device_upload_attempts a "
      "JOIN person_identity p ON p.id=a.person_id AND p.retired_at IS NULL WHERE p.user_no=?1 AND a.user_no=?1 "
      "ORDER BY a.id"));
  TRY(stmt.bind(1, plan.user_no));
  while (TRY(stmt.step())) latest[stmt.text(0)] = LatestAttempt{stmt.int64(1) != 0, stmt.opt_text(2)};
  std::vector<std::pair<std::string, DeviceSyncStatus>> out;
  for (const sync::PlanEntry& entry : plan.entries) {
    std::string key = sync::entry_device_key(entry);
    auto it = latest.find(key);
    out.emplace_back(std::move(key), device_sync_status(it == latest.end() ? nullptr : &it->second, plan, entry));
  }
  return out;
}

Result<std::vector<PersonSyncRow>> people_sync_rows(core::Db& db, std::span<const std::uint32_t> user_nos) {
  if (user_nos.empty()) return std::vector<PersonSyncRow>{};
  return sync_rows(db, TRY(controller::list_device_addresses(db)), user_nos, false);
}

namespace {

// Tables no plan and no upload evidence is read from (plan.cpp, the controllers' list, the lift cars, the person
// identities and this file's reads): what the controllers' monitor and the collection write every few seconds,
// and the counters of their inserts. A change of any other table drops everyone's kept rows.
bool read_by_no_row(std::string_view table) {
  static const std::unordered_set<std::string_view> tables = {
      // the controllers' monitor
      "device_probe_health", "device_clock", "device_poll_stats", "event_transport_health", "event_transport_detail",
      "device_link_log",
      // the collection
      "event_receipts", "queue_sessions", "queue_advances", "queue_holds", "event_collection_notices",
      "access_events", "event_punch_links", "punches",
      // AUTOINCREMENT's counters (a table that feeds the rows is told beside it)
      "sqlite_sequence"};
  return tables.contains(table);
}

// Everyone's rows as the file holds them, kept between requests until a change that may bear on them.
struct KeptEveryone {
  std::mutex mutex;
  std::uint64_t generation = 0;  // changes that bear on the rows
  EveryonesSyncRows rows;

  void told(const core::CommitChanges& changes) {
    if (!changes.everything &&
        std::ranges::all_of(changes.tables, [](const core::TableChange& t) { return read_by_no_row(t.table); }))
      return;
    std::lock_guard lock(mutex);
    ++generation;
    rows.reset();
  }
};

core::KeptPerFile<KeptEveryone>& kept_files() {
  static auto* files = new core::KeptPerFile<KeptEveryone>;
  return *files;
}

// The rows kept for the live SyncRowsReuse of this thread, with the state of the file they were read in.
struct KeptRows {
  core::Db* db = nullptr;
  bool across_requests = true;  // whether the file's kept rows may be used meanwhile
  std::optional<std::pair<std::int64_t, std::int64_t>> read_at;  // (data version, this connection's changes)
  EveryonesSyncRows rows;
};
thread_local KeptRows* kept_rows = nullptr;

// What tells that the file changed as this connection sees it: SQLite's data version moves with every commit of
// another connection, the count of changed rows with every change of this one.
Result<std::pair<std::int64_t, std::int64_t>> file_state(core::Db& db) {
  const auto version = TRY(db.query_int("PRAGMA data_version"));
  return std::pair<std::int64_t, std::int64_t>(version.value_or(0), sqlite3_total_changes64(db.raw()));
}

Result<EveryonesSyncRows> read_everyone(core::Db& db) {
  std::vector<std::uint32_t> user_nos;
  auto stmt = TRY(db.prepare("SELECT user_no FROM users ORDER BY user_no"));
  while (TRY(stmt.step())) user_nos.push_back(static_cast<std::uint32_t>(stmt.int64(0)));
  if (user_nos.empty()) return std::make_shared<const std::vector<PersonSyncRow>>();
  return std::make_shared<const std::vector<PersonSyncRow>>(
      TRY(sync_rows(db, TRY(controller::list_device_addresses(db)), user_nos, true)));
}

// Everyone's rows from what the file keeps, or read and kept unless a change that bears on them was told
// meanwhile (the watch tells a commit before it is visible and again after, so a read that may have seen one
// always meets a moved count).
Result<EveryonesSyncRows> kept_or_read(core::Db& db, KeptEveryone& kept) {
  std::uint64_t generation = 0;
  {
    std::lock_guard lock(kept.mutex);
    if (kept.rows) return kept.rows;
    generation = kept.generation;
  }
  EveryonesSyncRows fresh = TRY(read_everyone(db));
  std::lock_guard lock(kept.mutex);
  if (kept.generation == generation) kept.rows = fresh;
  return fresh;
}

}  // namespace

Result<void> keep_people_sync_rows(const std::string& file) { return kept_files().keep(file); }

void keep_people_sync_rows_of_every_file() { kept_files().keep_every_file(); }

bool people_sync_rows_kept(std::string_view file) {
  auto kept = kept_files().find(file);
  if (!kept) return false;
  std::lock_guard lock(kept->mutex);
  return kept->rows != nullptr;
}

SyncRowsReuse::SyncRowsReuse(core::Db& db, bool across_requests) {
  if (kept_rows) return;
  kept_rows = new KeptRows{&db, across_requests, std::nullopt, {}};
  owner_ = true;
}

SyncRowsReuse::~SyncRowsReuse() {
  if (!owner_) return;
  delete kept_rows;
  kept_rows = nullptr;
}

Result<EveryonesSyncRows> list_people_sync_rows(core::Db& db) {
  // What the file keeps serves only a connection that reads what the file holds: one inside a transaction of its
  // own may see changes nobody else can yet, or never will.
  if (!kept_rows || kept_rows->across_requests) {
    if (auto kept = kept_files().open(db)) return kept_or_read(db, *kept);
  }
  if (!kept_rows || kept_rows->db != &db) return read_everyone(db);
  const auto before = TRY(file_state(db));
  if (kept_rows->read_at == before) return kept_rows->rows;
  EveryonesSyncRows rows = TRY(read_everyone(db));
  // Kept only when nothing changed while reading, so the rows are those of one state of the file; and not when
  // read inside a write transaction of this connection, whose changes a rollback takes back without moving
  // either count.
  if (TRY(file_state(db)) == before && sqlite3_txn_state(db.raw(), "main") != SQLITE_TXN_WRITE) {
    kept_rows->read_at = before;
    kept_rows->rows = rows;
  } else {
    kept_rows->read_at.reset();
  }
  return rows;
}

std::uint8_t sync_state_number(DeviceSyncStatus status) {
  switch (status) {
    case DeviceSyncStatus::synced: return 0;
    case DeviceSyncStatus::pending: return 1;
    case DeviceSyncStatus::failed: return 2;
  }
  return 0;
}

Result<std::vector<PersonDeviceStates>> list_people_device_states(core::Db& db) {
  const EveryonesSyncRows rows = TRY(list_people_sync_rows(db));
  std::vector<PersonDeviceStates> out;
  out.reserve(rows->size());
  for (const PersonSyncRow& row : *rows) {
    PersonDeviceStates person{row.user_no, {}};
    person.states.reserve(row.entries.size());
    for (const DeviceSyncEntry& e : row.entries)
      person.states.emplace_back(e.device_key, sync_state_number(e.status));
    out.push_back(std::move(person));
  }
  return out;
}

namespace {

// The name and employment state of every person, read once for a whole list, ascending by position.
struct PersonTexts {
  std::uint32_t user_no = 0;
  std::string name, employment;
};
class PeopleTexts {
 public:
  static Result<PeopleTexts> read(core::Db& db) {
    PeopleTexts out;
    auto stmt = TRY(db.prepare("SELECT user_no,name,employment_status FROM users ORDER BY user_no"));
    while (TRY(stmt.step()))
      out.texts_.push_back({static_cast<std::uint32_t>(stmt.int64(0)), stmt.text(1), stmt.text(2)});
    // A position outside 0..2^32-1 would leave the list out of order for find.
    if (!std::ranges::is_sorted(out.texts_, {}, &PersonTexts::user_no))
      std::ranges::stable_sort(out.texts_, {}, &PersonTexts::user_no);
    return out;
  }
  // The person's texts; none without a users row.
  const PersonTexts* find(std::uint32_t user_no) const {
    auto it = std::ranges::lower_bound(texts_, user_no, {}, &PersonTexts::user_no);
    return it != texts_.end() && it->user_no == user_no ? &*it : nullptr;
  }

 private:
  std::vector<PersonTexts> texts_;
};

// A person's state over its controllers: "unset" when the plan cannot be built, "failed" when one controller
// failed, "synced" when every one is, else "pending".
std::string_view person_state(const PersonSyncRow& row, std::size_t& synced) {
  synced = 0;
  bool any_failed = false;
  for (const DeviceSyncEntry& e : row.entries) {
    if (e.status == DeviceSyncStatus::synced) ++synced;
    any_failed = any_failed || e.status == DeviceSyncStatus::failed;
  }
  return row.plan_error ? "unset" : any_failed ? "failed" : synced == row.entries.size() ? "synced" : "pending";
}

}  // namespace

Result<std::string> people_sync_summary(core::Db& db) {
  const EveryonesSyncRows everyone = TRY(list_people_sync_rows(db));
  const std::vector<PersonSyncRow>& rows = *everyone;
  const PeopleTexts texts = TRY(PeopleTexts::read(db));
  struct Tally {
    std::string device;  // escaped
    std::uint64_t pending = 0, failed = 0;
  };
  std::vector<Tally> tallies;  // in the order the devices first occur
  std::unordered_map<std::string, std::size_t> tally_of;
  // Written straight into one text: at a large site the reply runs to megabytes.
  std::string out = "{\"ok\":true,\"people\":[";
  // Sized once from the rows (a row's members, and each entry as a target and an open item): growing a text
  // of megabytes step by step copies it over and over.
  std::size_t size = 64;
  for (const PersonSyncRow& row : rows) {
    size += 200 + (row.plan_error ? row.plan_error->size() : 0);
    for (const DeviceSyncEntry& e : row.entries) size += 2 * e.device_key.size() + 100;
  }
  out.reserve(size);
  bool first = true;
  for (const PersonSyncRow& row : rows) {
    std::size_t synced = 0;
    const std::string_view state = person_state(row, synced);
    const PersonTexts* text = texts.find(row.user_no);
    if (!first) out += ',';
    first = false;
    out += "{\"user_no\":";
    out += std::to_string(row.user_no);
    out += ",\"name\":\"";
    if (text) out += core::json_escape(text->name);
    out += "\",\"state\":\"";
    out += state;
    out += "\",\"employment_status\":\"";
    out += text ? std::string_view(text->employment) : std::string_view("active");
    out += "\",\"synced\":";
    out += std::to_string(synced);
    out += ",\"total\":";
    out += std::to_string(row.entries.size());
    out += ",\"targets\":[";
    std::vector<std::size_t> open;  // the tallies of the entries not synced, in entry order
    for (std::size_t i = 0; i < row.entries.size(); ++i) {
      const DeviceSyncEntry& e = row.entries[i];
      auto at = tally_of.find(e.device_key);
      if (at == tally_of.end()) {
        at = tally_of.emplace(e.device_key, tallies.size()).first;
        tallies.push_back({core::json_escape(e.device_key)});
      }
      Tally& tally = tallies[at->second];
      if (i > 0) out += ',';
      out += "{\"device\":\"";
      out += tally.device;
      out += "\",\"state\":\"";
      out += sync_status_text(e.status);
      out += e.allowed ? "\",\"allowed\":true}" : "\",\"allowed\":false}";
      if (e.status == DeviceSyncStatus::synced) continue;
      (e.status == DeviceSyncStatus::failed ? tally.failed : tally.pending) += 1;
      open.push_back(at->second);
    }
    out += "],\"open\":[";
    std::size_t n = 0;
    for (const DeviceSyncEntry& e : row.entries) {
      if (e.status == DeviceSyncStatus::synced) continue;
      if (n > 0) out += ',';
      out += "{\"device\":\"";
      out += tallies[open[n++]].device;
      out += "\",\"state\":\"";
      out += sync_status_text(e.status);
      out += "\"}";
    }
    out += "],\"reason\":\"";
    out += core::json_escape(row.plan_error.value_or(""));
    out += "\"}";
  }
  out += "],\"devices\":[";
  for (std::size_t i = 0; i < tallies.size(); ++i) {
    if (i > 0) out += ',';
    out += "{\"device\":\"";
    out += tallies[i].device;
    out += "\",\"pending\":";
    out += std::to_string(tallies[i].pending);
    out += ",\"failed\":";
    out += std::to_string(tallies[i].failed);
    out += '}';
  }
  out += "]}";
  return out;
}

Result<SyncBacklog> people_sync_backlog(core::Db& db) {
  const EveryonesSyncRows everyone = TRY(list_people_sync_rows(db));
  const std::vector<PersonSyncRow>& rows = *everyone;
  const PeopleTexts texts = TRY(PeopleTexts::read(db));
  SyncBacklog out;
  std::unordered_map<std::string_view, std::size_t> device_of;
  for (const PersonSyncRow& row : rows) {
    std::size_t synced = 0;
    const std::string_view state = person_state(row, synced);
    const PersonTexts* text = texts.find(row.user_no);
    const std::string employment = text ? text->employment : std::string("active");
    if (state == "unset") {
      out.unset.push_back({row.user_no, text ? text->name : std::string(), employment,
                           row.plan_error.value_or("")});
      continue;
    }
    if (state == "synced") continue;
    const bool departed = employment == "inactive";
    ++out.open;
    if (departed) ++out.departed;
    for (const DeviceSyncEntry& e : row.entries) {
      if (e.status == DeviceSyncStatus::synced) continue;
      auto [at, added] = device_of.emplace(e.device_key, out.devices.size());
      if (added) out.devices.push_back({e.device_key});
      SyncBacklog::Waiting& w = out.devices[at->second];
      ++w.people;
      if (departed) ++w.departed;
    }
  }
  return out;
}

Result<void> record_clear_readback(core::Db& db, std::string_view device_key, std::uint32_t user_no) {
  auto inserted = db.run(
      "INSERT INTO device_upload_attempts(device_key,user_no,person_id,preview_token,allowed,door_bits,state,"
      "operation,finished_at,fingerprint) SELECT ?1,?2,id,'clear',0,0,'verified','readback',datetime('now'),'clear' "
      "FROM person_identity WHERE user_no=?2 AND retired_at IS NULL",
      device_key, user_no);
  auto released = access::release_retired_zone_refs(db, user_no, device_key, 0, 0);
  if (!inserted) return std::unexpected(inserted.error());
  return released;
}

namespace {

Result<PeopleSyncStates> list_states(core::Db& db, std::optional<std::span<const std::uint32_t>> only) {
  // Who has a users row, and who has no access row, among the positions asked (or everyone).
  std::unordered_map<std::uint32_t, bool> no_access;
  std::vector<std::uint32_t> everyone;
  {
    std::string sql = "SELECT u.user_no,a.user_no IS NULL FROM users u LEFT JOIN user_access a ON a.user_no=u.user_no";
    if (only) sql += " WHERE u.user_no IN (SELECT value FROM json_each(?1))";
    sql += " ORDER BY u.user_no";
    auto stmt = TRY(db.prepare(sql));
    if (only) TRY(stmt.bind(1, json_list(*only)));
    while (TRY(stmt.step())) {
      const auto user_no = static_cast<std::uint32_t>(stmt.int64(0));
      no_access.emplace(user_no, stmt.int64(1) != 0);
      everyone.push_back(user_no);
    }
  }
  std::vector<std::uint32_t> asked;
  if (only) {
    for (std::uint32_t n : *only)
      if (no_access.contains(n)) asked.push_back(n);
  }
  PeopleSyncStates out;
  const std::vector<controller::DeviceAddressNode> controllers = TRY(controller::list_device_addresses(db));
  for (const controller::DeviceAddressNode& c : controllers) out.devices.push_back(controller::format_device_key(c.address, c.node));
  const std::span<const std::uint32_t> positions = only ? asked : everyone;
  if (positions.empty()) return out;
  const std::vector<PersonSyncRow> rows = TRY(sync_rows(db, controllers, positions, !only));
  for (const PersonSyncRow& row : rows) {
    PersonSyncState state{row.user_no, no_access.at(row.user_no), {}};
    for (const DeviceSyncEntry& e : row.entries) state.states.push_back(e.status);
    out.people.push_back(std::move(state));
  }
  return out;
}

}  // namespace

Result<PeopleSyncStates> people_device_sync_states(core::Db& db, std::span<const std::uint32_t> user_nos) {
  if (user_nos.empty()) return PeopleSyncStates{};
  return list_states(db, user_nos);
}

Result<PeopleSyncStates> list_user_numbers(core::Db& db) { return list_states(db, std::nullopt); }

}  // namespace vorn::sync
