// The day row's text: members in byte order at every level, nulls and empty texts where the row has nothing,
// punches on the neighbouring calendar days, and the summary of two evaluated shifts.
#include "attendance/day_row.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/json_value.h"

namespace vorn::attendance {
namespace {

Shift named(const char* name, std::vector<Span> segments) {
  Shift s;
  s.name = name;
  s.segments = std::move(segments);
  return s;
}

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

  const std::vector<Shift> shifts = {named("A", {{480, 720}, {780, 1020}}), named("B", {{1320, 1800}})};
  DayRow r;
  r.punches = {before, after};
  r.flags = {"A：第 1 段遲到 6 分", "B：第 1 段缺下班卡"};
  r.late_minutes = 6;
  SegmentPair p;
  p.shift_name = "A";
  p.segment = 1;
  p.expected = {480, 720};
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
  EXPECT_EQ(shift["segments"], nlohmann::json({"08:00-12:00", "13:00-17:00"}));
  EXPECT_EQ(shift["start"], "08:00");
  EXPECT_EQ(shift["end"], "06:00");
  EXPECT_EQ(shift["cross_midnight"], true);
  EXPECT_EQ(shift["rules"].size(), 2u);
  EXPECT_EQ(v["late_minutes"], 6);
  EXPECT_EQ(v["punch_count"], 2);
  EXPECT_EQ(v["needs_review"], true);
  EXPECT_EQ(v["segment_review"], true);
  EXPECT_FALSE(summarize_shifts({}).has_value());
  EXPECT_FALSE(summarize_shifts(std::vector<Shift>{named("A", {{480, 1440}})})->cross_midnight == false);
}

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

}  // namespace
}  // namespace vorn::attendance
