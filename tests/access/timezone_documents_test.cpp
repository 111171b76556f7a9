// The editor's documents: compiling a document into its chain of slots, the slot-set and chain rules, the
// signature, the strict record readers, and the workspace load on a real database (stale and retired editors
// dropped, plain chains adopted under rules a to h), the strict slot reader and the H-series limit.
#include "access/timezone_documents.h"

#include "access/time_zone_slots.h"
#include "core/sha256.h"
#include "support/db_fixture.h"

namespace vorn::access {
namespace {

using Days = std::vector<std::pair<int, std::vector<Period>>>;  // (weekday, periods), Sunday = 0

// Days not listed get no periods, and a day listed twice keeps its last entry. Level and holiday
// pass stay at their defaults, so a test that needs others sets them on the result.
Document doc(std::string name, const Days& days, std::uint8_t end = 127, std::uint8_t root = 1) {
  Document d;
  d.root = root;
  d.name = std::move(name);
  d.end = end;
  d.days.resize(7);
  for (const auto& [day, periods] : days) d.days[day] = periods;
  return d;
}
// Monday to Friday, since Sunday is 0.
Days weekdays(std::vector<Period> periods) {
  Days out;
  for (int d = 1; d <= 5; ++d) out.push_back({d, periods});
  return out;
}
// An empty name is replaced by one built from the number, so a zone passes the name rule unless a
// test gives it a bad name on purpose.
Zone zone(std::uint8_t idx, std::uint8_t link, std::array<controller::ZoneSpan, 7> days = {},
          std::string name = "", std::uint8_t level = 0) {
  Zone z;
  z.idx = idx;
  z.name = name.empty() ? "時段" + std::to_string(idx) : name;
  z.link = link;
  z.level = level;
  z.days = days;
  return z;
}
// A success becomes a fixed text, so a document that is wrongly accepted shows up as a plain text
// mismatch.
std::string error_of(const Result<std::vector<Zone>>& r) { return r ? "<ok>" : r.error().message; }

TEST(CompileDocument, TurnsPeriodsIntoAChainOfSlots) {
  // One period on weekdays: one slot, the weekend (0, 0), link = end.
  auto one = compile_document(doc("日班", weekdays({{480, 1020}}), 127), {3});
  ASSERT_TRUE(one) << one.error().message;
  ASSERT_EQ(one->size(), 1u);
  EXPECT_EQ((*one)[0].idx, 3);
  EXPECT_EQ((*one)[0].name, "日班");
  EXPECT_EQ((*one)[0].link, 127);
  EXPECT_EQ((*one)[0].days, (std::array<controller::ZoneSpan, 7>{{{0, 0}, {480, 1020}, {480, 1020}, {480, 1020},
                                                                  {480, 1020}, {480, 1020}, {0, 0}}}));

  // A split shift needs two numbers; reversed order compiles the same.
  const auto split = compile_document(doc(" 早班 ", {{1, {{480, 720}, {780, 1020}}}}, 0), {4, 9}).value();
  // The name is trimmed and the periods are sorted before they are spread over the slots, so both
  // spellings give equal results. Slot 4 links to 9, the next number given, and the last slot
  // takes the document's end, here 0.
  EXPECT_EQ(compile_document(doc("早班", {{1, {{780, 1020}, {480, 720}}}}, 0), {4, 9}).value(), split);
  ASSERT_EQ(split.size(), 2u);
  EXPECT_EQ(split[0].name, "早班");
  EXPECT_EQ(split[0].link, 9);
  EXPECT_EQ(split[0].days[1], (controller::ZoneSpan{480, 720}));
  EXPECT_EQ(split[1].idx, 9);
  EXPECT_EQ(split[1].name, "早班 · 2");
  EXPECT_EQ(split[1].link, 0);
  EXPECT_EQ(split[1].days[1], (controller::ZoneSpan{780, 1020}));
  EXPECT_EQ(split[1].days[2], (controller::ZoneSpan{0, 0}));

  struct Case {
    const char* what;
    Days days;
    std::vector<std::pair<int, controller::ZoneSpan>> expect;  // the only days not (0, 0) of the one slot
  };
  // A period past midnight is cut in two: its own day runs to 1439 and the rest starts at 0 on the
  // next day, with Saturday running on into Sunday. An overnight end of 0 leaves no rest, so the
  // next day gets nothing. An end of 1440 is stored as 1439.
  const Case cases[] = {
      {"Saturday overnight onto Sunday", {{6, {{1320, 360, true}}}}, {{0, {0, 360}}, {6, {1320, 1439}}}},
      {"22:00 to 22:00 overnight is 24 hours", {{2, {{1320, 1320, true}}}}, {{2, {1320, 1439}}, {3, {0, 1320}}}},
      {"22:00 to 00:00 overnight stays on its day", {{2, {{1320, 0, true}}}}, {{2, {1320, 1439}}}},
      {"0 to 1440 is the whole day", {{4, {{0, 1440}}}}, {{4, {0, 1439}}}},
      {"no periods at all", {}, {}},
  };
  for (const Case& c : cases) {
    auto r = compile_document(doc("班", c.days), {5});
    ASSERT_TRUE(r) << c.what << ": " << r.error().message;
    // Starts with (0, 0) on each day, so a period that lands on a day not listed in the case fails
    // too.
    std::array<controller::ZoneSpan, 7> want{};
    for (const auto& [d, span] : c.expect) want[d] = span;
    EXPECT_EQ((*r)[0].days, want) << c.what;
  }

  // A 40-character name gives later slot names cut to 40 characters.
  const std::string forty(40, 'A');
  // The 40 letters plus the four characters of the suffix make 44; cutting to 40 removes the
  // suffix again, so both slots carry the same name.
  auto long_name = compile_document(doc(forty, {{1, {{480, 720}, {780, 1020}}}}), {1, 2}).value();
  EXPECT_EQ(long_name[1].name, forty);
}

// Each case is meant to break one rule, so the exact text shows which check refused it. Texts
// shared by several cases stand for one check with several conditions.
TEST(CompileDocument, RefusesWhatCannotBeSlots) {
  const std::string bad_name = "請填寫名稱、七天時間與有效的等級／連結";
  const std::string bad_time = "請填有效起訖時間；跨夜結束時間應早於或等於開始時間，全天請選全天";
  const std::string overlap = "每日區間重疊，包含前一天跨夜延伸的時間，請調整";
  Document six = doc("班", {});
  six.days.resize(6);
  Document level = doc("班", {});
  level.level = 64;
  std::vector<Period> many;
  // The last period is 1260 to 1270, so the 64 periods fit in the day with gaps between them and
  // nothing but their number can be refused. The case gives a single slot number, yet the text is
  // about the periods, so that limit is tested before the slot count.
  for (int i = 0; i < 64; ++i) many.push_back({static_cast<std::uint16_t>(i * 20), static_cast<std::uint16_t>(i * 20 + 10)});
  struct Case {
    const char* what;
    Document d;
    std::vector<std::uint8_t> slots;
    std::string text;
  };
  // Interval ends count as inside, so 480 to 720 and 720 to 1020 overlap. Friday's 1320 to 120
  // leaves 0 to 120 on Saturday, which meets 60 to 300. An overnight 600 to 700 would last 25
  // hours and 40 minutes, more than the one day allowed. Too many slot numbers are refused just
  // like too few.
  const Case cases[] = {
      {"touching intervals", doc("班", {{1, {{480, 720}, {720, 1020}}}}), {1, 2}, overlap},
      {"Friday overnight into Saturday's period", doc("班", {{5, {{1320, 120, true}}}, {6, {{60, 300}}}}), {1, 2},
       overlap},
      {"three slots needed, two given", doc("班", {{1, {{60, 120}, {180, 240}, {300, 360}}}}), {1, 2},
       "時段空號分配不一致"},
      {"one slot needed, two given", doc("班", {{1, {{60, 120}}}}), {1, 2}, "時段空號分配不一致"},
      {"41 characters", doc(std::string(41, 'A'), {}), {1}, bad_name},
      {"blanks only", doc(" \t　", {}), {1}, bad_name},
      {"six days", six, {1}, bad_name},
      {"level 64", level, {1}, bad_name},
      {"end 128", doc("班", {}, 128), {1}, bad_name},
      {"replacement character", doc("班\xEF\xBF\xBD", {}), {1}, "時段名稱含有無法辨識的字元，請重新輸入名稱後再儲存。"},
      {"64 periods on a day", doc("班", {{1, many}}), {1}, "單日時間段過多"},
      {"start 1440", doc("班", {{1, {{1440, 1440}}}}), {1}, bad_time},
      {"end 1441", doc("班", {{1, {{0, 1441}}}}), {1}, bad_time},
      {"same-day end not after start", doc("班", {{1, {{600, 600}}}}), {1}, bad_time},
      {"overnight end after start", doc("班", {{1, {{600, 700, true}}}}), {1}, bad_time},
  };
  for (const Case& c : cases) EXPECT_EQ(error_of(compile_document(c.d, c.slots)), c.text) << c.what;
  // The last argument says how many of the listed numbers to use. Two periods on Monday need two
  // slots, so 2 compiles and 3 does not, although three numbers are there.
  EXPECT_TRUE(document_compiles(doc("班", {{1, {{60, 120}, {180, 240}}}}), {1, 2, 3}, 2));
  EXPECT_FALSE(document_compiles(doc("班", {{1, {{60, 120}, {180, 240}}}}), {1, 2, 3}, 3));
}

// The same zones are checked under both sources, because stored slots are judged more mildly than
// those of a slot file.
TEST(ZoneChains, ValidateAndFollowLinks) {
  struct Case {
    const char* what;
    std::vector<Zone> zones;
    std::string text;         // empty: valid
    std::string stored_text;  // the same for stored slots, where it differs ("-": as text)
  };
  // The four day tables mark the edges of the time rule: an end before its start, an end of 1440,
  // a start of 1440, and 1441.
  std::array<controller::ZoneSpan, 7> late{};
  late[2] = {700, 600};
  std::array<controller::ZoneSpan, 7> past{};
  past[0] = {0, 1440};
  std::array<controller::ZoneSpan, 7> midnight{};
  midnight[3] = {1440, 1440};
  std::array<controller::ZoneSpan, 7> beyond{};
  beyond[6] = {0, 1441};
  // A link of 0, 70 or 127 ends a chain, 9 must exist as a slot, and 128 is invalid. Stored slots
  // may have a long name and a minute of 1440, but 1441, a reversed day and a bad level are
  // refused in both sources.
  const Case cases[] = {
      {"a plain chain ending at 127", {zone(1, 2), zone(2, 127)}, "", "-"},
      {"link 70 ends the chain like 0", {zone(1, 70), zone(2, 0)}, "", "-"},
      {"self-link", {zone(3, 3)}, "時段 3 形成循環連結", "-"},
      {"a cycle of two", {zone(1, 2), zone(2, 1)}, "時段 1 形成循環連結", "-"},
      {"a missing slot", {zone(1, 9)}, "連結到不存在的時段 9", "-"},
      {"number 0", {zone(0, 0)}, "時段編號需為不重複的 1～63", "-"},
      {"number 64", {zone(64, 0)}, "時段編號需為不重複的 1～63", "-"},
      {"a repeated number", {zone(4, 0), zone(4, 0)}, "時段編號需為不重複的 1～63", "-"},
      {"name of 41 characters", {zone(5, 0, {}, std::string(41, 'x'))}, "時段 5 的名稱、等級、連結或每日時間無效", ""},
      {"level 64", {zone(5, 0, {}, "", 64)}, "時段 5 的名稱、等級、連結或每日時間無效", "-"},
      {"link 128", {zone(5, 128)}, "時段 5 的名稱、等級、連結或每日時間無效", "-"},
      {"end before start", {zone(6, 0, late)}, "時段 6 的名稱、等級、連結或每日時間無效", "-"},
      {"minute 1440", {zone(7, 0, past)}, "時段 7 的名稱、等級、連結或每日時間無效", ""},
      {"start 1440", {zone(7, 0, midnight)}, "時段 7 的名稱、等級、連結或每日時間無效", ""},
      {"minute 1441", {zone(8, 0, beyond)}, "時段 8 的名稱、等級、連結或每日時間無效", "-"},
  };
  for (const Case& c : cases) {
    auto r = validate_zones(c.zones, ZoneSource::slot_file);
    EXPECT_EQ(r ? "" : r.error().message, c.text) << c.what;
    auto stored = validate_zones(c.zones, ZoneSource::stored);
    // A dash means that both sources give the same result; an empty stored text means the zone is
    // accepted there although a slot file is refused.
    EXPECT_EQ(stored ? "" : stored.error().message, c.stored_text == "-" ? c.text : c.stored_text) << c.what;
  }
  // Three slots form a ring and slot 5 points to a missing 9. The walk reports no error: it stops
  // before a number it has already visited and before a slot that does not exist.
  const std::vector<Zone> loop{zone(1, 2), zone(2, 3), zone(3, 1), zone(5, 9)};
  EXPECT_EQ(walk_zone_chain(loop, 2), (std::vector<std::uint8_t>{2, 3, 1}));
  EXPECT_EQ(walk_zone_chain(loop, 5), (std::vector<std::uint8_t>{5}));
  EXPECT_EQ(walk_zone_chain(loop, 0), (std::vector<std::uint8_t>{}));
  // Unlike the walk, this check can fail, and on success it returns the numbers of the chain from
  // the given start.
  EXPECT_EQ(check_zone_link_chain({zone(1, 2), zone(2, 70)}, 1).value(), (std::vector<std::uint8_t>{1, 2}));
}

TEST(EditorSignature, HashesTheCoveredZonesInListOrderNamesIncluded) {
  std::array<controller::ZoneSpan, 7> days{};
  days[1] = {480, 720};
  const std::vector<Zone> zones{zone(1, 0), zone(2, 3, days, "早\"班\t/"), zone(3, 127), zone(9, 0)};
  // The exact bytes that are hashed. The zones stand in list order, 2 then 3, although the slots
  // are given as 3 and 2; zones 1 and 9 are not covered. Quote and tab are escaped and the slash
  // is not. Another member order or spacing would make the signatures already stored stale.
  const std::string text =
      R"([{"idx":2,"name":"早\"班\t/","holiday_pass":false,"link":3,"level":0,"days":[[0,0],[480,720],[0,0],)"
      R"([0,0],[0,0],[0,0],[0,0]]},{"idx":3,"name":"時段3","holiday_pass":false,"link":127,"level":0,"days":)"
      R"([[0,0],[0,0],[0,0],[0,0],[0,0],[0,0],[0,0]]}])";
  EXPECT_EQ(editor_signature(zones, {3, 2}), core::sha256_hex(text));
  std::vector<Zone> renamed = zones;
  // Index 2 is zone 3, one of the two covered.
  renamed[2].name = "新名";
  EXPECT_NE(editor_signature(renamed, {3, 2}), editor_signature(zones, {3, 2}));

  // In sync: the signature matches and the compiled zones equal the slots (names are not compared).
  const Document d = doc("日班", weekdays({{480, 1020}}), 127, 4);
  std::vector<Zone> compiled = compile_document(d, {4}).value();
  // Signed over the compiled slots, so this editor starts in sync. Each change below is tested
  // first with the old signature or after signing again, to separate the two conditions.
  Editor e{d, {4}, editor_signature(compiled, {4})};
  EXPECT_TRUE(editor_in_sync(compiled, e));
  compiled[0].name = "別名";
  EXPECT_FALSE(editor_in_sync(compiled, e));
  e.signature = editor_signature(compiled, {4});
  EXPECT_TRUE(editor_in_sync(compiled, e));
  // Signed again, the signature fits the slots, but the document still compiles to level 0 and the
  // slot says 3, so the second condition fails by itself.
  compiled[0].level = 3;
  e.signature = editor_signature(compiled, {4});
  EXPECT_FALSE(editor_in_sync(compiled, e));
  // The SHA-256 digest of abc is a published test value that starts with ba; this checks the form
  // that returns raw bytes.
  EXPECT_EQ(sha256_digest("abc")[0], 0xba);
}

// A parse fault and a fault of the record reader have the same type, so both reach the caller
// unchanged.
core::JsonResult<Snapshot> snapshot_of(std::string_view text) {
  auto v = core::parse_json(text);
  if (!v) return std::unexpected(v.error());
  return read_snapshot(*v);
}

TEST(EditorRecords, ReadStrictlyAndWriteBack) {
  const std::string zone_json =
      R"({"idx":2,"name":"早班","holiday_pass":true,"link":3,"level":5,"days":[[0,0],[480,720],[0,0],[0,0],)"
      R"([0,0],[0,0],[0,0]]})";
  const std::string doc_json =
      R"({"root":2,"name":"早班","holiday_pass":false,"level":0,"end":127,"days":[[],[{"start":480,"end":720,)"
      R"("next":false}],[],[],[],[],[]]})";
  const std::string text = R"({"zones":[)" + zone_json + R"(],"editors":[{"doc":)" + doc_json +
                           R"(,"slots":[2],"signature":"x"}]})";
  auto s = snapshot_of(text);
  ASSERT_TRUE(s) << core::json_fault_text(s.error());
  // Compared as text, so the members above are written in the order the writer uses; a reordering
  // there breaks this line.
  EXPECT_EQ(snapshot_json(*s), text);
  // A snapshot may also be an array with the zone list as its first element. One element is enough
  // and leaves the editors empty, while none or three are refused.
  EXPECT_EQ(snapshot_of("[[" + zone_json + "]]").value().zones, s->zones);
  EXPECT_EQ(snapshot_of(R"({"zones":[],"other":1})").value().editors.size(), 0u);
  // next may be left out; unknown members are skipped.
  auto loose = snapshot_of(R"({"zones":[],"editors":[{"doc":{"root":1,"name":"a","holiday_pass":false,"level":0,)"
                           R"("end":0,"days":[[{"start":1,"end":2,"note":"x"}]]},"slots":[1],"signature":""}]})");
  ASSERT_TRUE(loose);
  // The reader accepted a document with a single day. The rule of seven days belongs to
  // compile_document, whereas a zone's own days are counted while reading.
  EXPECT_EQ(loose->editors[0].doc.days[0][0], (Period{1, 2, false}));

  struct Case {
    const char* what;
    std::string text;
    core::JsonFault::Kind kind;
    std::string name;
  };
  using K = core::JsonFault::Kind;
  // The fault names the member where reading stopped, also deep inside a document. A minute has no
  // name of its own, so its fault names days. The last two cases also have an empty days list, yet
  // the fault reported is that of the other member.
  const Case cases[] = {
      {"zones missing", R"({"editors":[]})", K::missing, "zones"},
      {"zones twice", R"({"zones":[],"zones":[]})", K::duplicate, "zones"},
      {"an empty array", "[]", K::invalid_length, "snapshot"},
      {"an array of three", "[[],[],[]]", K::invalid_length, "snapshot"},
      {"a period's start twice, deep inside",
       R"({"zones":[],"editors":[{"doc":{"root":1,"name":"a","holiday_pass":false,"level":0,"end":0,"days":[[)"
       R"({"start":1,"start":2,"end":3}]]},"slots":[1],"signature":""}]})",
       K::duplicate, "start"},
      {"a root of 300",
       R"({"zones":[],"editors":[{"doc":{"root":300,"name":"a","holiday_pass":false,"level":0,"end":0,)"
       R"("days":[]},"slots":[1],"signature":""}]})",
       K::invalid_value, "root"},
      {"a negative minute", R"([[{"idx":1,"name":"","holiday_pass":false,"link":0,"level":0,"days":[[-1,0],[0,0],)"
                            R"([0,0],[0,0],[0,0],[0,0],[0,0]]}]])",
       K::invalid_value, "days"},
      {"six days", R"([[{"idx":1,"name":"","holiday_pass":false,"link":0,"level":0,"days":[[0,0],[0,0],[0,0],)"
                   R"([0,0],[0,0],[0,0]]}]])",
       K::invalid_length, "days"},
      {"a zone without its name", R"([[{"idx":1,"holiday_pass":false,"link":0,"level":0,"days":[]}]])", K::missing,
       "name"},
      {"holiday_pass as a number", R"([[{"idx":1,"name":"","holiday_pass":1,"link":0,"level":0,"days":[]}]])",
       K::invalid_type, "holiday_pass"},
  };
  for (const Case& c : cases) {
    auto r = snapshot_of(c.text);
    ASSERT_FALSE(r) << c.what;
    EXPECT_EQ(r.error().kind, c.kind) << c.what << ": " << core::json_fault_text(r.error());
    EXPECT_EQ(r.error().name, c.name) << c.what;
  }
}

// Fills the tables directly and then loads the workspace, so a test can set up states that the
// editor itself would not save.
class Workspace : public vorn::test::DbTest {
 protected:
  // Links are not checked here: a chain may be put first slot first, and a link to a missing slot
  // can be stored.
  void put(const Zone& z) { ASSERT_TRUE(save_time_zones(db(), z.idx, z.name, zone_to_time_zone(z))); }
  void person(int user_no, int zone, int zone2 = 0) {
    exec("INSERT INTO users(user_no,card_tag,name) VALUES(" + std::to_string(user_no) + "," +
         std::to_string(1000 + user_no) + ",'人" + std::to_string(user_no) + "');INSERT INTO user_access(user_no,mode,"
         "zone,group_id,zone2) VALUES(" + std::to_string(user_no) + ",1," + std::to_string(zone) + ",0," +
         std::to_string(zone2) + ")");
  }
  // Takes the signature as given, so a test can store an editor that does not fit its slots.
  void store(const Editor& e) {
    ASSERT_TRUE(db().run("INSERT INTO timezone_editors(root,document,slots,signature) VALUES(?1,?2,?3,?4)",
                         static_cast<int>(e.doc.root), document_json(e.doc), slots_json(e.slots), e.signature));
  }
  // The slot lists of the loaded workspace's editors.
  std::vector<std::vector<std::uint8_t>> editors() {
    // Stored and adopted editors come back in one list. A test that needs to know which kind it
    // got must rule the other out by its rows.
    auto ws = load_timezone_workspace(db());
    EXPECT_TRUE(ws) << ws.error().message;
    std::vector<std::vector<std::uint8_t>> out;
    for (const Editor& e : ws->editors) out.push_back(e.slots);
    return out;
  }
};

std::array<controller::ZoneSpan, 7> monday(std::uint16_t s, std::uint16_t e) {
  std::array<controller::ZoneSpan, 7> d{};
  d[1] = {s, e};
  return d;
}

TEST_F(Workspace, AdoptsOnlyPlainChains) {
  struct Case {
    const char* rule;
    std::vector<Zone> zones;
    std::vector<std::pair<int, int>> people;  // (zone, zone2)
    std::vector<std::vector<std::uint8_t>> adopted;
  };
  // Someone's main zone on the first slot does no harm, but a later slot used directly blocks
  // adoption. A document has one level, so slots with levels 0 and 3 cannot come from one. In the
  // last case 480 to 720 meets 600 to 1020, which would not compile.
  const Case cases[] = {
      {"a two-slot chain", {zone(1, 2, monday(480, 720)), zone(2, 127, monday(780, 1020))}, {{1, 0}}, {{1, 2}}},
      {"b: a slot linked to is no start; c: a chain to a missing slot",
       {zone(1, 2, monday(480, 720)), zone(2, 9, monday(780, 1020))}, {}, {}},
      {"d: a single slot", {zone(1, 127, monday(480, 720))}, {}, {}},
      {"e: a later slot is someone's zone2", {zone(1, 2, monday(480, 720)), zone(2, 127, monday(780, 1020))},
       {{1, 2}}, {}},
      {"f: a slot outside links into the chain",
       {zone(1, 2, monday(480, 720)), zone(2, 127, monday(780, 1020)), zone(5, 2, monday(60, 90))}, {}, {}},
      {"g: levels differ", {zone(1, 2, monday(480, 720)), zone(2, 127, monday(780, 1020), "", 3)}, {}, {}},
      {"h: the pairs overlap", {zone(1, 2, monday(480, 720)), zone(2, 127, monday(600, 1020))}, {}, {}},
  };
  int user = 1;
  for (const Case& c : cases) {
    // Slots or people left from the case before could link into the next chain or use one of its
    // slots, and so change the result.
    exec("DELETE FROM time_zones;DELETE FROM user_access;DELETE FROM users");
    for (const Zone& z : c.zones) put(z);
    for (const auto& [z1, z2] : c.people) person(user++, z1, z2);
    EXPECT_EQ(editors(), c.adopted) << c.rule;
  }
  // The adopted document: the first slot's name, the last slot's link, and (0, 1439) read as the whole day.
  exec("DELETE FROM time_zones");
  // Sunday is 0 to 1439 and Monday holds the first half of a split shift; slot 4 adds the second
  // half, so Monday ends up with two periods in the document.
  std::array<controller::ZoneSpan, 7> all{};
  all[0] = {0, 1439};
  all[1] = {480, 720};
  put(zone(3, 4, all, "早班"));
  put(zone(4, 0, monday(780, 1020), "早班 · 2"));
  const Snapshot ws = load_timezone_workspace(db()).value();
  ASSERT_EQ(ws.editors.size(), 1u);
  const Document& d = ws.editors[0].doc;
  EXPECT_EQ(d.root, 3);
  EXPECT_EQ(d.name, "早班");
  EXPECT_EQ(d.end, 0);
  EXPECT_EQ(d.days[0], (std::vector<Period>{{0, 1440, false}}));
  EXPECT_EQ(d.days[1], (std::vector<Period>{{480, 720, false}, {780, 1020, false}}));
  // The load turned 1439 into 1440 and compiling turns it back, so the adopted document gives
  // exactly the slots it came from.
  EXPECT_TRUE(editor_in_sync(ws.zones, ws.editors[0]));
}

TEST_F(Workspace, DropsStaleAndRetiredEditorsAndReadsSlotsStrictly) {
  const Document d = doc("早班", {{1, {{480, 720}, {780, 1020}}}}, 127, 1);
  const std::vector<Zone> compiled = compile_document(d, {1, 2}).value();
  for (const Zone& z : compiled) put(z);
  put(zone(7, 127, monday(60, 120)));
  // This blocks adoption, so a result of slots 1 and 2 below can come from the stored editor
  // alone.
  person(1, 1, 2);  // the second slot is someone's zone2: the chain is no plain chain
  store({d, {1, 2}, editor_signature(compiled, {1, 2})});
  store({doc("壞", {}, 127, 9), {9}, "not json"});
  // An unreadable document, like the one with a bad signature above, is dropped on its own and
  // does not make the load fail.
  exec("INSERT INTO timezone_editors(root,document,slots,signature) VALUES(8,'{','[8]','')");
  EXPECT_EQ(editors(), (std::vector<std::vector<std::uint8_t>>{{1, 2}}));

  // A new name by the single-slot road makes the stored document stale; the chain is not adopted either.
  exec("UPDATE time_zones SET name='改名' WHERE idx=2");
  EXPECT_EQ(editors(), (std::vector<std::vector<std::uint8_t>>{}));
  // The editor is back once the name is restored, so the load had left its row in the table and
  // merely passed over it.
  exec("UPDATE time_zones SET name='早班 · 2' WHERE idx=2");
  EXPECT_EQ(editors().size(), 1u);
  // Without the zone2 the renamed chain is adopted again, with the slots' current names.
  exec("UPDATE user_access SET zone2=0;UPDATE time_zones SET name='改名' WHERE idx=2");
  auto ws = load_timezone_workspace(db()).value();
  ASSERT_EQ(ws.editors.size(), 1u);
  EXPECT_EQ(ws.editors[0].signature, editor_signature(ws.zones, {1, 2}));
  // The signature was made anew from the renamed slot and is not the one stored with the old
  // editor.
  EXPECT_NE(ws.editors[0].signature, editor_signature(compiled, {1, 2}));

  // A retired number is left out of the workspace, and an editor covering it is stale.
  exec("UPDATE time_zones SET name='早班 · 2' WHERE idx=2;INSERT INTO timezone_retired(idx,reusable) VALUES(2,1)");
  ws = load_timezone_workspace(db()).value();
  EXPECT_EQ(ws.zones.size(), 2u);
  EXPECT_EQ(ws.zones[1].idx, 7);
  EXPECT_TRUE(ws.editors.empty());

  struct Bad {
    const char* days;
    const char* text;
  };
  // A count other than 14 is reported as incomplete, and a piece that is no plain number as
  // invalid. A sign, a leading blank, an empty text or 65536, one more than 16 bits hold, all
  // count as invalid, where the reader for controller writes skips or trims.
  const Bad bad[] = {
      {"0,0,480,1020,0,0,0,0,0,0,0,0,0", "時段 7 的每日資料不完整"},
      {"0,0,480,1020,0,0,0,0,0,0,0,0,0,0,0", "時段 7 的每日資料不完整"},
      {"", "時段 7 的每日資料無效"},
      {"0,0,480,1020,0,0,0,0,0,0,0,0,0,a", "時段 7 的每日資料無效"},
      {"0,0,+480,1020,0,0,0,0,0,0,0,0,0,0", "時段 7 的每日資料無效"},
      {"0,0, 480,1020,0,0,0,0,0,0,0,0,0,0", "時段 7 的每日資料無效"},
      {"0,0,65536,1020,0,0,0,0,0,0,0,0,0,0", "時段 7 的每日資料無效"},
  };
  for (const Bad& b : bad) {
    ASSERT_TRUE(db().run("UPDATE time_zones SET days=?1 WHERE idx=7", b.days));
    // One bad row fails the whole load, although the other slots are readable.
    auto r = load_timezone_workspace(db());
    EXPECT_EQ(r ? "<ok>" : r.error().message, b.text) << b.days;
  }
}

TEST_F(Workspace, TheHSeriesLimitNamesTheNumbersAbove11) {
  put(zone(3, 127, monday(60, 120)));
  put(zone(12, 127, monday(60, 120)));
  // Slot 12 is already stored, so this shows that the limit depends on the flag and not on the
  // table alone.
  EXPECT_TRUE(check_h_series_zone_limit(db(), false));
  auto h = check_h_series_zone_limit(db(), true);
  ASSERT_FALSE(h);
  EXPECT_EQ(h.error().message,
            "此 H 系列最多支援時段 1～11，設定含 12；整套時段未寫入，請調整編號／段數或改選支援的卡機");
  put(zone(40, 127, monday(60, 120)));
  // The message lists each number above 11 and leaves out 3, which the series can take.
  EXPECT_EQ(check_h_series_zone_limit(db(), true).error().message,
            "此 H 系列最多支援時段 1～11，設定含 12、40；整套時段未寫入，請調整編號／段數或改選支援的卡機");
  // The rows of 12 and 40 are still in time_zones, but retired numbers do not count, even while
  // they cannot be reused yet.
  exec("INSERT INTO timezone_retired(idx,reusable) VALUES(12,0),(40,0)");
  EXPECT_TRUE(check_h_series_zone_limit(db(), true));
}

}  // namespace
}  // namespace vorn::access
