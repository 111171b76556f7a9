// The frozen rows of closed months (ClosedMonthRows of person_day.h), read without loading a snapshot whole.
//
// A snapshot laid out as write_period_snapshot lays it out (period_close.h: the members before daily_rows, then
// ,"daily_rows":[ row , row … ]} with no blanks between the rows) is read in parts once: the digest is computed on
// the way, the text before the rows is parsed as the object it opens, and each row, found by its brackets outside
// strings, is parsed alone, as the whole text parsed at once would parse it. Where each row of the day board's
// engine lies is noted by person and date. Anything else (blanks between rows, a text not read that way, rows
// nested deeper than a whole parse allows) is read whole and parsed whole, as every snapshot was before, so that
// every stored text is judged exactly as then: the same rows, the same reader's text when it does not parse, the
// same refusal when its digest does not match.
//
// The places are kept per file for the process (core/kept_per_file.h) by close id and digest, dropped when a row
// of attendance_period_closes changes or the file changes as a whole (a restore, a clear-all, another process's
// commit), and built once for concurrent readers. A row read at its place is trusted only when the place still
// holds: for kept places, no change was told between their reading and the opening of the value read at them; for
// any, the stored text has the same length and the bytes there are a row of the same person and date. Otherwise
// the owner reads the month again, whole.
#include <algorithm>
#include <limits>
#include <map>
#include <mutex>
#include <span>
#include <tuple>
#include <vector>

#include "attendance/day_row.h"
#include "attendance/period_close.h"
#include "attendance/person_day.h"
#include "attendance/record_reader.h"
#include "core/json_reader.h"
#include "core/json_writer.h"
#include "core/kept_per_file.h"
#include "core/sha256.h"

namespace vorn::attendance {

namespace {

using nlohmann::json;

constexpr std::string_view kRowsMarker = ",\"daily_rows\":[";
constexpr std::size_t kPartBytes = std::size_t{1} << 20;
// The text before the rows holds the rules and shifts: far less than this.
constexpr std::size_t kMostHeadBytes = std::size_t{16} << 20;
// A row inside the whole text sits two levels down: parse_json's limit of 128 levels less a margin.
constexpr int kMostRowDepth = 120;

struct KeptCloses;

}  // namespace

struct ClosedMonthRows::Snapshot {
  enum class State { verified, no_rows, unreadable, mismatch };
  State state = State::no_rows;
  std::string error;  // the reader's text of an unreadable snapshot

  // Read in parts: each row's place in the stored text, by (person id, date id) and, for equal keys, in the rows'
  // order, so that the first match is the first row.
  struct Place {
    std::int64_t person_id;
    std::uint32_t date;  // index into dates
    std::uint32_t length;
    std::uint64_t offset;
  };
  std::vector<std::string> dates;
  std::map<std::string, std::uint32_t, std::less<>> date_ids;
  std::vector<Place> places;
  std::uint64_t size = 0;  // the stored text's bytes
  bool in_parts = false;
  // Kept for the process: the file's kept state and its change count when the text was read.
  std::shared_ptr<KeptCloses> kept;
  std::uint64_t generation = 0;

  // Read whole: the tree and (person id, date) to the first matching row of daily_rows.
  core::JsonValue tree;
  std::map<std::pair<std::int64_t, std::string>, const core::JsonValue*> rows;
};

namespace {

using Snapshot = ClosedMonthRows::Snapshot;
using Key = std::pair<std::int64_t, std::string>;  // close id, digest

struct KeptCloses {
  std::mutex mutex;
  std::uint64_t generation = 0;  // changes told that bear on the closes
  struct Slot {
    std::mutex building;  // held while the snapshot is read, so that it is read once
    std::shared_ptr<const Snapshot> snapshot;
  };
  std::map<Key, std::shared_ptr<Slot>> slots;

  void told(const core::CommitChanges& changes) {
    bool bears = changes.everything;
    for (const core::TableChange& t : changes.tables) bears = bears || t.table == "attendance_period_closes";
    if (!bears) return;
    std::lock_guard lock(mutex);
    ++generation;
    slots.clear();
  }
  std::uint64_t now() {
    std::lock_guard lock(mutex);
    return generation;
  }
};

core::KeptPerFile<KeptCloses>& kept_files() {
  static auto* files = new core::KeptPerFile<KeptCloses>;
  return *files;
}

std::optional<std::int64_t> integral_number(const core::JsonValue& v) {
  if (v.kind != core::JsonKind::number) return std::nullopt;
  if (auto n = v.as_int64()) return n;
  // A number written with a fraction or exponent still names the person when its value is whole.
  char* end = nullptr;
  const double d = std::strtod(v.text.c_str(), &end);
  if (end == v.text.c_str() || d != static_cast<double>(static_cast<std::int64_t>(d))) return std::nullopt;
  return static_cast<std::int64_t>(d);
}

// The (person id, date) a daily row is found by; none for a row that is not the engine's.
std::optional<std::pair<std::int64_t, std::string_view>> row_key(const core::JsonValue& row) {
  const core::JsonValue* engine = row.find("engine");
  const core::JsonValue* person = row.find("person_id");
  const core::JsonValue* date = row.find("date");
  if (!engine || !engine->is_string() || engine->text != kDayRowEngine || !person || !date || !date->is_string())
    return std::nullopt;
  const auto id = integral_number(*person);
  if (!id) return std::nullopt;
  return std::pair<std::int64_t, std::string_view>{*id, date->text};
}

// The whole text read and parsed at once.
Result<std::shared_ptr<Snapshot>> read_whole(core::Db& db, std::int64_t close_id, const std::string& digest) {
  auto snap = std::make_shared<Snapshot>();
  const std::string text =
      TRY(db.query_text("SELECT snapshot_json FROM attendance_period_closes WHERE id=?1", close_id)).value_or("");
  auto parsed = core::parse_json(text);
  if (!parsed) {
    snap->state = Snapshot::State::unreadable;
    snap->error = reader::with_position(parsed.error().detail, parsed.error().pos);
    return snap;
  }
  // A damaged close is refused whether or not daily_rows survived: showing live values for it would hide that
  // the stored month no longer is what was closed.
  if (snapshot_digest(text) != digest) {
    snap->state = Snapshot::State::mismatch;
    return snap;
  }
  const core::JsonValue* rows = parsed->find("daily_rows");
  if (!rows || !rows->is_array()) return snap;
  snap->tree = std::move(*parsed);
  rows = snap->tree.find("daily_rows");
  snap->state = Snapshot::State::verified;
  for (const core::JsonValue& row : rows->items) {
    const auto key = row_key(row);
    if (key) snap->rows.emplace(std::pair{key->first, std::string(key->second)}, &row);
  }
  return snap;
}

// The scan of a stored text in parts, in order; refused (false) as soon as the text is not laid out as the
// writer lays it out.
class RowScan {
 public:
  explicit RowScan(Snapshot& snap) : snap_(snap) {}

  bool feed(std::string_view bytes, std::uint64_t at) {
    if (phase_ == Phase::head) {
      const std::size_t from = head_.size() >= kRowsMarker.size() ? head_.size() - kRowsMarker.size() + 1 : 0;
      head_.append(bytes);
      const std::size_t marker = head_.find(kRowsMarker, from);
      if (marker == std::string::npos) return head_.size() <= kMostHeadBytes;
      // Parsed as the object it opens, the text before the marker must be that object's members: then the marker
      // is the top-level member daily_rows, given once.
      std::string members = head_.substr(0, marker);
      members += '}';
      const auto parsed = core::parse_json(members);
      if (!parsed || !parsed->is_object() || parsed->find("daily_rows")) return false;
      const std::size_t rows_from = marker + kRowsMarker.size();
      const std::string rest = head_.substr(rows_from);
      head_.clear();
      head_.shrink_to_fit();
      phase_ = Phase::first;
      return scan(rest, rows_from);
    }
    return scan(bytes, at);
  }

  // Whether the text ended where the writer's text ends.
  bool finished() const { return phase_ == Phase::end; }

 private:
  enum class Phase { head, first, next, after, row, tail, end };

  bool scan(std::string_view bytes, std::uint64_t at) {
    std::size_t i = 0;
    while (i < bytes.size()) {
      if (phase_ == Phase::row) {
        const std::size_t from = i;
        bool ended = false;
        for (; i < bytes.size(); ++i) {
          const char c = bytes[i];
          if (in_string_) {
            if (escaped_) escaped_ = false;
            else if (c == '\\') escaped_ = true;
            else if (c == '"') in_string_ = false;
            continue;
          }
          if (c == '"') {
            in_string_ = true;
          } else if (c == '{' || c == '[') {
            if (++depth_ > kMostRowDepth) return false;
          } else if (c == '}' || c == ']') {
            if (--depth_ == 0) {
              ++i;
              ended = true;
              break;
            }
          }
        }
        row_.append(bytes.substr(from, i - from));
        if (ended && !take_row()) return false;
        continue;
      }
      const char c = bytes[i];
      switch (phase_) {
        case Phase::first:
        case Phase::next:
          if (c == '{') {
            phase_ = Phase::row;
            row_at_ = at + i;
            depth_ = 0;
            in_string_ = escaped_ = false;
            row_.clear();
            continue;  // the brace is read as the row's first byte
          }
          if (c == ']' && phase_ == Phase::first) phase_ = Phase::tail;
          else return false;
          break;
        case Phase::after:
          if (c == ',') phase_ = Phase::next;
          else if (c == ']') phase_ = Phase::tail;
          else return false;
          break;
        case Phase::tail:
          if (c != '}') return false;
          phase_ = Phase::end;
          break;
        default:
          return false;  // anything after the end
      }
      ++i;
    }
    return true;
  }

  bool take_row() {
    phase_ = Phase::after;
    const auto parsed = core::parse_json(row_);
    if (!parsed || row_.size() > std::numeric_limits<std::uint32_t>::max()) return false;
    if (const auto key = row_key(*parsed)) {
      auto date = snap_.date_ids.find(key->second);
      if (date == snap_.date_ids.end()) {
        date = snap_.date_ids.emplace(std::string(key->second), static_cast<std::uint32_t>(snap_.dates.size())).first;
        snap_.dates.emplace_back(key->second);
      }
      snap_.places.push_back({key->first, date->second, static_cast<std::uint32_t>(row_.size()), row_at_});
    }
    row_.clear();
    return true;
  }

  Snapshot& snap_;
  Phase phase_ = Phase::head;
  std::string head_;
  std::string row_;
  std::uint64_t row_at_ = 0;
  int depth_ = 0;
  bool in_string_ = false, escaped_ = false;
};

bool place_before(const Snapshot::Place& a, const Snapshot::Place& b) {
  return std::tie(a.person_id, a.date) < std::tie(b.person_id, b.date);
}

// The text read in parts; none when it must be read whole. The value it was read from is left open in `read` for
// the rows to be read from the very text verified.
Result<std::shared_ptr<Snapshot>> read_in_parts(core::Db& db, std::int64_t close_id, const std::string& digest,
                                                std::optional<core::BlobReader>& read) {
  auto value = core::BlobReader::open(db, "attendance_period_closes", "snapshot_json", close_id);
  if (!value) return std::shared_ptr<Snapshot>();
  auto snap = std::make_shared<Snapshot>();
  snap->in_parts = true;
  snap->size = value->size();
  RowScan scan(*snap);
  core::Sha256Stream hash;
  std::string part(std::min(snap->size, std::uint64_t{kPartBytes}), '\0');
  for (std::uint64_t at = 0; at < snap->size; at += part.size()) {
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(part.size(), snap->size - at));
    if (!value->read(static_cast<std::size_t>(at), std::span(part.data(), n))) return std::shared_ptr<Snapshot>();
    const std::string_view bytes(part.data(), n);
    hash.update(bytes);
    if (!scan.feed(bytes, at)) return std::shared_ptr<Snapshot>();
  }
  if (!scan.finished()) return std::shared_ptr<Snapshot>();
  if (hash.hex() != digest) {
    snap->state = Snapshot::State::mismatch;
    snap->places = {};
    snap->dates = {};
    snap->date_ids = {};
    return snap;
  }
  snap->state = Snapshot::State::verified;
  std::stable_sort(snap->places.begin(), snap->places.end(), place_before);
  snap->places.shrink_to_fit();
  read.emplace(std::move(*value));
  return snap;
}

Result<std::shared_ptr<Snapshot>> read_snapshot(core::Db& db, std::int64_t close_id, const std::string& digest,
                                                std::optional<core::BlobReader>& read) {
  auto snap = TRY(read_in_parts(db, close_id, digest, read));
  if (snap) return snap;
  return read_whole(db, close_id, digest);
}

// The snapshot through the file's kept places: read once by whoever asks first, the others waiting for it.
Result<std::shared_ptr<const Snapshot>> kept_snapshot(core::Db& db, const std::shared_ptr<KeptCloses>& kept,
                                                      const Key& key, std::optional<core::BlobReader>& read) {
  std::shared_ptr<KeptCloses::Slot> slot;
  {
    std::lock_guard lock(kept->mutex);
    auto& found = kept->slots[key];
    if (!found) found = std::make_shared<KeptCloses::Slot>();
    slot = found;
  }
  std::lock_guard building(slot->building);
  if (slot->snapshot) return slot->snapshot;
  const std::uint64_t generation = kept->now();
  auto snap = TRY(read_snapshot(db, key.first, key.second, read));
  // A text read whole stays with its owner: the process never holds a whole month's tree.
  if (!snap->in_parts && snap->state == Snapshot::State::verified) return std::shared_ptr<const Snapshot>(snap);
  snap->kept = kept;
  snap->generation = generation;
  std::lock_guard lock(kept->mutex);
  const auto at = kept->slots.find(key);
  if (kept->generation == generation && at != kept->slots.end() && at->second == slot) slot->snapshot = snap;
  return std::shared_ptr<const Snapshot>(snap);
}

// The stored row at the place, parsed alone; none when the stored text is no longer the one the places were read
// from.
Result<std::optional<core::JsonValue>> row_at(const core::BlobReader& value, const Snapshot& snap,
                                              const Snapshot::Place& place, std::string_view date) {
  if (value.size() != snap.size) return std::optional<core::JsonValue>();
  std::string text(place.length, '\0');
  if (!value.read(static_cast<std::size_t>(place.offset), std::span(text.data(), text.size())))
    return std::optional<core::JsonValue>();
  auto parsed = core::parse_json(text);
  if (!parsed) return std::optional<core::JsonValue>();
  const auto key = row_key(*parsed);
  if (!key || key->first != place.person_id || key->second != date) return std::optional<core::JsonValue>();
  return std::optional<core::JsonValue>(std::move(*parsed));
}

}  // namespace

struct ClosedMonthRows::State {
  std::mutex mutex;
  bool looked = false;  // whether the file's kept places were looked for
  std::shared_ptr<KeptCloses> kept;
  // By (close id, digest): a close row's text never changes, so an entry never goes stale.
  std::map<Key, std::shared_ptr<const Snapshot>> snapshots;
  // Each month's valid close (id, version, digest), read once per owner.
  std::map<std::string, std::optional<std::tuple<std::int64_t, std::int64_t, std::string>>, std::less<>> closes;
  // Set once a place no longer held: from then on this owner reads its snapshots whole, each once.
  bool whole = false;
  // The stored texts read at their places, open on each connection (by close id) until done_with or the end of
  // the owner: a value reopened for every row would walk its chain of pages from the start each time, while an
  // open one remembers the pages it went through. Each is used only by the thread that owns its connection, and
  // it reads the file as it was when opened.
  std::map<std::pair<sqlite3*, std::int64_t>, core::BlobReader> readers;

  void drop_readers(sqlite3* db) {
    std::erase_if(readers, [&](const auto& r) { return r.first.first == db; });
  }
};

ClosedMonthRows::ClosedMonthRows() : state_(std::make_unique<State>()) {}
ClosedMonthRows::~ClosedMonthRows() = default;

void ClosedMonthRows::done_with(core::Db& db) {
  std::lock_guard lock(state_->mutex);
  state_->drop_readers(db.raw());
}

Result<void> keep_closed_month_rows(const std::string& file) { return kept_files().keep(file); }

void keep_closed_month_rows_of_every_file() { kept_files().keep_every_file(); }

Result<std::optional<json>> ClosedMonthRows::frozen_row(core::Db& db, std::string_view date, std::int64_t person_id) {
  const std::string_view month = date.substr(0, 7);
  for (;;) {
    std::shared_ptr<const Snapshot> found;
    std::int64_t close_id = 0, version = 0;
    {
      State& s = *state_;
      std::lock_guard lock(s.mutex);
      if (!s.looked) {
        s.kept = kept_files().open(db);
        s.looked = true;
      }
      auto close = s.closes.find(month);
      if (close == s.closes.end()) {
        auto stmt = TRY(db.prepare(
            "SELECT id,version,snapshot_sha256 FROM attendance_period_closes WHERE month=?1 AND status='closed' "
            "ORDER BY version DESC LIMIT 1"));
        TRY(stmt.bind(1, month));
        std::optional<std::tuple<std::int64_t, std::int64_t, std::string>> read;
        if (TRY(stmt.step())) read.emplace(stmt.int64(0), stmt.int64(1), stmt.text(2));
        close = s.closes.emplace(std::string(month), std::move(read)).first;
      }
      if (!close->second) return std::optional<json>();
      const auto& [id, v, digest] = *close->second;
      close_id = id;
      version = v;
      Key key{id, digest};
      auto at = s.snapshots.find(key);
      if (at == s.snapshots.end()) {
        std::shared_ptr<const Snapshot> snap;
        std::optional<core::BlobReader> read;
        if (s.whole) snap = TRY(read_whole(db, id, digest));
        else if (s.kept) snap = TRY(kept_snapshot(db, s.kept, key, read));
        else snap = TRY(read_snapshot(db, id, digest, read));
        if (read) s.readers.try_emplace(std::pair<sqlite3*, std::int64_t>{db.raw(), id}, std::move(*read));
        at = s.snapshots.emplace(std::move(key), std::move(snap)).first;
      }
      found = at->second;
    }
    const Snapshot& snap = *found;
    switch (snap.state) {
      case Snapshot::State::unreadable: return fail(snap.error);
      case Snapshot::State::mismatch: return fail(std::string(kSnapshotIntegrityText));
      case Snapshot::State::no_rows: return std::optional<json>();
      case Snapshot::State::verified: break;
    }
    json out;
    if (snap.in_parts) {
      const auto date_id = snap.date_ids.find(date);
      if (date_id == snap.date_ids.end()) return std::optional<json>();
      const Snapshot::Place probe{person_id, date_id->second, 0, 0};
      const auto place = std::lower_bound(snap.places.begin(), snap.places.end(), probe, place_before);
      if (place == snap.places.end() || place->person_id != person_id || place->date != date_id->second)
        return std::optional<json>();
      State& s = *state_;
      const core::BlobReader* reader = nullptr;
      {
        std::lock_guard lock(s.mutex);
        const std::pair<sqlite3*, std::int64_t> key{db.raw(), close_id};
        auto open = s.readers.find(key);
        if (open == s.readers.end()) {
          auto opened = core::BlobReader::open(db, "attendance_period_closes", "snapshot_json", close_id);
          // Opened after the places were read with no change told in between, it reads the text they were read
          // from, whatever changes later.
          if (opened && (!snap.kept || snap.kept->now() == snap.generation))
            open = s.readers.emplace(key, std::move(*opened)).first;
        }
        if (open != s.readers.end()) reader = &open->second;
      }
      const auto row = reader ? TRY(row_at(*reader, snap, *place, date)) : std::optional<core::JsonValue>();
      if (!row) {
        // The stored text changed since its places were read: the month is read again, whole.
        std::lock_guard lock(s.mutex);
        s.whole = true;
        s.snapshots.clear();
        s.closes.clear();
        s.drop_readers(db.raw());
        continue;
      }
      out = json::parse(core::json_compact(*row), nullptr, false);
    } else {
      const auto row = snap.rows.find(std::pair{person_id, std::string(date)});
      if (row == snap.rows.end()) return std::optional<json>();
      out = json::parse(core::json_compact(*row->second), nullptr, false);
    }
    if (!out.is_object()) return std::optional<json>();
    out["frozen"] = true;
    out["close_version"] = version;
    return std::optional<json>(std::move(out));
  }
}

}  // namespace vorn::attendance
