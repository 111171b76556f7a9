// The day row's text: members in byte order at every level, nulls and empty texts where the row has nothing,
// punches on the neighbouring calendar days, and the summary of two evaluated shifts.
#include "attendance/day_row.h"

#include <gtest/gtest.h>

#include <limits>
#include <nlohmann/json.hpp>

#include "core/json_value.h"

namespace vorn::attendance {
namespace {

// These tests pin the JSON text of an attendance day row, which can be produced in two ways. One
// is the direct writer, write_day_row or append_day_row; the other builds a JSON value with
// day_row_to_value and serialises it with core::write_value_json. The early tests compare against
// literal text and single members, and the last one runs both routes over a table of rows and
// demands identical bytes. Shifts are built here from a name and segments in minutes from
// midnight, so their other settings stay at the type's defaults.
Shift named(const char* name, std::vector<Span> segments) {
  Shift s;
  s.name = name;
  s.segments = std::move(segments);
  return s;
}

// The members left unset pin the defaults too: a shift gets a window of 120 and a duplicate of 2,
// an unset minute count prints as null, and an unset text prints as an empty string.
TEST(DayRow, AnEmptyWorkDayWritesTheWholeRowInKeyOrder) {
  DayRow r;
  r.arrangement = {"work", {named("A", {{480, 1020}})}, "n"};
  r.date = "2024-05-01";
  r.day_type = "work";
  r.name = "王小明";
  r.person_id = 3;
  r.user_no = 12;
  r.source = "個人日期安排";
  r.source_revision = 9;
  r.status = "尚未上班";
  // The shift member is null although the arrangement holds shift A, because the writer does not
  // derive the summary; the caller must fill it in.
  EXPECT_EQ(write_day_row(r),
            R"({"arrangement":{"day_type":"work","note":"n","shifts":[{"breaks":[],"color":"","devices":[],)"
            R"("duplicate":2,"early_grace":0,"flex":0,"late_grace":0,"name":"A","segments":[{"end":1020,"start":480}],)"
            R"("window":120}]},"candidates":[],"data_incomplete":false,"date":"2024-05-01","day_type":"work",)"
            R"("early_minutes":null,"engine":"workbench_v1","expected_minutes":0,"first":"","flags":[],"last":"",)"
            R"("late_minutes":null,"leave_approved":0,"leave_approved_units":0,"leave_label":"","leave_pending":0,)"
            R"("leave_pending_units":0,"name":"王小明","needs_review":false,"observed_minutes":0,"overtime_approved":0,)"
            R"("overtime_approved_minutes":0,"overtime_approved_observed_overlap_minutes":0,)"
            R"("overtime_observed_minutes":0,"overtime_pending":0,"pairs":[],"pending_corrections":0,"person_id":3,)"
            R"("punch_count":0,"punches":[],"record_mode":"segment_window","schedule_warnings":[],)"
            R"("segment_review":false,"shift":null,"source":"個人日期安排","source_revision":9,"status":"尚未上班",)"
            R"("user_no":12})");
}

TEST(DayRow, PunchesPairsAndTheSummaryOfTwoShifts) {
  const web::CivilDate may1{2024, 5, 1};
  // Minutes count from midnight of the row's date and may leave that day: -30 is 1440 - 30 = 1410
  // on the day before, so 23:30, and 1500 is 60 minutes into the next day, so 01:00.
  DayRowPunch before = row_punch_at(may1, -30).value();
  before.key = "2024-04-30T23:30";
  before.source = "live";
  before.used = true;
  DayRowPunch after = row_punch_at(may1, 1500).value();
  after.key = "correction:4";
  after.source = "核准補登 #4";
  after.direction = "out";
  after.exclusion = "未作為工作段起訖，原始紀錄保留";
  EXPECT_EQ(before.date, "2024-04-30");
  EXPECT_EQ(before.time, "23:30");
  EXPECT_EQ(after.date, "2024-05-02");
  EXPECT_EQ(after.time, "01:00");

  // B runs from 22:00 to minute 1800, which is 1800 - 1440 = 360 on the next day. That gives the
  // summary its 06:00 end and its cross_midnight flag.
  const std::vector<Shift> shifts = {named("A", {{480, 720}, {780, 1020}}), named("B", {{1320, 1800}})};
  DayRow r;
  r.punches = {before, after};
  r.flags = {"A：第 1 段遲到 6 分", "B：第 1 段缺下班卡"};
  r.late_minutes = 6;
  SegmentPair p;
  p.shift_name = "A";
  p.segment = 1;
  p.expected = {480, 720};
  // The out side stays unset, so out_key and out_minute must come out as null, while the negative
  // in_minute is written as it stands.
  p.in_key = "2024-04-30T23:30";
  p.in_minute = -30;
  p.status = "缺下班卡";
  r.pairs = {p};
  r.shift = summarize_shifts(shifts);
  const nlohmann::json v = day_row_to_value(r);
  EXPECT_EQ(core::write_value_json(v["punches"][0]),
            R"({"date":"2024-04-30","device":"","direction":"","exclusion":null,"key":"2024-04-30T23:30",)"
            R"("source":"live","time":"23:30","used":true})");
  EXPECT_EQ(v["punches"][1]["exclusion"], "未作為工作段起訖，原始紀錄保留");
  EXPECT_EQ(core::write_value_json(v["pairs"][0]),
            R"({"early":0,"expected":{"end":720,"start":480},"in_key":"2024-04-30T23:30","in_minute":-30,"late":0,)"
            R"("observed":0,"out_key":null,"out_minute":null,"segment":1,"shift_name":"A","status":"缺下班卡"})");
  const nlohmann::json& shift = v["shift"];
  EXPECT_EQ(shift["name"], "A＋B");
  // The expected segments are A's two alone; B shows in the joined name, in the end time and in
  // the second entry of rules.
  EXPECT_EQ(shift["segments"], nlohmann::json({"08:00-12:00", "13:00-17:00"}));
  EXPECT_EQ(shift["start"], "08:00");
  EXPECT_EQ(shift["end"], "06:00");
  EXPECT_EQ(shift["cross_midnight"], true);
  EXPECT_EQ(shift["rules"].size(), 2u);
  EXPECT_EQ(v["late_minutes"], 6);
  // The test sets neither this count nor the two review flags below; they are worked out from the
  // row's contents when the value is built.
  EXPECT_EQ(v["punch_count"], 2);
  EXPECT_EQ(v["needs_review"], true);
  EXPECT_EQ(v["segment_review"], true);
  EXPECT_FALSE(summarize_shifts({}).has_value());
  // A segment ending exactly at 1440 already counts as crossing midnight. The double negative
  // asserts that cross_midnight is true.
  EXPECT_FALSE(summarize_shifts(std::vector<Shift>{named("A", {{480, 1440}})})->cross_midnight == false);
}

// Members added after the conversion still land in byte order because nlohmann::json keeps object
// keys sorted. By default its dump throws on invalid UTF-8, so the lone 0xFF also checks that
// write_value_json replaces such bytes with U+FFFD (EF BF BD).
TEST(DayRow, AFrozenRowsExtraMembersSortIntoPlaceAndBadBytesNeverAbort) {
  DayRow r;
  r.name = "A\xFF";
  nlohmann::json v = day_row_to_value(r);
  v["close_version"] = 2;
  v["frozen"] = true;
  const std::string text = core::write_value_json(v);
  EXPECT_LT(text.find("\"candidates\""), text.find("\"close_version\""));
  EXPECT_LT(text.find("\"close_version\""), text.find("\"data_incomplete\""));
  EXPECT_LT(text.find("\"flags\""), text.find("\"frozen\""));
  EXPECT_LT(text.find("\"frozen\""), text.find("\"last\""));
  EXPECT_NE(text.find("\"name\":\"A\xEF\xBF\xBD\""), std::string::npos);
  // Leave units the board writes in: doubles keep their fraction.
  EXPECT_EQ(core::write_value_json(nlohmann::json::array({0.0, 0.5, 1.0})), "[0.0,0.5,1.0]");
}


// The direct writer against the value form, which stays as its oracle: every member set and unset, every text
// member holding each awkward text (escapes, control characters, Chinese, emoji, invalid UTF-8 in every shape
// the value form replaces), and numbers at their edges, the board's leave units included.
DayRow full_row(const std::string& t) {
  // Passing c_str() cuts the shift's name at the first NUL, so the text with an embedded NUL
  // reaches this name only as its first four characters. The members assigned from t directly keep
  // it whole.
  Shift a = named(t.c_str(), {{480, 720}, {780, 1020}});
  a.breaks = {{720, 780}};
  a.devices = {t, "d2"};
  a.color = t;
  a.flex = 15;
  a.late_grace = -3;
  a.early_grace = 5;
  a.window = 0;
  a.duplicate = 9;
  DayRow r;
  r.arrangement = {t, {a, named("B", {{1320, 1800}})}, t};
  r.candidates = {0, 1, -7};
  r.data_incomplete = true;
  r.date = t;
  r.day_type = t;
  r.early_minutes = 12;
  r.expected_minutes = 480;
  r.first = t;
  r.flags = {t, "第 1 段缺下班卡", ""};
  r.last = t;
  r.late_minutes = 7;
  r.leave_approved = 2;
  r.leave_approved_units = 1.0;
  r.leave_label = t;
  r.leave_pending = 1;
  r.leave_pending_units = 0.5;
  r.name = t;
  r.observed_minutes = 470;
  r.overtime_approved = 1;
  r.overtime_approved_minutes = 60;
  r.overtime_approved_observed_overlap_minutes = 30;
  r.overtime_observed_minutes = 45;
  r.overtime_pending = 3;
  SegmentPair p;
  p.shift_name = t;
  p.segment = 2;
  p.expected = {780, 1020};
  p.in_key = t;
  p.in_minute = -30;
  p.out_key = t;
  p.out_minute = 1500;
  p.observed = 240;
  p.late = 4;
  p.early = 6;
  p.status = t;
  // A default pair follows the filled one, so one array holds both the set and the null form of
  // the optional members. The punches below do the same.
  r.pairs = {p, SegmentPair{}};
  r.pending_corrections = 2;
  r.person_id = 31;
  DayRowPunch punch;
  punch.date = t;
  punch.device = t;
  punch.direction = t;
  punch.exclusion = t;
  punch.key = t;
  punch.source = t;
  punch.time = t;
  punch.used = true;
  r.punches = {punch, DayRowPunch{}};
  // The summary exists because the arrangement has two shifts, which makes the two writes through
  // r.shift below valid. They put the awkward text into the summary's name and segment list, where
  // formatted times would otherwise stand.
  r.shift = summarize_shifts(r.arrangement.shifts);
  r.shift->name = t;
  r.shift->segments.push_back(t);
  r.source = t;
  r.source_revision = 8;
  r.status = t;
  // This is 2^32 - 1, the largest unsigned 32-bit value; a writer that narrowed it to a signed
  // 32-bit number would print -1.
  r.user_no = 4294967295;
  return r;
}

TEST(DayRow, TheDirectTextIsTheValueFormByteForByte) {
  // Texts with control characters or a NUL pass an explicit length, since construction from a bare
  // literal stops at the first NUL. Literals such as "A\xFF""B" are split because a hex escape
  // would otherwise swallow the following B as another digit. The order matters: text i becomes
  // row i + 1, and the checks at the end index rows by number.
  const std::vector<std::string> texts = {
      "",
      "plain ascii / slash",
      "quote \" and backslash \\ and \\\"",
      std::string("\x01\x07\b\t\n\x0b\f\r\x0e\x1f\x7f", 11),
      std::string("nul \0 inside", 12),
      "王小明（早班）：缺上班卡",
      "emoji 😀 and 🧑‍💻",
      "\xFF",
      "A\xFF""B",
      "\x80 lone continuation",
      "cut at the end \xE4\xB8",
      "cut inside \xE4\xB8""A",
      "\xF0\x9F\x98",
      "overlong \xC0\xAF and \xE0\x80\xAF",
      "surrogate \xED\xA0\x80",
      "past the last \xF4\x90\x80\x80",
      "\xF5\x80\x80\x80 and \xFE\xFF",
      "valid again after \xC3 \xC3\xA9 \xE4\xB8\xAD",
  };
  std::vector<DayRow> rows = {DayRow{}};
  for (const std::string& t : texts) rows.push_back(full_row(t));
  {
    // This row takes the opposite branches: no summary, empty lists and default elements. Zero
    // early minutes must print as 0 and not as null, and the 64-bit extremes catch digit code that
    // negates the minimum, which has no positive counterpart.
    DayRow r = full_row("n");
    r.shift.reset();
    r.pairs = {SegmentPair{}};
    r.punches = {DayRowPunch{}};
    r.late_minutes = -5;
    r.early_minutes = 0;
    r.candidates.clear();
    r.arrangement.shifts.clear();
    r.expected_minutes = std::numeric_limits<std::int64_t>::min();
    r.observed_minutes = std::numeric_limits<std::int64_t>::max();
    r.person_id = -1;
    rows.push_back(r);
  }
  // The board's leave units: whole, fractions, sums that are not short, edges of the plain form, not finite.
  for (double units : {0.0, -0.0, 0.5, 1.0, 2.25, 0.1 + 0.2, 1.0 / 3, -1.5, 123456789012345.0, 1e15, 1e16, 1e17,
                       1e21, 1e-5, 5e-324, 1.7976931348623157e308, std::numeric_limits<double>::quiet_NaN(),
                       std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()}) {
    DayRow r;
    r.leave_pending_units = units;
    // Negating gives each unit its other sign as well, so 0.0 also tests -0.0.
    r.leave_approved_units = -units;
    rows.push_back(r);
  }
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const std::string oracle = core::write_value_json(day_row_to_value(rows[i]));
    EXPECT_EQ(write_day_row(rows[i]), oracle) << "row " << i;
    // The leading x proves that append_day_row adds to the buffer and leaves what it already
    // holds.
    std::string appended = "x";
    append_day_row(appended, rows[i]);
    EXPECT_EQ(appended, "x" + oracle) << "row " << i;
  }
  // The table reaches what it means to: the replacement character, escapes and the unit forms.
  EXPECT_NE(write_day_row(rows[9]).find("\"name\":\"A\xEF\xBF\xBD""B\""), std::string::npos);
  EXPECT_NE(write_day_row(rows[4]).find(R"("name":"\u0001\u0007\b\t\n\u000b\f\r\u000e\u001f)" "\x7f\""),
            std::string::npos);
  // Row 0 is the default row, the texts fill 1 to texts.size(), and the edge row follows, so
  // texts.size() + 2 is the first units row, whose approved units are the negated 0.0.
  EXPECT_NE(write_day_row(rows[texts.size() + 2]).find(R"("leave_approved_units":-0.0,)"), std::string::npos);
  // The last row holds minus infinity, which JSON cannot express, so it becomes null.
  EXPECT_NE(write_day_row(rows.back()).find(R"("leave_pending_units":null,)"), std::string::npos);
}

}  // namespace
}  // namespace vorn::attendance
