// The segment evaluation as one table of (shift, punches, leave, now) to pairs and flags, and the span helpers.
#include "attendance/segments.h"

#include <gtest/gtest.h>

#include <optional>

namespace vorn::attendance {
namespace {

// Fields not set here keep the defaults of Shift, and the cases rely on them: with the default
// duplicate window, 482 after 480 is a duplicate while 483 is not.
Shift shift_of(std::vector<Span> segments, std::vector<Span> breaks = {}, std::int64_t late_grace = 0,
               std::int64_t flex = 0) {
  Shift s;
  s.name = "日班";
  s.segments = std::move(segments);
  s.breaks = std::move(breaks);
  s.late_grace = late_grace;
  s.flex = flex;
  return s;
}

// The key comes from the minute alone, so two punches at the same minute in one case would share a
// key. Expected exclusions and claimed keys such as "k785" are spelled on that basis.
DayPunch at(std::int64_t minute, std::string direction = "") {
  DayPunch p;
  p.key = "k" + std::to_string(minute);
  p.minute = minute;
  p.direction = std::move(direction);
  p.device = "dev-a";
  return p;
}

// One pair as "in-out status late/early/observed", "-" for a missing punch.
std::string pair_text(const SegmentPair& p) {
  // The separator between in and out is itself a dash, so a missing clock-out reads "485--", a
  // missing clock-in "--1000" and a pair without punches "---".
  auto m = [](const std::optional<std::int64_t>& v) { return v ? std::to_string(*v) : std::string("-"); };
  return m(p.in_minute) + "-" + m(p.out_minute) + " " + p.status + " " + std::to_string(p.late) + "/" +
         std::to_string(p.early) + "/" + std::to_string(p.observed);
}

// An empty list gives "", so an empty expectation in the table means that nothing at all was
// reported.
std::string joined(const std::vector<std::string>& list) {
  std::string out;
  for (const auto& s : list) out += (out.empty() ? "" : " | ") + s;
  return out;
}

// Keeps the order in which the evaluation reports the exclusions, so that order is part of what
// the tests pin.
std::string exclusions_text(const SegmentEvaluation& e) {
  std::vector<std::string> parts;
  for (const auto& x : e.exclusions) parts.push_back(x.key + ":" + x.reason);
  return joined(parts);
}

TEST(EvaluateShiftSegments, Table) {
  // With punches 475 and 1013 the span is 538 minutes, less the 60 of the break gives 478
  // observed, and leaving at 1013 is 7 minutes early. The case passes 1013 first, so the result
  // must not depend on the order of the punches.
  const Shift worked = [] {
    Shift s = shift_of({{480, 1020}}, {{720, 780}}, 5);
    return s;
  }();
  // Duplicates off, so two punches a minute apart both count.
  Shift two = shift_of({{480, 720}, {780, 1020}});
  two.duplicate = 0;
  Shift odd_gap = two;
  // The gap from 720 to 781 has its midpoint at 750.5. Cut to 750, it still gives the punch at 750
  // to the second segment; rounded up it would give it to the first.
  odd_gap.segments = {{480, 720}, {781, 1020}};
  // A clock-in at 510 is 30 minutes after the start, just within the flex, so the end moves to
  // 1050 and leaving at 1040 is 10 early. At 511 the flex no longer applies: the offset is 0 and
  // all 31 minutes are late.
  const Shift flex = shift_of({{480, 1020}}, {}, 5, 30);
  struct Case {
    const char* what;
    Shift shift;
    std::vector<DayPunch> punches;
    std::vector<Span> leave;
    // On the same minute scale as the punches. The usual 1100 lies after every shift end, so
    // missing punches and early leaving are already reported; smaller values test a day still
    // running.
    std::int64_t now;
    // One text per segment, even when the segment has no punches.
    std::vector<std::string> pairs;
    std::string flags;
    std::string exclusions;
    std::int64_t offset = 0;
  };
  // A lone undirected punch goes to the nearer boundary: 1000 is 520 from the start and 20 from
  // the end, so it is the clock-out, while 750 is 270 from both and stays the clock-in.
  const std::vector<Case> cases = {
      {"the worked example", worked, {at(1013), at(475), at(476)}, {}, 1100,
       {"475-1013 已完成 0/7/478"}, "第 1 段早退 7 分", "k476:短時間重複打卡，原始紀錄保留"},
      {"a duplicate is measured against the last kept punch", shift_of({{480, 1020}}),
       {at(480), at(482), at(484), at(1020)}, {}, 1100, {"480-1020 已完成 0/0/540"}, "",
       "k482:短時間重複打卡，原始紀錄保留 | k484:未作為工作段起訖，原始紀錄保留"},
      {"three minutes apart both count", shift_of({{480, 1020}}), {at(480), at(483), at(1020)}, {}, 1100,
       {"480-1020 已完成 0/0/540"}, "", "k483:未作為工作段起訖，原始紀錄保留"},
      {"in then out a minute later are no duplicates", shift_of({{480, 1020}}), {at(480, "in"), at(481, "out")}, {},
       1100, {"480-481 已完成 0/539/1"}, "第 1 段早退 539 分", ""},
      {"the midpoint minute belongs to the later segment", two, {at(470), at(749), at(750), at(1030)}, {}, 1100,
       {"470-749 已完成 0/0/279", "750-1030 已完成 0/0/280"}, "", ""},
      {"an odd gap's midpoint is truncated", odd_gap, {at(470), at(749), at(750), at(1030)},
       {}, 1100, {"470-749 已完成 0/0/279", "750-1030 已完成 0/0/280"}, "", ""},
      {"a single undirected punch near the end is the clock-out", shift_of({{480, 1020}}), {at(1000)}, {}, 1100,
       {"--1000 缺上班卡 0/20/0"}, "第 1 段缺上班卡 | 第 1 段早退 20 分", ""},
      {"at equal distances it stays the clock-in", shift_of({{480, 1020}}), {at(750)}, {}, 1100,
       {"750-- 缺下班卡 270/0/0"}, "第 1 段缺下班卡 | 第 1 段遲到 270 分", ""},
      {"out before in", shift_of({{480, 1020}}), {at(470, "out"), at(485, "in")}, {}, 1100,
       {"485-- 缺下班卡 5/0/0"}, "第 1 段進出順序待核對 | 第 1 段缺下班卡 | 第 1 段遲到 5 分",
       "k470:未作為工作段起訖，原始紀錄保留"},
      {"flex: a clock-in 20 minutes late moves the shift", flex, {at(500), at(1040)}, {}, 1100,
       {"500-1040 已完成 0/0/540"}, "", "", 20},
      {"flex: at the flex", flex, {at(510), at(1040)}, {}, 1100, {"510-1040 已完成 0/10/530"},
       "第 1 段早退 10 分", "", 30},
      {"flex: beyond it the shift stays and the delay is late", flex, {at(511), at(1020)}, {}, 1100,
       {"511-1020 已完成 31/0/509"}, "第 1 段遲到 31 分", "", 0},
      {"flex: an early clock-in moves nothing", flex, {at(470), at(1020)}, {}, 1100, {"470-1020 已完成 0/0/550"}, "",
       "", 0},
      {"late counts in full beyond the grace", worked, {at(486), at(1020)}, {}, 1100, {"486-1020 已完成 6/0/474"},
       "第 1 段遲到 6 分", ""},
      {"late within the grace is none", worked, {at(485), at(1020)}, {}, 1100, {"485-1020 已完成 0/0/475"}, "", ""},
      {"before the end nothing is early yet", shift_of({{480, 1020}}), {at(480), at(900)}, {}, 1000,
       {"480-900 出勤中 0/0/420"}, "", ""},
      {"at the end the early minutes appear", shift_of({{480, 1020}}), {at(480), at(900)}, {}, 1020,
       {"480-900 已完成 0/120/420"}, "第 1 段早退 120 分", ""},
      {"leave over the first half moves the effective start", shift_of({{480, 1020}}), {at(750), at(1020)},
       {{480, 750}}, 1100, {"750-1020 已完成 0/0/270"}, "", ""},
      {"leave over the whole segment", shift_of({{480, 1020}}), {at(480), at(1020)}, {{0, 2880}}, 1100,
       {"480-1020 已核准請假 0/0/540"}, "請假區間有打卡", ""},
      {"no punches before the start", shift_of({{480, 1020}}), {}, {}, 400, {"--- 尚未上班 0/0/0"}, "", ""},
      {"no punches after the start", shift_of({{480, 1020}}), {}, {}, 600, {"--- 尚無上班卡 0/0/0"}, "", ""},
      {"no punches after the end", shift_of({{480, 1020}}), {}, {}, 1020, {"--- 未打卡 0/0/0"}, "第 1 段未打卡", ""},
      {"a punch 5 minutes ahead of now is kept", shift_of({{480, 1020}}), {at(485)}, {}, 480,
       {"485-- 出勤中 5/0/0"}, "第 1 段遲到 5 分", ""},
      {"6 minutes ahead is set aside", shift_of({{480, 1020}}), {at(486)}, {}, 480, {"--- 尚無上班卡 0/0/0"},
       "打卡時間異常，請核對卡機時鐘", "k486:打卡時間晚於目前時間，請核對卡機時鐘"},
  };
  for (const Case& c : cases) {
    // The last argument is the set of keys claimed by neighbouring shifts; it is empty here and is
    // covered by the next test.
    const SegmentEvaluation e = evaluate_shift_segments(c.shift, c.punches, c.leave, c.now, {});
    std::vector<std::string> pairs;
    for (const auto& p : e.pairs) pairs.push_back(pair_text(p));
    EXPECT_EQ(pairs, c.pairs) << c.what;
    EXPECT_EQ(joined(e.flags), c.flags) << c.what;
    EXPECT_EQ(exclusions_text(e), c.exclusions) << c.what;
    EXPECT_EQ(e.flex_offset, c.offset) << c.what;
  }
}

TEST(EvaluateShiftSegments, DevicesClaimsTotalsAndExpected) {
  // No late grace, so the clock-in at 790 against a start of 780 counts its full 10 minutes.
  Shift s = shift_of({{480, 720}, {780, 1020}}, {{600, 630}}, 0);
  s.devices = {"dev-a"};
  DayPunch phone = at(478);
  // The phone punch and the correction name no device, yet both must pass the shift's device list,
  // which sets aside the punch from dev-b.
  phone.source = "mobile_gps";
  phone.device = "";
  DayPunch other = at(700);
  other.device = "dev-b";
  DayPunch correction = at(719);
  correction.device = "";
  correction.is_correction = true;
  DayPunch claimed = at(785);
  const std::vector<DayPunch> punches = {phone, other, correction, claimed, at(790), at(1025)};
  // Without the claim on k785 that punch would open the second segment and only 5 minutes would be
  // late.
  const SegmentEvaluation e = evaluate_shift_segments(s, punches, std::vector<Span>{{900, 960}}, 1100, {"k785"});
  // An assertion that stops the test, because the lines below index both pairs.
  ASSERT_EQ(e.pairs.size(), 2u);
  // 478 to 719 is 241 minutes, less the 30 of the break; the minute before 720 is early.
  EXPECT_EQ(pair_text(e.pairs[0]), "478-719 已完成 0/1/211");
  // The 235 minutes are the whole span: the leave from 900 to 960 lowers the expected minutes but
  // not the observed ones, and the 5 minutes after the shift end are kept.
  EXPECT_EQ(pair_text(e.pairs[1]), "790-1025 已完成 10/0/235");
  EXPECT_EQ(e.pairs[1].segment, 2);
  EXPECT_EQ(e.pairs[1].shift_name, "日班");
  EXPECT_EQ(e.pairs[1].expected, (Span{780, 1020}));
  EXPECT_EQ(e.used_keys, (std::vector<std::string>{"k478", "k719", "k790", "k1025"}));
  EXPECT_EQ(exclusions_text(e), "k700:非此班別的考勤卡機 | k785:已歸屬相鄰班次");
  // 240 - 30 of the break, and 240 - 60 of the leave.
  EXPECT_EQ(e.expected_minutes, 210 + 180);
  EXPECT_EQ(e.observed_minutes, 211 + 235);
  EXPECT_EQ(e.late_minutes, 10);
  EXPECT_EQ(e.early_minutes, 1);
  // Flags follow the segments. The leave flag appears though neither 790 nor 1025 lies inside the
  // leave, since the pair spans it.
  EXPECT_EQ(joined(e.flags), "第 1 段早退 1 分 | 請假區間有打卡 | 第 2 段遲到 10 分");
}

TEST(SpanHelpers, SubtractOverlapMerge) {
  const std::vector<Span> day = {{480, 1020}};
  EXPECT_EQ(subtract_spans(day, std::vector<Span>{{720, 780}}), (std::vector<Span>{{480, 720}, {780, 1020}}));
  // A span's end is exclusive, so one that only touches 1020 removes nothing.
  EXPECT_EQ(subtract_spans(day, std::vector<Span>{{1020, 1080}}), day);
  EXPECT_EQ(subtract_spans(day, std::vector<Span>{{400, 500}, {1000, 1100}}), (std::vector<Span>{{500, 1000}}));
  EXPECT_TRUE(subtract_spans(day, std::vector<Span>{{0, 2880}}).empty());
  EXPECT_EQ(filter_break_spans(std::vector<Span>{{480, 720}, {780, 1020}}, std::vector<Span>{{600, 630}, {900, 960}}),
            (std::vector<Span>{{480, 600}, {630, 720}, {780, 900}, {960, 1020}}));
  // 20 minutes from 700 to 720 and 20 from 780 to 800; the gap between the segments adds none.
  EXPECT_EQ(overlap_minutes(std::vector<Span>{{480, 720}, {780, 1020}}, {700, 800}), 40);
  EXPECT_EQ(overlap_minutes(std::vector<Span>{{480, 720}}, {720, 800}), 0);
  // The input is unsorted, touching spans join at 600, and the empty span at 700 disappears.
  EXPECT_EQ(merge_spans(std::vector<Span>{{600, 660}, {540, 600}, {700, 700}}), (std::vector<Span>{{540, 660}}));
  // A span nested in another must not pull the merged end back from 200 to 160.
  EXPECT_EQ(merge_spans(std::vector<Span>{{100, 200}, {150, 160}, {300, 400}}),
            (std::vector<Span>{{100, 200}, {300, 400}}));
}

}  // namespace
}  // namespace vorn::attendance
