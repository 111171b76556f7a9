/*
 * Carries out the time-zone editor's requests and builds the workspace reply that the page starts
 * from. An edit reads the whole workspace inside one write transaction, compares the caller's
 * token with a hash of that state, and applies one operation to an in-memory Edit. The result is
 * then sorted, validated and stripped of editors that no longer match their slots, before the
 * reply is built and, unless it is a preview, everything is written back. The operations
 * themselves write nothing, so a refusal at any point leaves the database as it was. Plan requests
 * skip the Edit and work on timezone_profiles directly.
 */
#include "access/timezone_editor.h"

#include <algorithm>
#include <bitset>
#include <map>
#include <optional>

#include "access/retired_zones.h"
#include "access/time_zone_slots.h"
#include "core/json_text.h"
#include "core/parse.h"
#include "core/sha256.h"
#include "core/text.h"

namespace vorn::access {

namespace {

using core::JsonValue;

constexpr std::string_view kNoOpText = "缺少操作";
constexpr std::string_view kUnknownOpText = "不支援的時段操作";
constexpr std::string_view kPlanIdText = "方案編號無效";
constexpr std::string_view kPlanNameCharText = "方案名稱含有無法辨識的字元，請重新輸入名稱。";
constexpr std::string_view kPlanNameText = "請填寫方案名稱（最多 60 字）";
constexpr std::string_view kPlanMissingText = "方案不存在";
constexpr std::string_view kPlanDoneText = "方案已更新";
constexpr std::string_view kRootRangeText = "主編號需為 1～63";
constexpr std::string_view kRootBlockedText = "此編號尚待卡機清理，暫不能重用";
constexpr std::string_view kRootTakenText = "指定編號已被使用";
constexpr std::string_view kSevenDaysText = "七天資料無效";
constexpr std::string_view kNoZoneText = "時段不存在";
constexpr std::string_view kBadReplacementText = "請指定另一個已存在的替代時段（不可自動改成 FREE）";
constexpr std::string_view kReplacementLoopText = "替代時段仍引用準備刪除的時段，請先調整連結";
constexpr std::string_view kStillUsedText = "這個時段仍被使用，請指定替代時段；不會自動改成 FREE";
constexpr std::string_view kBadMappingText = "缺少時段的替代對應無效";
constexpr std::string_view kPlaceholderName = "已移除・待停用核對";
constexpr std::string_view kKeepOriginalSuffix = "・保留原設定";
constexpr std::string_view kCopySuffix = " 副本";
// Lies in the 64 to 127 range of end markers, so a chain walk stops here and does not look for a
// slot 127.
constexpr std::uint8_t kEndMarker = 127;


template <typename List>
void append_numbers(std::string& out, const List& numbers) {
  out += '[';
  bool first = true;
  for (auto n : numbers) {
    if (!first) out += ',';
    first = false;
    core::append_json_uint(out, n);
  }
  out += ']';
}

// The same text is sent as the members list and hashed into the workspace token, so a change of
// member order or format here also changes the tokens.
void append_assignments(std::string& out, const std::vector<ZoneAssignment>& assignments) {
  out += '[';
  for (std::size_t i = 0; i < assignments.size(); ++i) {
    const ZoneAssignment& a = assignments[i];
    if (i) out += ',';
    out += "{\"user_no\":";
    core::append_json_uint(out, a.user_no);
    out += ",\"name\":";
    core::append_json_string(out, a.name);
    out += ",\"zone\":";
    core::append_json_uint(out, a.zone);
    out += ",\"zone2\":";
    core::append_json_uint(out, a.zone2);
    out += '}';
  }
  out += ']';
}

// The map iterates in ascending number order, which keeps the hashed text stable: 12 blocked and 3
// reusable give {"3":true,"12":false}.
void append_retired(std::string& out, const std::map<std::uint8_t, bool>& retired) {
  out += '{';
  bool first = true;
  for (const auto& [idx, reusable] : retired) {
    if (!first) out += ',';
    first = false;
    out += '"';
    core::append_json_uint(out, idx);
    out += "\":";
    out += reusable ? "true" : "false";
  }
  out += '}';
}

// The members of an edit payload; a value that is not an object has none.
enum Member { kOp, kToken, kPreview, kId, kName, kDoc, kNew, kIsolate, kRoot, kFull, kReplacement, kSnapshot,
              kReplacements, kMemberCount };
// Must keep the order of Member: the pointers read with these names are indexed by that enum in
// Payload::m.
constexpr std::string_view kMemberNames[kMemberCount] = {"op",   "token",  "preview", "id",          "name",
                                                         "doc",  "new",    "isolate", "root",        "full",
                                                         "replacement", "snapshot", "replacements"};

// A view of the request: value and the pointers in m refer to the caller's JSON tree, which must
// outlive it. m starts as nulls, so a payload that is not an object looks like one with no members
// and is refused for its missing op.
struct Payload {
  const JsonValue& value;
  std::vector<const JsonValue*> m = std::vector<const JsonValue*>(kMemberCount, nullptr);
  const JsonValue* get(Member k) const { return m[k]; }
  // A boolean member is set only when it is the JSON value true.
  bool flag(Member k) const { return m[k] && m[k]->is_true(); }
  std::optional<std::int64_t> integer(Member k) const { return m[k] ? m[k]->as_int64() : std::nullopt; }
  // A member read as a number 0 to 255, else "<name> 編號無效".
  Result<std::uint8_t> number(Member k) const {
    // The range is checked before the cast, since 256 would otherwise wrap to 0. Zero itself
    // passes, because delete uses it for "no replacement".
    auto n = integer(k);
    if (!n || *n < 0 || *n > 255) return fail(std::string(kMemberNames[k]) + " 編號無效");
    return static_cast<std::uint8_t>(*n);
  }
};

Result<void> reader_fault(const core::JsonFault& f) { return fail(core::json_fault_text(f)); }

// The working state of one save, copy, delete or replace.
struct Edit {
  // read and before refer to the loaded state, which must outlive the Edit and stays untouched.
  // The operations alter the copies in zones and editors, so old and new can be compared at the
  // end.
  const WorkspaceRead& read;
  const std::vector<Zone>& before;
  std::bitset<256> used;  // numbers not to allocate: the live zones and the blocked retired numbers
  std::vector<Zone> zones;
  std::vector<Editor> editors;
  // Numbers whose slot was written, dropped or relinked. edit_result derives the affected people
  // and linked zones from it.
  std::bitset<256> changed;
  // Vanished number to the number that takes its place; commit_edit rewrites people's references
  // from it.
  std::map<std::uint8_t, std::uint8_t> renumbering;
  int selected = 0;

  explicit Edit(const WorkspaceRead& r)
      : read(r), before(r.workspace.zones), zones(r.workspace.zones), editors(r.workspace.editors) {
    for (const Zone& z : before) used.set(z.idx);
    // A reusable retired number stays free here, so allocate may hand it out again; commit_edit
    // then lifts its retired mark.
    for (const auto& [idx, reusable] : read.retired)
      if (!reusable) used.set(idx);
  }

  const Zone* before_zone(std::uint8_t n) const {
    for (const Zone& z : before)
      if (z.idx == n) return &z;
    return nullptr;
  }
  const Editor* before_editor(std::uint8_t root) const {
    for (const Editor& e : read.workspace.editors)
      if (e.doc.root == root) return &e;
    return nullptr;
  }
  // The smallest free number, taken at once so successive calls take the free numbers in ascending order.
  Result<std::uint8_t> allocate() {
    // With 1, 2 and 4 in use, the first call gives 3 and the next 5. Numbers that are dropped
    // during the edit stay marked, so they are not handed out again within it.
    for (std::uint8_t n = 1; n <= 63; ++n)
      if (!used[n]) {
        used.set(n);
        return n;
      }
    return fail(std::string(kZoneNumbersFullText));
  }
};

// Copies of the chain's zones under fresh numbers (links inside the chain follow the copies), named with the
// suffix; the map from each chain number to its copy.
Result<std::map<std::uint8_t, std::uint8_t>> copy_chain(Edit& e, const std::vector<std::uint8_t>& chain,
                                                        std::string_view suffix) {
  std::map<std::uint8_t, std::uint8_t> fresh;
  // The whole chain gets its numbers before any zone is copied, so a link to a later slot can
  // already be translated. With 1 and 2 free, the chain 3, 5 becomes 1, 2 and the copy of 3 links
  // to 2.
  for (std::uint8_t n : chain) fresh[n] = TRY(e.allocate());
  for (std::uint8_t n : chain) {
    const Zone* z = e.before_zone(n);
    if (!z) return fail(std::string(kNoZoneText));
    Zone copy = *z;
    copy.idx = fresh[n];
    // The cut comes after the suffix is added, so a name that already has 40 characters keeps its
    // text and shows no suffix.
    copy.name = core::first_chars(z->name + std::string(suffix), 40);
    // A link that leaves the copied set, such as 0, an end marker or the next slot of a zone
    // copied alone, is kept as it is.
    if (auto it = fresh.find(z->link); it != fresh.end()) copy.link = it->second;
    e.changed.set(copy.idx);
    e.zones.push_back(std::move(copy));
  }
  return fresh;
}

bool uses(const ZoneAssignment& a, std::uint8_t n) { return a.zone == n || a.zone2 == n; }
// Looks at the assignments as loaded; renumbering done by the edit does not show here.
bool anyone_uses(const Edit& e, std::uint8_t n) {
  return std::any_of(e.read.assignments.begin(), e.read.assignments.end(),
                     [&](const ZoneAssignment& a) { return uses(a, n); });
}

// save: create or change the rule whose main number is doc.root.
Result<void> op_save(Edit& e, const Payload& p) {
  // Works out how many slots the document needs, reuses the rule's old numbers where it can,
  // compiles the document over them and swaps the resulting zones and editor into the Edit.
  if (!p.get(kDoc)) return reader_fault(core::json_missing(p.value, "doc"));
  auto read = read_document(*p.get(kDoc));
  if (!read) return reader_fault(read.error());
  const Document& doc = *read;
  const std::uint8_t root = doc.root;
  if (!is_zone_number(root)) return fail(std::string(kRootRangeText));
  // Only a blocked retired number is refused; one marked reusable may become a main number again.
  if (auto it = e.read.retired.find(root); it != e.read.retired.end() && !it->second)
    return fail(std::string(kRootBlockedText));
  std::vector<std::uint8_t> slots{root};
  // An existing rule starts from its present slots, so its numbers survive an edit; previous
  // remembers them before the list is trimmed or extended.
  if (const Editor* old = e.before_editor(root)) slots = old->slots;
  const std::vector<std::uint8_t> previous = slots;
  // A new rule's root is not yet among the used numbers; without this, allocate could return it as
  // a later slot of the same rule or as a copy.
  e.used.set(root);
  if (p.flag(kNew) && e.before_zone(root)) return fail(std::string(kRootTakenText));

  if (p.flag(kIsolate)) {
    // The zones that link to the rule keep its old behaviour through a copy; only the rule itself changes.
    const auto chain = TRY(check_zone_link_chain(e.before, root));
    // The chain may run on past the rule's own slots through its last link, and those further
    // zones are copied too.
    std::bitset<256> on_chain;
    for (std::uint8_t n : chain) on_chain.set(n);
    const auto fresh = TRY(copy_chain(e, chain, kKeepOriginalSuffix));
    std::bitset<256> copies;
    for (const auto& [n, c] : fresh) copies.set(c);
    // If 9 links to 4 and the chain 4, 5 was copied to 1, 2, then 9 now links to 1 and keeps the
    // old times while 4 is rewritten. Links inside the chain are left alone.
    for (Zone& z : e.zones)
      if (!on_chain[z.idx] && !copies[z.idx] && z.link == root) {
        z.link = fresh.at(root);
        e.changed.set(z.idx);
      }
  }

  // per_day has seven entries and is indexed by day, so the length must be checked before the
  // count.
  if (doc.days.size() > 7) return fail(std::string(kSevenDaysText));
  std::array<std::size_t, 7> per_day{};
  for (std::size_t d = 0; d < doc.days.size(); ++d)
    for (const Period& period : doc.days[d]) {
      ++per_day[d];
      // A period past midnight takes an interval on the following day as well, with Saturday
      // running into Sunday. One that ends exactly at midnight (end 0) has no such tail.
      if (period.next && period.end != 0) ++per_day[(d + 1) % 7];
    }
  // Has to equal the count compile_document expects, the most intervals on any day. Two periods on
  // Monday plus one from 22:00 to 06:00 give Monday 3 and Tuesday 1, so three slots. An empty rule
  // still needs its root.
  const std::size_t need = std::max<std::size_t>(1, *std::max_element(per_day.begin(), per_day.end()));

  // The rule's later slots are kept only while nobody else holds them; else it starts again from its root and
  // the old slots stay as plain zones.
  bool reset = false;
  std::bitset<256> in_slots;
  for (std::uint8_t n : slots) in_slots.set(n);
  // Starts at 1 because people and links that hold the root are meant to follow the rule; in_slots
  // keeps the chain's own links from counting as outside holders.
  for (std::size_t i = 1; i < slots.size() && !reset; ++i) {
    const std::uint8_t n = slots[i];
    reset = anyone_uses(e, n) || std::any_of(e.before.begin(), e.before.end(), [&](const Zone& z) {
              return !in_slots[z.idx] && z.link == n;
            });
  }
  // Slots 4, 5, 6 become 4, 5 for a need of 2, and gain the smallest free number for a need of 4.
  // After a reset, 5 and 6 are still marked as used, so the rule grows into other numbers.
  if (reset) slots = {root};
  if (slots.size() > need) slots.resize(need);
  while (slots.size() < need) slots.push_back(TRY(e.allocate()));

  auto compiled = TRY(compile_document(doc, slots));
  // Old and new slots both count, so a zone whose chain ran through a dropped slot is reported as
  // affected.
  for (std::uint8_t n : previous) e.changed.set(n);
  for (std::uint8_t n : slots) e.changed.set(n);
  std::bitset<256> clear, fresh_slots;
  // Without a reset, a slot the rule no longer needs disappears with the old version: going from
  // 4, 5, 6 to 4, 5 removes 6. After a reset only the root is cleared and the old later slots
  // remain.
  clear.set(root);
  if (!reset)
    for (std::uint8_t n : previous)
      if (!anyone_uses(e, n)) clear.set(n);
  for (std::uint8_t n : slots) fresh_slots.set(n);
  // The old versions must go before the compiled zones are added, or a number would appear twice
  // and validate_zones would refuse the edit.
  std::erase_if(e.zones, [&](const Zone& z) { return clear[z.idx] || fresh_slots[z.idx]; });
  for (Zone& z : compiled) e.zones.push_back(std::move(z));
  // editor_signature hashes the zones in list order, so the list must be in ascending order before
  // signing to match the order it is loaded in.
  std::stable_sort(e.zones.begin(), e.zones.end(), [](const Zone& a, const Zone& b) { return a.idx < b.idx; });
  // Besides the rule's own old editor, one that covers a slot now taken by this rule is dropped,
  // so no slot belongs to two documents.
  std::erase_if(e.editors, [&](const Editor& ed) {
    return ed.doc.root == root ||
           std::any_of(ed.slots.begin(), ed.slots.end(), [&](std::uint8_t n) { return fresh_slots[n]; });
  });
  // Computed before slots is moved into the editor, as it needs the list intact.
  std::string signature = editor_signature(e.zones, slots);
  e.editors.push_back({doc, std::move(slots), std::move(signature)});
  e.selected = root;
  return {};
}

// copy: one zone, or its whole link chain with the rule's document.
Result<void> op_copy(Edit& e, const Payload& p) {
  const std::uint8_t root = TRY(p.number(kRoot));
  const bool full = p.flag(kFull);
  // A single copy still links to the original's next slot; a full copy has its own slots all the
  // way down.
  std::vector<std::uint8_t> chain{root};
  if (full) {
    // fresh.at(root) below needs the root in the copied chain, and a number outside 1 to 63 is
    // where a chain walk stops.
    if (!is_zone_number(root)) return fail(std::string(kNoZoneText));
    chain = TRY(check_zone_link_chain(e.before, root));
  }
  const auto fresh = TRY(copy_chain(e, chain, kCopySuffix));
  e.selected = fresh.at(root);
  if (!full) return {};
  const Editor* old = e.before_editor(root);
  if (!old) return {};
  Editor copy = *old;
  copy.doc.root = fresh.at(root);
  copy.doc.name = core::first_chars(old->doc.name + std::string(kCopySuffix), 40);
  // The last link is translated if its target was copied as well. Slots 4, 5 with end 7, copied to
  // 1, 2, 3, give slots 1, 2 and end 3.
  if (auto it = fresh.find(old->doc.end); it != fresh.end()) copy.doc.end = it->second;
  for (std::uint8_t& n : copy.slots)
    if (auto it = fresh.find(n); it != fresh.end()) n = it->second;
  // The copies sit at the end of e.zones until the final sort, and the signature depends on order,
  // so it is taken over a sorted list.
  std::vector<Zone> sorted = e.zones;
  std::stable_sort(sorted.begin(), sorted.end(), [](const Zone& a, const Zone& b) { return a.idx < b.idx; });
  copy.signature = editor_signature(sorted, copy.slots);
  e.editors.push_back(std::move(copy));
  return {};
}

// delete: the zone (with the rule's later slots nobody else holds), its references moved to the replacement.
Result<void> op_delete(Edit& e, const Payload& p) {
  const std::uint8_t root = TRY(p.number(kRoot));
  const std::uint8_t replacement = TRY(p.number(kReplacement));
  e.selected = replacement;
  if (root == replacement || (replacement != 0 && !e.before_zone(replacement)))
    return fail(std::string(kBadReplacementText));
  if (!e.before_zone(root)) return fail(std::string(kNoZoneText));
  std::bitset<256> replacement_chain;
  if (replacement != 0) {
    for (std::uint8_t n : TRY(check_zone_link_chain(e.before, replacement))) replacement_chain.set(n);
    // Links to the root are about to point at the replacement. If 7 links to 4, deleting 4 in
    // favour of 7 would leave 7 linking to itself.
    if (replacement_chain[root]) return fail(std::string(kReplacementLoopText));
  }
  std::bitset<256> removal;
  removal.set(root);
  if (const Editor* ed = e.before_editor(root)) {
    std::bitset<256> own;
    for (std::uint8_t n : ed->slots) own.set(n);
    for (std::size_t i = 1; i < ed->slots.size(); ++i) {
      const std::uint8_t n = ed->slots[i];
      const bool linked_from_outside = std::any_of(e.before.begin(), e.before.end(),
                                                   [&](const Zone& z) { return !own[z.idx] && z.link == n; });
      // A later slot goes with the rule only if it has no other holder. With rule slots 4, 5 and a
      // replacement 8 that links to 5, slot 5 stays as a zone.
      if (!replacement_chain[n] && !anyone_uses(e, n) && !linked_from_outside) removal.set(n);
    }
  }
  bool in_use = std::any_of(e.read.assignments.begin(), e.read.assignments.end(),
                            [&](const ZoneAssignment& a) { return removal[a.zone] || removal[a.zone2]; });
  // A surviving zone that links to a removed slot counts as use just like a person does, because
  // its chain would otherwise end at a missing slot.
  for (const Zone& z : e.before) in_use = in_use || (!removal[z.idx] && removal[z.link]);
  if (in_use && replacement == 0) return fail(std::string(kStillUsedText));
  if (replacement != 0)
    for (int n = 1; n <= 63; ++n)
      if (removal[n]) e.renumbering[static_cast<std::uint8_t>(n)] = replacement;
  std::erase_if(e.zones, [&](const Zone& z) { return removal[z.idx]; });
  // Links move to the replacement in the same step as the removal, so no remaining zone points at
  // a removed number when the edit is validated.
  for (Zone& z : e.zones)
    if (removal[z.link]) {
      z.link = replacement;
      e.changed.set(z.idx);
    }
  e.changed |= removal;
  // Runs after the removed slots have joined changed, so it drops the deleted rule's editor and
  // also that of a rule whose last link was just redirected and whose document still names the old
  // target. Their remaining slots stay as zones.
  std::erase_if(e.editors, [&](const Editor& ed) {
    return std::any_of(ed.slots.begin(), ed.slots.end(), [&](std::uint8_t n) { return e.changed[n]; });
  });
  return {};
}

// replace: a whole new workspace (a loaded plan or an imported file), with the numbers that vanish mapped.
Result<void> op_replace(Edit& e, const Payload& p) {
  if (!p.get(kSnapshot)) return reader_fault(core::json_missing(p.value, "snapshot"));
  auto snapshot = read_snapshot(*p.get(kSnapshot));
  if (!snapshot) return reader_fault(snapshot.error());
  // Taken over whole; the checks on links and slot values, and on whether each editor fits its
  // zones, come after this returns.
  e.zones = std::move(snapshot->zones);
  e.editors = std::move(snapshot->editors);
  std::bitset<256> fresh;
  for (const Zone& z : e.zones) fresh.set(z.idx);
  const JsonValue* replacements = p.get(kReplacements);
  for (const Zone& old : e.before) {
    // A number that exists on both sides keeps its references and needs no mapping. One without a
    // mapping is passed over here and refused below only if a person uses it.
    if (fresh[old.idx] || !replacements || !replacements->is_object()) continue;
    const JsonValue* to = replacements->find(std::to_string(old.idx));
    // An entry that is not an integer, or is negative, is treated as if it were absent.
    if (!to || !to->is_integer() || to->text.starts_with('-')) continue;
    auto n = to->as_uint64();
    // The upper bound must be tested before fresh is indexed, since the bitset has 256 entries and
    // its operator[] does not check.
    if (!n || *n > 255) return fail(core::kParseTooLarge);
    if (*n == 0 || !fresh[*n]) return fail(std::string(kBadMappingText));
    e.renumbering[old.idx] = static_cast<std::uint8_t>(*n);
  }
  for (const ZoneAssignment& a : e.read.assignments)
    for (std::uint8_t n : {a.zone, a.zone2})
      if (n != 0 && !fresh[n] && !e.renumbering.contains(n))
        return fail("時段 " + std::to_string(n) + " 仍被人員引用，請指定替代對應");
  for (const Zone& z : e.zones)
    if (auto it = e.read.retired.find(z.idx); it != e.read.retired.end() && !it->second)
      return fail("編號 " + std::to_string(z.idx) + " 尚待卡機清理，不能覆蓋");
  // Old and new numbers are all marked, whether or not their content differs, so each person with
  // an existing zone is listed as affected.
  for (const Zone& z : e.before) e.changed.set(z.idx);
  e.changed |= fresh;
  e.selected = 0;
  return {};
}

// {"ok":true,"selected":N,"snapshot":S,"people":[...],"linked":[...],"removed":[...],"changed":[...],
// "moved":[...]}.
std::string edit_result(const Edit& e, std::vector<std::uint8_t>& removed) {
  // Whether each number's chain over the zones before the edit reaches a changed number.
  std::bitset<256> reaches;
  // Every slot a chain passes through counts. If 9 links to 4, 4 to 5, and 5 changed, all three
  // are marked, and 9 and 4 appear as linked unless they changed themselves.
  for (const Zone& z : e.before)
    for (std::uint8_t n : walk_zone_chain(e.before, z.idx))
      if (e.changed[n]) reaches.set(z.idx);
  std::bitset<256> after;
  for (const Zone& z : e.zones) after.set(z.idx);
  std::vector<std::uint32_t> people, moved;
  for (const ZoneAssignment& a : e.read.assignments) {
    if (reaches[a.zone] || reaches[a.zone2]) people.push_back(a.user_no);
    if (e.renumbering.contains(a.zone) || e.renumbering.contains(a.zone2)) moved.push_back(a.user_no);
  }
  std::vector<std::uint8_t> linked, changed;
  for (const Zone& z : e.before) {
    if (!e.changed[z.idx] && reaches[z.idx]) linked.push_back(z.idx);
    // Fills the caller's list, which must start empty, with the old numbers missing from the new
    // state. commit_edit works from it, so this has to run first.
    if (!after[z.idx]) removed.push_back(z.idx);
  }
  for (int n = 0; n < 256; ++n)
    if (e.changed[n]) changed.push_back(static_cast<std::uint8_t>(n));
  std::string out = "{\"ok\":true,\"selected\":";
  core::append_json_uint(out, static_cast<std::uint64_t>(e.selected));
  out += ",\"snapshot\":";
  out += snapshot_json(Snapshot{e.zones, e.editors});
  out += ",\"people\":";
  append_numbers(out, people);
  out += ",\"linked\":";
  append_numbers(out, linked);
  out += ",\"removed\":";
  append_numbers(out, removed);
  out += ",\"changed\":";
  append_numbers(out, changed);
  out += ",\"moved\":";
  append_numbers(out, moved);
  out += '}';
  return out;
}

Result<void> commit_edit(core::Db& db, const Edit& e, const std::vector<std::uint8_t>& removed) {
  // Writes every zone, not just the changed ones, and lifts the retired mark from each number now
  // in use.
  for (const Zone& z : e.zones) {
    TRY(save_time_zones(db, z.idx, z.name, zone_to_time_zone(z)));
    TRY(forget_retired_zone(db, z.idx));
  }
  // A removed number keeps a closed placeholder, so a person who still points at it on a controller is refused
  // there once the controller holds the new table; it stays blocked until every reference is cleared.
  controller::TimeZone placeholder;
  placeholder.link = kEndMarker;
  for (std::uint8_t n : removed) {
    TRY(save_time_zones(db, n, kPlaceholderName, placeholder));
    // The conflict branch covers a number that was retired before; its reusable flag goes back to
    // 0 and it is blocked again.
    TRY(db.run("INSERT INTO timezone_retired(idx,reusable) VALUES(?1,0) ON CONFLICT(idx) DO UPDATE SET reusable=0",
               static_cast<int>(n)));
    // Records one row for each pair of a person who held the number and a device not yet retired:
    // two people and three devices give six rows.
    for (const ZoneAssignment& a : e.read.assignments)
      if (uses(a, n))
        TRY(db.run("INSERT OR IGNORE INTO timezone_retired_refs(idx,user_no,device_key) SELECT ?1,?2,device_key "
                   "FROM configured_devices WHERE retired_at IS NULL",
                   static_cast<int>(n), a.user_no));
  }
  // The order of the mappings does not matter, because a target is a surviving number and so is
  // not itself a source. Each column moves on its own: with 12 mapped to 5, a person with zones 12
  // and 3 ends with 5 and 3.
  for (const auto& [from, to] : e.renumbering)
    TRY(db.run("UPDATE user_access SET zone=CASE WHEN zone=?1 THEN ?2 ELSE zone END,zone2=CASE WHEN zone2=?1 THEN "
               "?2 ELSE zone2 END WHERE zone=?1 OR zone2=?1",
               static_cast<int>(from), static_cast<int>(to)));
  // The table is rebuilt from e.editors, which removes the rows of dropped editors and also stores
  // documents that were adopted from plain chains on load.
  TRY(db.run("DELETE FROM timezone_editors"));
  for (const Editor& ed : e.editors)
    TRY(db.run("INSERT INTO timezone_editors(root,document,slots,signature) VALUES(?1,?2,?3,?4)",
               static_cast<int>(ed.doc.root), document_json(ed.doc), slots_json(ed.slots), ed.signature));
  return {};
}

// A plan name: trimmed, 1 to 60 characters, without the replacement character.
Result<std::string> plan_name(const Payload& p) {
  // A missing name or one that is not a string reads as empty and gets the same refusal. The limit
  // of 60 counts characters, not bytes.
  const JsonValue* v = p.get(kName);
  const std::string name(core::trim_unicode_space(v && v->is_string() ? std::string_view(v->text) : ""));
  if (core::has_replacement_char(name)) return fail(std::string(kPlanNameCharText));
  if (name.empty() || core::utf8_char_count(name) > 60) return fail(std::string(kPlanNameText));
  return name;
}

std::string plan_done() { return "{\"ok\":true,\"msg\":\"" + std::string(kPlanDoneText) + "\"}"; }

Result<std::string> plan_op(core::Db& db, core::Transaction& tx, std::string_view op, const Payload& p,
                            const Snapshot& before) {
  const std::int64_t id = p.integer(kId).value_or(0);
  if (op == "plan_delete") {
    // Answers with success whether or not a plan had this id, unlike a rename, which refuses when
    // no row was updated.
    TRY(db.run("DELETE FROM timezone_profiles WHERE id=?1", id));
    TRY(tx.commit());
    return plan_done();
  }
  const std::string name = TRY(plan_name(p));
  if (op == "plan_rename") {
    if (TRY(db.run("UPDATE timezone_profiles SET name=?1 WHERE id=?2", name, id)) != 1)
      return fail(std::string(kPlanMissingText));
  } else {
    // A plan is the live workspace, never a page's unsaved edit.
    TRY(db.run("INSERT INTO timezone_profiles(name,snapshot) VALUES(?1,?2)", name, snapshot_json(before)));
  }
  TRY(tx.commit());
  return plan_done();
}

Result<std::string> plan_load(core::Db& db, const Payload& p) {
  auto id = p.integer(kId);
  if (!id) return fail(std::string(kPlanIdText));
  auto stored = TRY(db.query_text("SELECT snapshot FROM timezone_profiles WHERE id=?1", *id));
  if (!stored) return fail("方案不存在");
  // The stored text is pasted into the reply unchanged, so it must at least be valid JSON or the
  // whole reply would be broken. Whether it is a proper snapshot is checked when it comes back
  // through replace.
  if (auto parsed = core::parse_json(*stored); !parsed) return fail(core::json_fault_text(parsed.error()));
  return "{\"ok\":true,\"snapshot\":" + *stored + "}";
}

}  // namespace

// Hashes the slot rows, editors, assignments and retired map as one JSON array, so an edit made
// against an older state of any of them is refused. Plans are left out: saving or renaming one
// does not make an open page stale.
std::string timezone_workspace_token(const WorkspaceRead& read) {
  std::string text;
  text.reserve(256 * read.records.size() + 64 * read.assignments.size() + 64);
  text += "[[";
  for (std::size_t i = 0; i < read.records.size(); ++i) {
    if (i) text += ',';
    append_zone_json(text, read.records[i]);
  }
  text += "],[";
  for (std::size_t i = 0; i < read.workspace.editors.size(); ++i) {
    if (i) text += ',';
    append_editor_json(text, read.workspace.editors[i]);
  }
  text += "],";
  append_assignments(text, read.assignments);
  text += ',';
  append_retired(text, read.retired);
  text += ']';
  return core::sha256_hex(text);
}

// Opens no transaction of its own, so the caller needs one if the token must belong to the same
// state as other reads.
Result<std::string> timezone_workspace_token(core::Db& db) {
  return timezone_workspace_token(TRY(read_timezone_workspace(db)));
}

Result<std::string> timezones_workspace_json(core::Db& db) {
  // A read transaction that is never committed: the plans, token, workspace, assignments and retired map
  // belong to one database state.
  auto tx = TRY(core::Transaction::begin(db, core::Transaction::Kind::deferred));
  auto plans = TRY(db.prepare("SELECT id,name FROM timezone_profiles ORDER BY name,id"));
  std::string plan_list = "[";
  while (TRY(plans.step())) {
    // A length above 1 means an entry already follows the opening bracket.
    if (plan_list.size() > 1) plan_list += ',';
    plan_list += "{\"id\":";
    core::append_json_uint(plan_list, static_cast<std::uint64_t>(plans.int64(0)));
    plan_list += ",\"name\":";
    core::append_json_string(plan_list, plans.text(1));
    plan_list += '}';
  }
  plan_list += ']';
  const WorkspaceRead read = TRY(read_timezone_workspace(db));
  std::string out = "{\"ok\":true,\"token\":\"" + timezone_workspace_token(read) + "\",\"snapshot\":";
  out += snapshot_json(read.workspace);
  out += ",\"members\":";
  append_assignments(out, read.assignments);
  out += ",\"plans\":" + plan_list + ",\"retired\":";
  append_retired(out, read.retired);
  out += ",\"limits\":{\"E\":63,\"H\":11}}";
  return out;
}

Result<std::string> timezone_editor_op(core::Db& db, const JsonValue& payload) {
  // An immediate transaction takes SQLite's write lock before the read, so no other writer can
  // change the workspace between the token check and the commit. Returning without a commit
  // discards the work.
  auto tx = TRY(core::Transaction::begin(db, core::Transaction::Kind::immediate));
  const WorkspaceRead read = TRY(read_timezone_workspace(db));
  Payload p{payload};
  if (payload.is_object()) {
    auto members = core::json_record_members(payload, "payload", kMemberNames);
    if (!members) return fail(core::json_fault_text(members.error()));
    p.m = std::move(*members);
  }
  if (!p.get(kOp) || !p.get(kOp)->is_string()) return fail(std::string(kNoOpText));
  const std::string op = p.get(kOp)->text;
  // Comes before the token check because loading a plan writes nothing and does not depend on the
  // live workspace.
  if (op == "plan_load") return plan_load(db, p);
  const JsonValue* token = p.get(kToken);
  if (!token || !token->is_string() || token->text != timezone_workspace_token(read))
    return fail(std::string(kStaleWorkspaceText));
  if (op == "plan_save" || op == "plan_rename" || op == "plan_delete")
    return plan_op(db, tx, op, p, read.workspace);

  Edit e(read);
  if (op == "save") TRY(op_save(e, p));
  else if (op == "copy") TRY(op_copy(e, p));
  else if (op == "delete") TRY(op_delete(e, p));
  else if (op == "replace") TRY(op_replace(e, p));
  else return fail(std::string(kUnknownOpText));

  // The operations may leave zones appended or, from a snapshot, in any order; the signature check
  // below and the reply both need ascending numbers.
  std::stable_sort(e.zones.begin(), e.zones.end(), [](const Zone& a, const Zone& b) { return a.idx < b.idx; });
  TRY(validate_zones(e.zones, ZoneSource::stored));
  // Removes editors whose slots the operation altered, as when isolate redirects a link in another
  // rule, and imported ones that do not fit their zones. The zones themselves stay.
  std::erase_if(e.editors, [&](const Editor& ed) { return !editor_in_sync(e.zones, ed); });
  std::vector<std::uint8_t> removed;
  std::string reply = edit_result(e, removed);
  if (p.flag(kPreview)) return reply;  // rolled back: a preview never writes
  TRY(commit_edit(db, e, removed));
  TRY(tx.commit());
  // Its own transaction; a failure only leaves numbers blocked until the next refresh.
  (void)refresh_retired_zones(db);
  return reply;
}

}  // namespace vorn::access
