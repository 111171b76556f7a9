#pragma once
// The time-zone editor's documents. A slot holds at most one period per weekday, so a rule with several periods
// on a day (a split shift, a lunch break) occupies a chain of linked slots. The editor edits such a rule as one
// Document, compiled into one Zone per slot of its chain. Documents are stored beside the slots
// (timezone_editors) with a signature over the slots they produced: a document counts only while that signature
// still matches, so a slot changed by another road (the single-slot save, a legacy import) drops it on the next
// load, and plain chains are read back into documents where they can be.
//
// Record texts that are hashed or stored (signatures, documents, slot lists, plans) are compact JSON with the
// members in the order of the records below, written by append_json_string; readers match members by name, skip
// unknown ones and refuse a known member given twice, at any depth.
#include <array>
#include <bitset>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "controller/zone.h"
#include "core/db.h"
#include "core/json_reader.h"

namespace vorn::access {

using controller::Zone;

// One span of an editor day. end is 0 to 1440 (start 0 and end 1440 is the whole day); next: the period runs
// past midnight and ends at minute end of the following day.
struct Period {
  std::uint16_t start = 0;
  std::uint16_t end = 0;
  bool next = false;
  bool operator==(const Period&) const = default;
};

struct Document {
  std::uint8_t root = 0;  // the chain's first slot: the document's identity
  std::string name;       // at most 40 characters; the first slot's name
  bool holiday_pass = false;
  std::uint8_t level = 0;  // 0 to 63
  std::uint8_t end = 0;    // the link of the chain's last slot: 0 none, 1-63 continue there, 64-127 end marker
  std::vector<std::vector<Period>> days;  // Sunday first; seven lists of at most 63 periods
  bool operator==(const Document&) const = default;
};

struct Editor {
  Document doc;
  std::vector<std::uint8_t> slots;  // the chain in chain order; slots[0] is doc.root
  std::string signature;            // editor_signature when the document was saved
  bool operator==(const Editor&) const = default;
};

// The editing workspace: zones in ascending idx and the editors. Also the content of a saved plan and the staged
// result of a .ZON import.
struct Snapshot {
  std::vector<Zone> zones;
  std::vector<Editor> editors;
  bool operator==(const Snapshot&) const = default;
};

// A person's zone references (user_access joined with users).
struct ZoneAssignment {
  std::uint32_t user_no = 0;
  std::string name;  // empty when the person has none
  std::uint8_t zone = 0;
  std::uint8_t zone2 = 0;
};

// ---- Slot sets and chains ----

// A number a slot may have, and where a link continues a chain: 1 to 63.
constexpr bool is_zone_number(int n) { return n >= 1 && n <= 63; }

// Where a slot set comes from, and so which values it may hold.
enum class ZoneSource {
  // The maker's slot file: names of at most 40 characters, minutes 0 to 1439.
  slot_file,
  // The slots as the database holds them, which the editor edits and the slot file is written from: besides,
  // whatever the single-slot save stores, a name of any length and the minute 1440.
  stored,
};

// One slot's own values: its name, a level of at most 63, a link below 128, and per day the minutes within the
// source's limit with the end not before the start; else "時段 N 的名稱、等級、連結或每日時間無效".
Result<void> check_zone_fields(const Zone& zone, ZoneSource source);
// Numbers unique and 1 to 63 and check_zone_fields of each; then every link chain. The first refusal text.
Result<void> validate_zones(const std::vector<Zone>& zones, ZoneSource source);
// The numbers visited from start following links until 0 or a number above 63; refuses a cycle
// ("時段 N 形成循環連結") or a link to a missing slot ("連結到不存在的時段 N").
Result<std::vector<std::uint8_t>> check_zone_link_chain(const std::vector<Zone>& zones, std::uint8_t start);
// The same path without refusals: it stops at 0, above 63, at a missing slot or at a number seen before.
std::vector<std::uint8_t> walk_zone_chain(const std::vector<Zone>& zones, std::uint8_t start);

// ---- Documents ----

// One Zone per slot number, in the given order, or the first refusal text (a bad name, a bad period, touching or
// overlapping intervals on one day, or a slot list whose length is not the most intervals on any day).
Result<std::vector<Zone>> compile_document(const Document& doc, const std::vector<std::uint8_t>& slots);
// Whether compile_document succeeds with the first k numbers.
bool document_compiles(const Document& doc, const std::vector<std::uint8_t>& slots, std::size_t k);

// SHA-256 of the bytes.
std::array<std::uint8_t, 32> sha256_digest(std::string_view bytes);
// The 64 lower-case hex digits of the SHA-256 of the compact JSON array of the zones whose idx is in slots, in
// the order of the zone list.
std::string editor_signature(const std::vector<Zone>& zones, const std::vector<std::uint8_t>& slots);
// Whether the stored editor still describes the zones: its slots start at its root, the signature matches, the
// document compiles over its slots and each compiled zone equals the zone of that number (names aside).
bool editor_in_sync(const std::vector<Zone>& zones, const Editor& editor);

controller::TimeZone zone_to_time_zone(const Zone& zone);

// ---- Record texts ----

void append_zone_json(std::string& out, const Zone& zone);
void append_document_json(std::string& out, const Document& doc);
void append_slots_json(std::string& out, const std::vector<std::uint8_t>& slots);
void append_editor_json(std::string& out, const Editor& editor);
std::string document_json(const Document& doc);
std::string slots_json(const std::vector<std::uint8_t>& slots);
// {"zones":[...],"editors":[...]}: the reply form of a workspace and the stored form of a plan.
std::string snapshot_json(const Snapshot& snapshot);

// Strict readers: a missing required member, a member given twice or a value of the wrong type or range
// refuses the whole record. A Snapshot is also read from an array [zones] or [zones, editors].
core::JsonResult<Zone> read_zone(const core::JsonValue& value);
core::JsonResult<Document> read_document(const core::JsonValue& value);
core::JsonResult<std::vector<std::uint8_t>> read_slots(const core::JsonValue& value);
core::JsonResult<Editor> read_editor(const core::JsonValue& value);
core::JsonResult<Snapshot> read_snapshot(const core::JsonValue& value);

// ---- The database ----

// Every time_zones row, ascending idx; a days text that is not fourteen numbers 0 to 65535 joined by commas
// refuses the read ("時段 N 的每日資料無效" / "…不完整").
Result<std::vector<Zone>> load_zone_records(core::Db& db);
// Retired numbers and whether each is reusable.
Result<std::map<std::uint8_t, bool>> load_retired_zone_map(core::Db& db);
// Every user_access row with the person's name, ascending user_no.
Result<std::vector<ZoneAssignment>> load_zone_assignments(core::Db& db);

// What one read of the workspace sees: all slot rows (placeholders of retired numbers included), the retired
// map, the assignments and the workspace built from them.
struct WorkspaceRead {
  std::vector<Zone> records;
  std::map<std::uint8_t, bool> retired;
  std::vector<ZoneAssignment> assignments;
  Snapshot workspace;
};
Result<WorkspaceRead> read_timezone_workspace(core::Db& db);
// The zones without retired numbers, the stored editors still in step with them, then the plain chains adopted
// as editors. Reads only; call it inside a transaction for one consistent state.
Result<Snapshot> load_timezone_workspace(core::Db& db);

// The numbers some person uses as zone or zone2.
std::bitset<256> zones_in_use(const std::vector<ZoneAssignment>& assignments);

// For an H-series target: refuses a workspace with slot numbers above 11, naming them all; else succeeds.
Result<void> check_h_series_zone_limit(core::Db& db, bool is_h);

}  // namespace vorn::access
