// The shift record: validate_shift's ten checks with their bounds and order, the strict reader's object and
// array forms with its messages, and both writers read back.
#include "attendance/shift.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/json_value.h"

namespace vorn::attendance {
namespace {

// The valid starting point for the tests: one segment from minute 480 (08:00) to 1020 (17:00),
// with the other fields at their defaults. Since this shift passes validation by itself, a refusal
// after a single edit can only come from that edit.
Shift day_shift() {
  Shift s;
  s.name = "日班";
  s.segments = {{480, 1020}};
  return s;
}

// Folds success and refusal into one string, so that a table row can state either outcome in the
// same column. The message is compared whole, so a refusal by the wrong check fails the row too.
std::string check(const Shift& s) {
  auto r = validate_shift(s);
  return r ? "ok" : r.error().message;
}

// Every row edits a valid shift and names the one message expected. Limits are mostly tested from
// both sides, such as flex 180 against 181 or 200 device keys against 201. Rows that break two
// rules at once fix which check speaks first, so reordering the checks in validate_shift can fail
// here even if every bound stays the same.
TEST(ValidateShift, EachCheckWithItsBoundsInOrder) {
  constexpr const char* kName = "班別名稱需為 1～40 個字";
  constexpr const char* kCount = "工作時段需有 1～4 段";
  constexpr const char* kFirst = "第一段開始需位於當日";
  constexpr const char* kLong = "一個班別不得超過 24 小時；請拆成不同班次";
  constexpr const char* kOrder = "工作時段須依序排列、結束晚於開始且不得重疊";
  constexpr const char* kBreaks = "休息時段最多 8 段";
  constexpr const char* kBreak = "無薪休息須在工作段內且不得重疊；工作段之間的空檔不必再設定休息";
  constexpr const char* kRange = "彈性到班、寬限或打卡範圍超出允許值";
  constexpr const char* kFlex = "彈性到班限單段班；多段班請明確指定各段時間";
  constexpr const char* kDevices = "考勤卡機清單無效";
  // Forty characters that take three bytes each in UTF-8, 120 bytes in all. The name passes only
  // if the limit counts characters; a limit of 40 bytes would refuse it. Adding "A" makes 41
  // characters and must fail.
  std::string forty;
  for (int i = 0; i < 40; ++i) forty += "班";
  struct Case {
    const char* what;
    // A plain function pointer accepts only lambdas without captures, which is why the
    // forty-character name is handed in as an argument and most rows leave it unnamed.
    void (*edit)(Shift&, const std::string&);
    const char* expected;
  };
  const Case cases[] = {
      {"a day shift", [](Shift&, const std::string&) {}, "ok"},
      {"40 Chinese characters", [](Shift& s, const std::string& f) { s.name = f; }, "ok"},
      {"41 characters", [](Shift& s, const std::string& f) { s.name = f + "A"; }, kName},
      {"three blanks", [](Shift& s, const std::string&) { s.name = "   "; }, kName},
      {"ideographic blank", [](Shift& s, const std::string&) { s.name = "\u3000"; }, kName},
      {"blanks kept around a letter", [](Shift& s, const std::string&) { s.name = "  A"; }, "ok"},
      {"no segment", [](Shift& s, const std::string&) { s.segments.clear(); }, kCount},
      {"five segments", [](Shift& s, const std::string&) { s.segments = {{0, 1}, {2, 3}, {4, 5}, {6, 7}, {8, 9}}; }, kCount},
      {"night segment", [](Shift& s, const std::string&) { s.segments = {{1320, 1800}}; }, "ok"},
      {"first start 1440", [](Shift& s, const std::string&) { s.segments = {{1440, 1500}}; }, kFirst},
      {"first start -1", [](Shift& s, const std::string&) { s.segments = {{-1, 60}}; }, kFirst},
      {"exactly 24 hours", [](Shift& s, const std::string&) { s.segments = {{0, 1440}}; }, "ok"},
      {"one minute beyond 24 hours", [](Shift& s, const std::string&) { s.segments = {{60, 1501}}; }, kLong},
      {"touching segments", [](Shift& s, const std::string&) { s.segments = {{480, 720}, {720, 1020}}; }, "ok"},
      {"overlapping segments", [](Shift& s, const std::string&) { s.segments = {{480, 800}, {720, 1020}}; }, kOrder},
      {"empty segment", [](Shift& s, const std::string&) { s.segments = {{600, 600}}; }, kOrder},
      {"end beyond 2880", [](Shift& s, const std::string&) { s.segments = {{1439, 1500}, {2800, 2881}}; }, kLong},
      {"nine breaks", [](Shift& s, const std::string&) { s.breaks.assign(9, Span{500, 501}); }, kBreaks},
      {"break of a whole segment", [](Shift& s, const std::string&) { s.breaks = {{480, 1020}}; }, "ok"},
      {"break across a gap",
       [](Shift& s, const std::string&) {
         // The break starts in the first segment (700 is before 720) and ends in the second (800
         // is after 780), so both ends lie in working time. It is still refused, because no single
         // segment contains all of it.
         s.segments = {{480, 720}, {780, 1020}};
         s.breaks = {{700, 800}};
       },
       kBreak},
      {"touching breaks", [](Shift& s, const std::string&) { s.breaks = {{700, 720}, {720, 740}}; }, "ok"},
      {"overlapping breaks", [](Shift& s, const std::string&) { s.breaks = {{700, 730}, {720, 740}}; }, kBreak},
      {"empty break", [](Shift& s, const std::string&) { s.breaks = {{700, 700}}; }, kBreak},
      {"flex 180", [](Shift& s, const std::string&) { s.flex = 180; }, "ok"},
      {"flex 181", [](Shift& s, const std::string&) { s.flex = 181; }, kRange},
      {"flex -5", [](Shift& s, const std::string&) { s.flex = -5; }, kRange},
      {"late grace 61", [](Shift& s, const std::string&) { s.late_grace = 61; }, kRange},
      {"early grace 60", [](Shift& s, const std::string&) { s.early_grace = 60; }, "ok"},
      {"window 4", [](Shift& s, const std::string&) { s.window = 4; }, kRange},
      {"window 5", [](Shift& s, const std::string&) { s.window = 5; }, "ok"},
      {"window 241", [](Shift& s, const std::string&) { s.window = 241; }, kRange},
      {"duplicate 11", [](Shift& s, const std::string&) { s.duplicate = 11; }, kRange},
      {"flex 30 with two segments",
       [](Shift& s, const std::string&) {
         // A flex of 30 is well within the range that accepts 180, so the range check lets it
         // through and the refusal comes from having two segments.
         s.segments = {{480, 720}, {780, 1020}};
         s.flex = 30;
       },
       kFlex},
      {"flex 181 with two segments: the range comes first",
       [](Shift& s, const std::string&) {
         // Breaks two rules: 181 is over the limit, and flex is set on a shift with two segments.
         // Expecting the range message pins the range check ahead of the single-segment check.
         s.segments = {{480, 720}, {780, 1020}};
         s.flex = 181;
       },
       kRange},
      {"200 device keys", [](Shift& s, const std::string&) { s.devices.assign(200, "d"); }, "ok"},
      {"201 device keys", [](Shift& s, const std::string&) { s.devices.assign(201, "d"); }, kDevices},
      {"a key of 160 bytes", [](Shift& s, const std::string&) { s.devices = {std::string(160, 'k')}; }, "ok"},
      {"a key of 161 bytes", [](Shift& s, const std::string&) { s.devices = {std::string(161, 'k')}; }, kDevices},
      {"an empty key", [](Shift& s, const std::string&) { s.devices = {""}; }, kDevices},
      {"the name before the segments",
       [](Shift& s, const std::string&) {
         // Both the name and the segment count are invalid here; the name must be the one
         // reported.
         s.name = "";
         s.segments.clear();
       },
       kName},
  };
  for (const Case& c : cases) {
    // A new shift for each row keeps one edit from leaking into the next. Sharing one would let an
    // earlier bad name hide every later message.
    Shift s = day_shift();
    c.edit(s, forty);
    EXPECT_EQ(check(s), c.expected) << c.what;
  }
}

// Runs the reader alone, without validate_shift. That is why rows with no segments, a flex of -5
// or a window at the i64 limits give "ok" here although validation would refuse them.
std::string read(const char* text) {
  auto r = parse_shift_json(text);
  return r ? "ok" : r.error().message;
}

TEST(ShiftReader, RefusesWhatIsNotAShiftWithTheReadersWords) {
  struct Case {
    const char* text;
    // Only the beginning of the message, so a row can leave out the position when it is not the
    // point of the case.
    const char* starts_with;  // "ok" when it reads
  };
  const Case cases[] = {
      {R"({"name":"A","segments":[{"start":480,"end":1020,"label":"x"}]})", "ok"},
      {R"({"name":"A","segments":[[480,1020]],"flex":-5})", "ok"},
      {R"( ["A",[[480,1020]]] )", "ok"},
      {R"({"name":"A"})", "missing field `segments` at line 1 column 1"},
      {R"({"segments":[]})", "missing field `name`"},
      {R"({"name":"A","segments":[],"flexible":1})",
       "unknown field `flexible`, expected one of `name`, `segments`, `breaks`, `flex`, `late_grace`, `early_grace`, "
       "`window`, `duplicate`, `devices`, `color` at line 1 column 38"},
      {R"({"name":"A","name":"B","segments":[]})", "duplicate field `name`"},
      {R"({"name":"A","segments":[{"start":1,"start":2,"end":3}]})", "duplicate field `start`"},
      {R"({"name":"A","segments":[{"end":3}]})", "missing field `start`"},
      {R"({"name":"A","segments":[[1,2,3]]})", "invalid length 3, expected struct Span with 2 elements"},
      {R"(["A"])", "invalid length 1, expected struct Shift with 10 elements"},
      {R"(["A",[],[],0,0,0,120,2,[],"",1])", "invalid length 11, expected struct Shift with 10 elements"},
      {R"({"name":"A","segments":[],"flex":5.0})", "invalid type: floating point `5.0`, expected i64"},
      {R"({"name":"A","segments":[],"flex":1e2})", "invalid type: floating point `1e2`, expected i64"},
      {R"({"name":"A","segments":[],"flex":null})", "invalid type: null, expected i64"},
      {R"({"name":"A","segments":[],"flex":"5"})", "invalid type: string \"5\", expected i64"},
      {R"({"name":"A","segments":[],"window":9223372036854775807})", "ok"},
      {R"({"name":"A","segments":[],"window":-9223372036854775808})", "ok"},
      {R"({"name":"A","segments":[],"window":9223372036854775808})",
       "invalid value: integer `9223372036854775808`, expected i64"},
      {R"({"name":"A","segments":[],"window":-9223372036854775809})", "invalid value: integer"},
      {R"({"name":7,"segments":[]})", "invalid type: integer `7`, expected a string"},
      {"\"A\"", "invalid type: string \"A\", expected struct Shift"},
      {"{\n  \"name\": \"A\",\n  \"segments\": [],\n  \"flex\": 2.5\n}", "invalid type: floating point `2.5`, expected i64 at line 4 column 11"},
      {R"({"name":"A","segments":[]} x)", "值後面還有多餘的內容 at line 1 column 28"},
  };
  for (const Case& c : cases) {
    const std::string got = read(c.text);
    // Cuts the result to the length of the expected text before comparing. A result shorter than
    // that is kept whole by substr and simply fails to match.
    EXPECT_EQ(got.substr(0, std::string_view(c.starts_with).size()), c.starts_with) << c.text << "\n" << got;
  }
}

// Only the name and segments are given, so every other value seen here is a default of the reader.
TEST(ShiftReader, DefaultsAndTheValueReaderHasNoPosition) {
  const Shift s = parse_shift_json(R"({"name":"A","segments":[[480,1020]]})").value();
  EXPECT_EQ(s.window, 120);
  EXPECT_EQ(s.duplicate, 2);
  EXPECT_EQ(s.flex, 0);
  EXPECT_TRUE(s.breaks.empty() && s.devices.empty() && s.color.empty());
  // The segment was read from the pair form [480,1020] but is written as an object with start and
  // end, so stored text has one form whichever way it came in.
  EXPECT_EQ(write_shift_json(s),
            R"({"name":"A","segments":[{"start":480,"end":1020}],"breaks":[],"flex":0,"late_grace":0,)"
            R"("early_grace":0,"window":120,"duplicate":2,"devices":[],"color":""})");
  // The same wrong type as in the reader's table, now passing through an already parsed value.
  // Comparing the whole message proves that no "at line" suffix follows, and the value still has
  // to remember that 5.0 was written as a floating point number.
  const auto value = core::parse_json(R"({"name":"A","segments":[],"flex":5.0})").value();
  EXPECT_EQ(shift_from_value(value).error().message, "invalid type: floating point `5.0`, expected i64");
}

TEST(ShiftWriters, DeclaredOrderForStorageByteOrderForValuesAndBothReadBack) {
  Shift s = day_shift();
  // The quotes inside the name make both writers escape them, while the Chinese characters must
  // come out unescaped.
  s.name = "早班 \"A\"";
  s.breaks = {{720, 780}};
  s.late_grace = 5;
  s.devices = {"192.168.1.10:4370#1"};
  s.color = "blue";
  const std::string stored = write_shift_json(s);
  EXPECT_EQ(stored,
            R"({"name":"早班 \"A\"","segments":[{"start":480,"end":1020}],"breaks":[{"start":720,"end":780}],)"
            R"("flex":0,"late_grace":5,"early_grace":0,"window":120,"duplicate":2,"devices":["192.168.1.10:4370#1"],)"
            R"("color":"blue"})");
  // Names are sorted at every level, so "end" precedes "start" inside the spans as well, the
  // reverse of the stored form.
  const std::string value = core::write_value_json(shift_to_value(s));
  EXPECT_EQ(value,
            R"({"breaks":[{"end":780,"start":720}],"color":"blue","devices":["192.168.1.10:4370#1"],"duplicate":2,)"
            R"("early_grace":0,"flex":0,"late_grace":5,"name":"早班 \"A\"","segments":[{"end":1020,"start":480}],)"
            R"("window":120})");
  // Equality with the original covers fields moved off their defaults, such as breaks, late_grace,
  // devices and color, so a member lost in writing or reading shows up. Reading both texts also
  // proves that member order does not matter to the reader.
  EXPECT_EQ(parse_shift_json(stored).value(), s);
  EXPECT_EQ(parse_shift_json(value).value(), s);
}

}  // namespace
}  // namespace vorn::attendance
