/*
 * Translates weekly schedules between the document an editor works on, the linked slots stored in
 * the database, and their JSON texts. Compiling a document spreads each day's periods over a chain
 * of slots; a plain stored chain can be read back into a document. A signature over the covered
 * slots ties an editor to the slots it was made for, so an editor whose slots have changed since
 * is dropped on loading. The workspace read combines all this in a fixed order: retired numbers,
 * slots, stored editors, people's assignments, then adopted chains.
 */
#include "access/timezone_documents.h"

#include <openssl/sha.h>

#include <algorithm>
#include <charconv>

#include "controller/time_zone.h"
#include "core/json_text.h"
#include "core/sha256.h"
#include "core/text.h"

namespace vorn::access {

namespace {

using core::JsonFault;
using core::JsonResult;
using core::JsonValue;

constexpr std::string_view kNumbersText = "時段編號需為不重複的 1～63";
constexpr std::string_view kBadNameText = "時段名稱含有無法辨識的字元，請重新輸入名稱後再儲存。";
constexpr std::string_view kBadDocumentText = "請填寫名稱、七天時間與有效的等級／連結";
constexpr std::string_view kTooManyPeriodsText = "單日時間段過多";
constexpr std::string_view kBadPeriodText = "請填有效起訖時間；跨夜結束時間應早於或等於開始時間，全天請選全天";
constexpr std::string_view kOverlapText = "每日區間重疊，包含前一天跨夜延伸的時間，請調整";
constexpr std::string_view kSlotCountText = "時段空號分配不一致";
// Counted in characters, not bytes, so a Chinese name may have as many characters as a Latin one.
constexpr std::size_t kNameLimit = 40;
// Periods of one day cannot share a slot, and there are only 63 slot numbers to spread them over.
constexpr std::size_t kPeriodLimit = 63;
// Slots hold inclusive end minutes, so a day ends at 1439. Documents may say 1440 for the end of
// the day, which compile_document stores as 1439.
constexpr std::uint16_t kLastMinute = 1439;

// The zone of each number (the first one listed), for numbers 0 to 255.
using ZoneIndex = std::array<const Zone*, 256>;
// The entries point into the given vector, so it must outlive the index and must not be changed
// meanwhile. A number without a zone stays null.
ZoneIndex index_zones(const std::vector<Zone>& zones) {
  ZoneIndex index{};
  for (const Zone& z : zones)
    if (!index[z.idx]) index[z.idx] = &z;
  return index;
}

void append_bool(std::string& out, bool b) { out += b ? "true" : "false"; }

void append_period_json(std::string& out, const Period& p) {
  out += "{\"start\":";
  core::append_json_uint(out, p.start);
  out += ",\"end\":";
  core::append_json_uint(out, p.end);
  out += ",\"next\":";
  append_bool(out, p.next);
  out += '}';
}

// ---- Readers ----

constexpr std::string_view kByteWords = "0～255 的整數";
constexpr std::string_view kMinuteWords = "0～65535 的整數";

template <typename T>
using JR = JsonResult<T>;

// The limit of 255 is enforced before the cast, so a larger number is refused instead of wrapping
// to another slot.
JR<std::uint8_t> byte_of(const JsonValue& v, std::string_view name) {
  return static_cast<std::uint8_t>(TRY(core::json_unsigned(v, name, 255, kByteWords)));
}
// Only the 16-bit range is checked here. Whether a minute fits into a day is decided by
// check_zone_fields for slots and by compile_document for periods.
JR<std::uint16_t> minute_of(const JsonValue& v, std::string_view name) {
  return static_cast<std::uint16_t>(TRY(core::json_unsigned(v, name, 65535, kMinuteWords)));
}

// The members of a record, every one of them required.
JR<std::vector<const JsonValue*>> required_members(const JsonValue& v, std::string_view record,
                                                   std::span<const std::string_view> names) {
  // The result follows the order of names, which is why the readers may address members by
  // position and dereference them without a further null test.
  auto found = TRY(core::json_record_members(v, record, names));
  for (std::size_t i = 0; i < names.size(); ++i)
    if (!found[i]) return std::unexpected(core::json_missing(v, names[i]));
  return found;
}

// Reports the count found next to the expected wording, at the position of the list itself rather
// than of one of its items.
JsonFault length_fault(const JsonValue& v, std::string_view name, std::size_t found, std::string_view expected) {
  JsonFault f;
  f.kind = JsonFault::Kind::invalid_length;
  f.name = name;
  f.found = std::to_string(found);
  f.expected = expected;
  f.pos = v.pos;
  return f;
}

JR<controller::ZoneSpan> read_pair(const JsonValue& v) {
  const auto& items = *TRY(core::json_array(v, "days"));
  // The count is tested before the items are indexed. The order of start and end is not looked at
  // here.
  if (items.size() != 2) return std::unexpected(length_fault(v, "days", items.size(), "2 個數字 [開始,結束]"));
  return controller::ZoneSpan{TRY(minute_of(items[0], "days")), TRY(minute_of(items[1], "days"))};
}

JR<Period> read_period(const JsonValue& v) {
  static constexpr std::string_view names[] = {"start", "end", "next"};
  // Unlike the other records, this one has an optional member: start and end are required, while a
  // missing next leaves the Period's initial value. That is why required_members is not used.
  auto m = TRY(core::json_record_members(v, "period", names));
  if (!m[0]) return std::unexpected(core::json_missing(v, "start"));
  if (!m[1]) return std::unexpected(core::json_missing(v, "end"));
  Period p;
  p.start = TRY(minute_of(*m[0], "start"));
  p.end = TRY(minute_of(*m[1], "end"));
  if (m[2]) p.next = TRY(core::json_bool(*m[2], "next"));
  return p;
}

}  // namespace

// ---- Slot sets and chains ----

Result<std::vector<std::uint8_t>> check_zone_link_chain(const std::vector<Zone>& zones, std::uint8_t start) {
  const ZoneIndex index = index_zones(zones);
  std::vector<std::uint8_t> visited;
  std::bitset<256> seen;
  std::uint8_t n = start;
  // A link that is not a slot number ends the chain normally: 5 linking to 6 and 6 to 127 gives 5,
  // 6. A start that is no slot number gives an empty list, not an error.
  while (is_zone_number(n)) {
    // Testing for a repeat before following the link is what ends the loop: with 5 to 6 and 6 to
    // 5, the third step meets 5 again and fails naming 5.
    if (seen[n]) return fail("時段 " + std::to_string(n) + " 形成循環連結");
    const Zone* z = index[n];
    if (!z) return fail("連結到不存在的時段 " + std::to_string(n));
    seen.set(n);
    visited.push_back(n);
    n = z->link;
  }
  return visited;
}

// The lenient counterpart of check_zone_link_chain: at a missing slot or a repeat it stops and
// returns what it has walked so far instead of failing.
std::vector<std::uint8_t> walk_zone_chain(const std::vector<Zone>& zones, std::uint8_t start) {
  const ZoneIndex index = index_zones(zones);
  std::vector<std::uint8_t> visited;
  std::bitset<256> seen;
  for (std::uint8_t n = start; is_zone_number(n) && index[n] && !seen[n]; n = index[n]->link) {
    seen.set(n);
    visited.push_back(n);
  }
  return visited;
}

// Checks one slot by itself; its number and the target of its link are left to validate_zones and
// check_zone_link_chain. A slot file is held to the stricter limits, minute 1439 and the name
// length, while stored slots may use minute 1440 and longer names.
Result<void> check_zone_fields(const Zone& z, ZoneSource source) {
  const bool file = source == ZoneSource::slot_file;
  const std::uint16_t last = file ? kLastMinute : 1440;
  bool ok = (!file || core::utf8_char_count(z.name) <= kNameLimit) && z.level <= 63 && z.link < 128;
  // An end before the start is refused, so a single slot cannot cross midnight. The pair (0, 0)
  // passes and stands for no period.
  for (const auto& [start, end] : z.days) ok = ok && start <= last && end <= last && end >= start;
  if (!ok) return fail("時段 " + std::to_string(z.idx) + " 的名稱、等級、連結或每日時間無效");
  return {};
}

// Numbers and fields of the whole set are checked before any chain is followed. A duplicate must
// be refused first, because the chain walk indexes only the first zone of a number and would
// overlook the second.
Result<void> validate_zones(const std::vector<Zone>& zones, ZoneSource source) {
  std::bitset<256> seen;
  for (const Zone& z : zones) {
    if (!is_zone_number(z.idx) || seen[z.idx]) return fail(std::string(kNumbersText));
    seen.set(z.idx);
    TRY(check_zone_fields(z, source));
  }
  // Links may point forward in the list, so this needs the complete set. Starting once from every
  // slot also finds a cycle that no outside slot leads into.
  for (const Zone& z : zones) TRY(check_zone_link_chain(zones, z.idx));
  return {};
}

// ---- Documents ----

Result<std::vector<Zone>> compile_document(const Document& doc, const std::vector<std::uint8_t>& slots) {
  if (core::has_replacement_char(doc.name)) return fail(std::string(kBadNameText));
  const std::string name(core::trim_unicode_space(doc.name));
  // The length limit counts the name as given, outer blanks included, while the test for emptiness
  // and the slot names use the trimmed form.
  if (doc.days.size() != 7 || name.empty() || core::utf8_char_count(doc.name) > kNameLimit || doc.level >= 64 ||
      doc.end >= 128)
    return fail(std::string(kBadDocumentText));
  using Interval = std::pair<std::uint16_t, std::uint16_t>;
  // Collects, for each weekday, the intervals with inclusive ends that the slots will hold,
  // including the parts that spill over from the day before.
  std::array<std::vector<Interval>, 7> days;
  for (std::size_t h = 0; h < 7; ++h) {
    if (doc.days[h].size() > kPeriodLimit) return fail(std::string(kTooManyPeriodsText));
    for (const Period& p : doc.days[h]) {
      const std::uint16_t s = p.start, e = p.end;
      // A start of 1440 would lie outside the day, while an end of 1440 means midnight and is cut
      // to 1439 below.
      if (s > kLastMinute || e > 1440) return fail(std::string(kBadPeriodText));
      if (p.next) {
        // An overnight period ends no later than it started (e == s is a full 24 hours).
        if (e > s) return fail(std::string(kBadPeriodText));
        // An overnight period is split at midnight. From 1320 to 360 on day 6, it becomes (1320,
        // 1439) on day 6 and, through the modulo, (0, 360) on day 0.
        days[h].push_back({s, kLastMinute});
        // An end of 0 means exactly midnight, so nothing is left for the next day. Adding (0, 0)
        // would take up a place in that day although it stands for no period.
        if (e > 0) days[(h + 1) % 7].push_back({0, e});
      } else {
        if (e <= s) return fail(std::string(kBadPeriodText));
        // A whole day given as 0 to 1440 is stored as (0, 1439), the pair that chain_document
        // turns back into 0 to 1440.
        days[h].push_back({s, std::min<std::uint16_t>(e, kLastMinute)});
      }
    }
  }
  // Starts at 1 so that a document without periods still takes one slot, which is then closed on
  // all days.
  std::size_t needed = 1;
  for (auto& day : days) {
    // Sorting has to wait until all seven days are collected, since an overnight part may land in
    // a day already handled, as from day 6 into day 0. Once sorted, comparing neighbours is enough
    // to find every overlap.
    std::sort(day.begin(), day.end());
    // Touching intervals ([480, 720] and [720, 1020]) count as overlapping.
    for (std::size_t i = 1; i < day.size(); ++i)
      if (day[i - 1].second >= day[i].first) return fail(std::string(kOverlapText));
    // The busiest day sets the chain length: three intervals on one day and one on the others need
    // three slots.
    needed = std::max(needed, day.size());
  }
  // The caller chooses the numbers, and the count must match exactly, neither fewer nor spare
  // ones. The error therefore concerns the allocation, not the user's input.
  if (slots.size() != needed) return fail(std::string(kSlotCountText));
  std::vector<Zone> out(needed);
  for (std::size_t j = 0; j < needed; ++j) {
    Zone& z = out[j];
    z.idx = slots[j];
    // Only the first slot carries the plain name; later ones get their position appended, cut
    // again to the name limit. chain_document relies on this when it takes the name from the first
    // slot.
    z.name = j == 0 ? name : core::first_chars(name + " · " + std::to_string(j + 1), kNameLimit);
    z.holiday_pass = doc.holiday_pass;
    z.level = doc.level;
    // Each slot links to the next, and the last takes the document's own end, which may lead on to
    // a slot outside this document.
    z.link = j + 1 < needed ? slots[j + 1] : doc.end;
    // Slot j takes the j-th interval of each day. A day with fewer intervals leaves its pair in
    // the later slots at the initial value.
    for (std::size_t d = 0; d < 7; ++d)
      if (j < days[d].size()) z.days[d] = days[d][j];
  }
  return out;
}

bool document_compiles(const Document& doc, const std::vector<std::uint8_t>& slots, std::size_t k) {
  // Guards the iterator arithmetic below, since a k beyond the list would build a range past its
  // end.
  if (k > slots.size()) return false;
  return compile_document(doc, std::vector<std::uint8_t>(slots.begin(), slots.begin() + k)).has_value();
}

std::array<std::uint8_t, 32> sha256_digest(std::string_view bytes) {
  std::array<std::uint8_t, 32> digest{};
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest.data());
  return digest;
}

// Hashes the JSON of the covered zones in the order of zones, not of slots. The same slots listed
// in another order give the same signature, but zones must be passed in a consistent order, here
// ascending by number. A covered number without a zone adds nothing to the text.
std::string editor_signature(const std::vector<Zone>& zones, const std::vector<std::uint8_t>& slots) {
  std::bitset<256> covered;
  for (std::uint8_t n : slots) covered.set(n);
  std::string text = "[";
  for (const Zone& z : zones) {
    if (!covered[z.idx]) continue;
    if (text.size() > 1) text += ',';
    append_zone_json(text, z);
  }
  text += ']';
  return core::sha256_hex(text);
}

bool editor_in_sync(const std::vector<Zone>& zones, const Editor& editor) {
  // The root named in the document must also be the head of the chain, and an editor without slots
  // is never in sync.
  if (editor.slots.empty() || editor.slots.front() != editor.doc.root) return false;
  if (editor_signature(zones, editor.slots) != editor.signature) return false;
  // The signature shows only that the slots are unchanged since it was made, not that the document
  // produces them, so the document is compiled again and compared slot by slot.
  auto compiled = compile_document(editor.doc, editor.slots);
  if (!compiled) return false;
  const ZoneIndex index = index_zones(zones);
  for (const Zone& c : *compiled) {
    const Zone* z = index[c.idx];
    // Names are left out of this comparison, though the signature above does cover them.
    if (!z || z->holiday_pass != c.holiday_pass || z->link != c.link || z->level != c.level || z->days != c.days)
      return false;
  }
  return true;
}

// Drops the number and the name and keeps only the rule itself.
controller::TimeZone zone_to_time_zone(const Zone& zone) {
  return controller::TimeZone{zone.holiday_pass, zone.link, zone.level, zone.days};
}

// ---- Record texts ----

void append_zone_json(std::string& out, const Zone& z) {
  // This text is also the input of editor_signature. Changing the member order, the spelling or a
  // blank would alter the signatures, and load_stored_editors would then skip the editors saved
  // before.
  out += "{\"idx\":";
  core::append_json_uint(out, z.idx);
  out += ",\"name\":";
  core::append_json_string(out, z.name);
  out += ",\"holiday_pass\":";
  append_bool(out, z.holiday_pass);
  out += ",\"link\":";
  core::append_json_uint(out, z.link);
  out += ",\"level\":";
  core::append_json_uint(out, z.level);
  out += ",\"days\":[";
  for (std::size_t d = 0; d < z.days.size(); ++d) {
    if (d) out += ',';
    out += '[';
    core::append_json_uint(out, z.days[d].first);
    out += ',';
    core::append_json_uint(out, z.days[d].second);
    out += ']';
  }
  out += "]}";
}

void append_document_json(std::string& out, const Document& doc) {
  // The member names must stay those read_document requires, because stored editors are read back
  // through it.
  out += "{\"root\":";
  core::append_json_uint(out, doc.root);
  out += ",\"name\":";
  core::append_json_string(out, doc.name);
  out += ",\"holiday_pass\":";
  append_bool(out, doc.holiday_pass);
  out += ",\"level\":";
  core::append_json_uint(out, doc.level);
  out += ",\"end\":";
  core::append_json_uint(out, doc.end);
  out += ",\"days\":[";
  for (std::size_t d = 0; d < doc.days.size(); ++d) {
    if (d) out += ',';
    out += '[';
    for (std::size_t i = 0; i < doc.days[d].size(); ++i) {
      if (i) out += ',';
      append_period_json(out, doc.days[d][i]);
    }
    out += ']';
  }
  out += "]}";
}

void append_slots_json(std::string& out, const std::vector<std::uint8_t>& slots) {
  out += '[';
  for (std::size_t i = 0; i < slots.size(); ++i) {
    if (i) out += ',';
    core::append_json_uint(out, slots[i]);
  }
  out += ']';
}

void append_editor_json(std::string& out, const Editor& editor) {
  out += "{\"doc\":";
  append_document_json(out, editor.doc);
  out += ",\"slots\":";
  append_slots_json(out, editor.slots);
  out += ",\"signature\":";
  core::append_json_string(out, editor.signature);
  out += '}';
}

std::string document_json(const Document& doc) {
  std::string out;
  append_document_json(out, doc);
  return out;
}

std::string slots_json(const std::vector<std::uint8_t>& slots) {
  std::string out;
  append_slots_json(out, slots);
  return out;
}

std::string snapshot_json(const Snapshot& snapshot) {
  // Writes the object form that read_snapshot accepts, so the text can be read back into an equal
  // set of zones and editors.
  std::string out = "{\"zones\":[";
  for (std::size_t i = 0; i < snapshot.zones.size(); ++i) {
    if (i) out += ',';
    append_zone_json(out, snapshot.zones[i]);
  }
  out += "],\"editors\":[";
  for (std::size_t i = 0; i < snapshot.editors.size(); ++i) {
    if (i) out += ',';
    append_editor_json(out, snapshot.editors[i]);
  }
  out += "]}";
  return out;
}

// ---- Readers ----

core::JsonResult<Zone> read_zone(const JsonValue& v) {
  // The positions in this list are the indexes used on m below, so both must be changed together.
  static constexpr std::string_view names[] = {"idx", "name", "holiday_pass", "link", "level", "days"};
  auto m = TRY(required_members(v, "zone", names));
  Zone z;
  z.idx = TRY(byte_of(*m[0], "idx"));
  z.name = TRY(core::json_string(*m[1], "name"));
  z.holiday_pass = TRY(core::json_bool(*m[2], "holiday_pass"));
  z.link = TRY(byte_of(*m[3], "link"));
  z.level = TRY(byte_of(*m[4], "level"));
  const auto& days = *TRY(core::json_array(*m[5], "days"));
  // A slot has a fixed array of seven days, so the count must be right before the loop indexes the
  // items.
  if (days.size() != 7) return std::unexpected(length_fault(*m[5], "days", days.size(), "7 天"));
  for (std::size_t d = 0; d < 7; ++d) z.days[d] = TRY(read_pair(days[d]));
  return z;
}

core::JsonResult<Document> read_document(const JsonValue& v) {
  static constexpr std::string_view names[] = {"root", "name", "holiday_pass", "level", "end", "days"};
  auto m = TRY(required_members(v, "doc", names));
  Document doc;
  doc.root = TRY(byte_of(*m[0], "root"));
  doc.name = TRY(core::json_string(*m[1], "name"));
  doc.holiday_pass = TRY(core::json_bool(*m[2], "holiday_pass"));
  doc.level = TRY(byte_of(*m[3], "level"));
  doc.end = TRY(byte_of(*m[4], "end"));
  // The number of days is not checked here; compile_document refuses a document that does not have
  // exactly seven.
  for (const JsonValue& day : *TRY(core::json_array(*m[5], "days"))) {
    std::vector<Period> periods;
    for (const JsonValue& p : *TRY(core::json_array(day, "days"))) periods.push_back(TRY(read_period(p)));
    doc.days.push_back(std::move(periods));
  }
  return doc;
}

// Checks only that the items are numbers from 0 to 255. Their count is compared with the document
// when it is compiled.
core::JsonResult<std::vector<std::uint8_t>> read_slots(const JsonValue& v) {
  std::vector<std::uint8_t> slots;
  for (const JsonValue& n : *TRY(core::json_array(v, "slots"))) slots.push_back(TRY(byte_of(n, "slots")));
  return slots;
}

core::JsonResult<Editor> read_editor(const JsonValue& v) {
  static constexpr std::string_view names[] = {"doc", "slots", "signature"};
  auto m = TRY(required_members(v, "editor", names));
  Editor e;
  e.doc = TRY(read_document(*m[0]));
  e.slots = TRY(read_slots(*m[1]));
  e.signature = TRY(core::json_string(*m[2], "signature"));
  return e;
}

core::JsonResult<Snapshot> read_snapshot(const JsonValue& v) {
  const JsonValue* zones = nullptr;
  const JsonValue* editors = nullptr;
  // Two forms are accepted, a list of zones and optional editors, or an object with those members.
  // In both, the editors may be missing and are then left empty.
  if (v.is_array()) {
    if (v.items.empty() || v.items.size() > 2)
      return std::unexpected(length_fault(v, "snapshot", v.items.size(), "1 或 2 個元素 [zones, editors]"));
    zones = &v.items[0];
    if (v.items.size() == 2) editors = &v.items[1];
  } else {
    static constexpr std::string_view names[] = {"zones", "editors"};
    auto m = TRY(core::json_record_members(v, "snapshot", names));
    if (!m[0]) return std::unexpected(core::json_missing(v, "zones"));
    zones = m[0];
    editors = m[1];
  }
  Snapshot s;
  for (const JsonValue& z : *TRY(core::json_array(*zones, "zones"))) s.zones.push_back(TRY(read_zone(z)));
  if (editors)
    for (const JsonValue& e : *TRY(core::json_array(*editors, "editors"))) s.editors.push_back(TRY(read_editor(e)));
  return s;
}

// ---- The database ----

Result<std::vector<Zone>> load_zone_records(core::Db& db) {
  // The strict counterpart of load_time_zone_slots: one unreadable days text fails the whole load,
  // so no slot enters the workspace with shifted or missing times.
  auto stmt = TRY(db.prepare("SELECT idx,name,holiday_pass,link,level,days FROM time_zones ORDER BY idx"));
  std::vector<Zone> zones;
  while (TRY(stmt.step())) {
    Zone z;
    z.idx = static_cast<std::uint8_t>(stmt.int64(0));
    z.name = stmt.text(1);
    z.holiday_pass = stmt.int64(2) != 0;
    z.link = static_cast<std::uint8_t>(stmt.int64(3));
    z.level = static_cast<std::uint8_t>(stmt.int64(4));
    const std::string days = stmt.text(5);
    std::vector<std::uint16_t> minutes;
    for (std::string_view piece : core::split(days, ',')) {
      unsigned value = 0;
      auto [end, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), value);
      // The number must fill the whole piece. Parsing stops at the first character that is no
      // digit and skips no blanks, so "480x" and " 480" are both refused.
      if (piece.empty() || ec != std::errc() || end != piece.data() + piece.size() || value > 65535 ||
          piece.front() == '+')
        return fail("時段 " + std::to_string(z.idx) + " 的每日資料無效");
      minutes.push_back(static_cast<std::uint16_t>(value));
    }
    // Exactly fourteen numbers are needed before they are paired up; with that, the indexes up to
    // 13 below are valid.
    if (minutes.size() != 14) return fail("時段 " + std::to_string(z.idx) + " 的每日資料不完整");
    for (std::size_t d = 0; d < 7; ++d) z.days[d] = {minutes[2 * d], minutes[2 * d + 1]};
    zones.push_back(std::move(z));
  }
  return zones;
}

Result<std::map<std::uint8_t, bool>> load_retired_zone_map(core::Db& db) {
  auto stmt = TRY(db.prepare("SELECT idx,reusable FROM timezone_retired"));
  std::map<std::uint8_t, bool> retired;
  while (TRY(stmt.step())) {
    const std::int64_t idx = stmt.int64(0);
    // The range is tested before the cast, because a stored 256 would otherwise wrap to 0 and mark
    // the wrong number as retired.
    if (idx >= 0 && idx <= 255) retired[static_cast<std::uint8_t>(idx)] = stmt.int64(1) != 0;
  }
  return retired;
}

Result<std::vector<ZoneAssignment>> load_zone_assignments(core::Db& db) {
  // The inner join leaves out access rows whose person no longer exists, so those do not count as
  // use of a slot. A null name becomes an empty text.
  auto stmt = TRY(db.prepare("SELECT a.user_no,COALESCE(u.name,''),a.zone,a.zone2 FROM user_access a JOIN users u "
                             "ON u.user_no=a.user_no ORDER BY a.user_no"));
  std::vector<ZoneAssignment> out;
  while (TRY(stmt.step()))
    out.push_back({static_cast<std::uint32_t>(stmt.int64(0)), stmt.text(1), static_cast<std::uint8_t>(stmt.int64(2)),
                   static_cast<std::uint8_t>(stmt.int64(3))});
  return out;
}

std::bitset<256> zones_in_use(const std::vector<ZoneAssignment>& assignments) {
  std::bitset<256> used;
  for (const ZoneAssignment& a : assignments) {
    used.set(a.zone);
    used.set(a.zone2);
  }
  // Zero is not a slot number, so a person without a first or second zone must not make it count
  // as used.
  used.reset(0);
  return used;
}

namespace {

// The stored editors still signed over the zones, in ascending root order; unreadable or stale rows are skipped.
Result<std::vector<Editor>> load_stored_editors(core::Db& db, const std::vector<Zone>& zones) {
  auto stmt = TRY(db.prepare("SELECT document,slots,signature FROM timezone_editors ORDER BY root"));
  std::vector<Editor> editors;
  while (TRY(stmt.step())) {
    auto doc_value = core::parse_json(stmt.text(0));
    auto slots_value = core::parse_json(stmt.text(1));
    // A row that cannot be read is skipped rather than reported, so one damaged editor does not
    // block the workspace. Its slots stay in zones and may still be adopted as a plain chain.
    if (!doc_value || !slots_value) continue;
    auto doc = read_document(*doc_value);
    auto slots = read_slots(*slots_value);
    if (!doc || !slots) continue;
    Editor e{std::move(*doc), std::move(*slots), stmt.text(2)};
    // The signature is computed again over the current zones without the retired numbers. If a
    // covered slot was edited, renamed or retired since, the editor no longer describes it and is
    // left out.
    if (editor_signature(zones, e.slots) != e.signature) continue;
    editors.push_back(std::move(e));
  }
  return editors;
}

// The document a plain chain reads back as: the first slot's name, level and holiday pass, the last slot's link
// as its end, and each day's pairs in chain order ((0, 1439) as the whole day).
Document chain_document(const ZoneIndex& index, const std::vector<std::uint8_t>& chain) {
  // Needs a chain with at least one number, each of them present in the index, since the pointers
  // are used without a test. adopt_plain_chains ensures this through check_zone_link_chain and its
  // size test.
  const Zone& first = *index[chain.front()];
  Document doc;
  doc.root = first.idx;
  doc.name = first.name;
  doc.holiday_pass = first.holiday_pass;
  doc.level = first.level;
  doc.end = index[chain.back()]->link;
  doc.days.resize(7);
  for (std::size_t d = 0; d < 7; ++d)
    for (std::uint8_t n : chain) {
      const auto [s, e] = index[n]->days[d];
      if (s == 0 && e == 0) continue;
      // Only the exact whole day is turned back to 1440. The two parts of an overnight period come
      // back as separate periods on their own days and are not joined.
      if (s == 0 && e == kLastMinute) doc.days[d].push_back({0, 1440, false});
      else doc.days[d].push_back({s, e, false});
    }
  return doc;
}

// Reads plain chains back into editors where the chain is unambiguous: it starts at a slot nobody links to,
// has two slots or more, nobody uses its later slots, nothing outside links into it, its slots agree in level
// and holiday pass, and its pairs compile as a document.
void adopt_plain_chains(const std::vector<Zone>& zones, const std::vector<ZoneAssignment>& assignments,
                        std::vector<Editor>& editors) {
  const ZoneIndex index = index_zones(zones);
  // Slots of stored editors count as covered from the start, so a stored editor takes precedence
  // over reading its chain anew.
  std::bitset<256> covered, linked_to;
  for (const Editor& e : editors)
    for (std::uint8_t n : e.slots) covered.set(n);
  for (const Zone& z : zones)
    if (is_zone_number(z.link)) linked_to.set(z.link);
  const std::bitset<256> used = zones_in_use(assignments);
  for (const Zone& z : zones) {
    // A slot that another one links to is not the head of its chain, so the walk is not started
    // from there.
    if (covered[z.idx] || linked_to[z.idx]) continue;
    auto chain = check_zone_link_chain(zones, z.idx);
    // A broken or circular chain is passed over without an error. A single slot gains nothing from
    // adoption and stays as it is.
    if (!chain || chain->size() < 2) continue;
    std::bitset<256> members;
    for (std::uint8_t n : *chain) members.set(n);
    bool plain = true;
    // Begins after the head, because people may be assigned to the head itself; an assignment to a
    // later slot gives that slot a use of its own and rules the chain out.
    for (std::size_t i = 1; i < chain->size() && plain; ++i) {
      const Zone& m = *index[(*chain)[i]];
      plain = !used[m.idx] && m.level == z.level && m.holiday_pass == z.holiday_pass;
    }
    // Looks for a link from outside into the chain. With 5 to 6 and 9 to 6, neither 5 nor 9 may
    // claim slot 6, so both chains stay plain slots.
    for (const Zone& other : zones)
      if (plain && is_zone_number(other.link) && members[other.link] && other.link != z.idx && !members[other.idx])
        plain = false;
    if (!plain) continue;
    Document doc = chain_document(index, *chain);
    bool compiles = false;
    // compile_document accepts only the exact count its busiest day needs, so at most one k can
    // succeed.
    for (std::size_t k = 1; k <= chain->size() && !compiles; ++k) compiles = document_compiles(doc, *chain, k);
    if (!compiles) continue;
    // The signature has to be made before the chain is moved into the new editor below. The editor
    // exists only in this list; nothing is written to the database here.
    std::string signature = editor_signature(zones, *chain);
    covered |= members;
    editors.push_back({std::move(doc), std::move(*chain), std::move(signature)});
  }
}

Result<WorkspaceRead> read_workspace_in_transaction(core::Db& db) {
  // The order matters: retired numbers filter the zones, the editors' signatures are checked
  // against those filtered zones, and adoption needs the stored editors and the assignments. The
  // records keep all rows, the retired ones included.
  WorkspaceRead r;
  r.retired = TRY(load_retired_zone_map(db));
  r.records = TRY(load_zone_records(db));
  for (const Zone& z : r.records)
    if (!r.retired.contains(z.idx)) r.workspace.zones.push_back(z);
  r.workspace.editors = TRY(load_stored_editors(db, r.workspace.zones));
  r.assignments = TRY(load_zone_assignments(db));
  adopt_plain_chains(r.workspace.zones, r.assignments, r.workspace.editors);
  return r;
}

}  // namespace

Result<WorkspaceRead> read_timezone_workspace(core::Db& db) {
  // An open transaction of the caller is used as it is, so the read also sees what that caller has
  // already written, and its end stays with the caller.
  if (db.in_transaction()) return read_workspace_in_transaction(db);
  // One deferred read transaction, so every table is read from one database state.
  auto tx = TRY(core::Transaction::begin(db, core::Transaction::Kind::deferred));
  auto read = TRY(read_workspace_in_transaction(db));
  // The result is handed out only after the commit has succeeded.
  TRY(tx.commit());
  return read;
}

Result<Snapshot> load_timezone_workspace(core::Db& db) {
  return std::move(TRY(read_timezone_workspace(db)).workspace);
}

Result<void> check_h_series_zone_limit(core::Db& db, bool is_h) {
  if (!is_h) return {};
  // Works on the workspace without retired numbers, so a closed placeholder above the limit does
  // not block an H series controller.
  const Snapshot ws = TRY(load_timezone_workspace(db));
  std::string numbers;
  for (const Zone& z : ws.zones) {
    // Collects all numbers above the limit rather than stopping at the first, so one message names
    // them all. With a limit of 11, slots 3, 12 and 15 give "12、15".
    if (z.idx <= controller::kHZoneLast) continue;
    if (!numbers.empty()) numbers += "、";
    numbers += std::to_string(z.idx);
  }
  if (numbers.empty()) return {};
  return fail("此 H 系列最多支援時段 1～" + std::to_string(controller::kHZoneLast) + "，設定含 " + numbers +
              "；整套時段未寫入，請調整編號／段數或改選支援的卡機");
}

}  // namespace vorn::access
