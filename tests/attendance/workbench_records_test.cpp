// The workbench records read strictly with the reader's exact texts, their written forms, and the checks every
// writer runs: arrangements, dates, plans and the reason a change to a past day needs.
#include <gtest/gtest.h>

#include "attendance/workbench_records.h"
#include "workbench_fixture.h"

namespace vorn::attendance {
namespace {

using test::make_shift;
using test::off_day;
using test::work_day;

// Malformed JSON already fails here, so the refusals tested below come from the record readers and
// not from the parser.
core::JsonValue json(std::string_view text) { return core::parse_json(text).value(); }

// An input that is wrongly accepted shows up as "<ok>" in the comparison, instead of the test
// reading an error that does not exist.
std::string error_of(const auto& result) { return result ? std::string("<ok>") : result.error().message; }

// The shortest form of a week: each day gives its type alone and leaves the shifts and the note to
// their defaults.
constexpr std::string_view kSevenRest =
    R"([{"day_type":"rest"},{"day_type":"rest"},{"day_type":"rest"},{"day_type":"rest"},{"day_type":"rest"},)"
    R"({"day_type":"rest"},{"day_type":"rest"}])";

// Builds a plan that is complete except for the optional holiday policy. The extra text lands
// after the last member, so it must begin with a comma; a name in it therefore comes as the second
// one and is refused as a duplicate.
std::string plan_text(std::string_view extra) {
  return R"({"name":"標準","mode":"fixed","days":)" + std::string(kSevenRest) + R"(,"cycle_start":"")" +
         std::string(extra) + "}";
}

// The full texts are compared, because the wording is part of what the readers promise. A wrong
// type is reported as soon as it is met: {"name":5} lacks other members too, yet the type is what
// gets named. Values read from a parsed tree have no position; text read through parse_plan_json
// gets line and column added.
TEST(WorkbenchRecords, ReadingRefusesWithTheReadersOwnTexts) {
  // Some limits behind the cases: 4294967296 is 2^32, one more than a u32 holds. A review takes
  // exactly four shifts, and too few and too many have different texts. Review keys are texts read
  // as numbers, so "12" and "012" are the same row, and the refusal quotes the second key as it
  // was written.
  struct Case {
    const char* what;
    std::string message;
    std::string expected;
  } cases[] = {
      {"unknown member", error_of(plan_from_value(json(plan_text(R"(,"foo":1)")))),
       "unknown field `foo`, expected one of `name`, `mode`, `days`, `cycle_start`, `holiday_policy`"},
      {"missing member", error_of(plan_from_value(json(R"({"name":"a","days":[],"cycle_start":""})"))),
       "missing field `mode`"},
      {"member twice", error_of(plan_from_value(json(plan_text(R"(,"name":"b")")))), "duplicate field `name`"},
      {"text as number", error_of(plan_from_value(json(R"({"name":5})"))),
       "invalid type: integer `5`, expected a string"},
      {"null where not allowed", error_of(arrangement_from_value(json(R"({"day_type":"rest","note":null})"))),
       "invalid type: null, expected a string"},
      {"record not an object", error_of(arrangement_from_value(json(R"("rest")"))),
       "invalid type: string \"rest\", expected struct Arrangement"},
      {"fraction for an integer",
       error_of(assignment_from_value(
           json(R"({"user_nos":[1],"plan_id":1.5,"from":"2025-03-01","revision":0,"reason":""})"))),
       "invalid type: floating point `1.5`, expected i64"},
      {"u32 out of range",
       error_of(assignment_from_value(
           json(R"({"user_nos":[4294967296],"plan_id":1,"from":"2025-03-01","revision":0,"reason":""})"))),
       "invalid value: integer `4294967296`, expected u32"},
      {"negative user number", error_of(day_edit_from_value(json(R"({"user_no":-1,"date":"2025-03-01"})"))),
       "invalid value: integer `-1`, expected u32"},
      {"shift inside a day",
       error_of(arrangement_from_value(json(R"({"day_type":"work","shifts":[{"name":"A","x":1}]})"))),
       "unknown field `x`, expected one of `name`, `segments`, `breaks`, `flex`, `late_grace`, `early_grace`, "
       "`window`, `duplicate`, `devices`, `color`"},
      {"three review shifts", error_of(review_from_value(json(R"({"shifts":["a","b","c"]})"))),
       "invalid length 3, expected an array of length 4"},
      {"five review shifts", error_of(review_from_value(json(R"({"shifts":["a","b","c","d","e"]})"))),
       "invalid length 5, expected fewer elements in array"},
      {"a null review shift", error_of(review_from_value(json(R"({"shifts":["a",null,"c","d"]})"))),
       "invalid type: null, expected a string"},
      {"review row not a number", error_of(input_from_value(json(R"({"month":"2025-03","workbook":"","review":{"x":{}}})"))),
       "invalid value: string \"x\", expected u32"},
      {"review row twice",
       error_of(input_from_value(json(R"({"month":"2025-03","workbook":"","review":{"12":{},"012":{}}})"))),
       "duplicate field `012`"},
      {"missing batch reason", error_of(batch_from_value(json(R"({"revision":0,"edits":[]})"))),
       "missing field `reason`"},
      {"stored text gets the position", error_of(parse_plan_json(plan_text(R"(,"foo":1)"))),
       "unknown field `foo`, expected one of `name`, `mode`, `days`, `cycle_start`, `holiday_policy` at line 1 "
       "column 201"},
  };
  // Every message was computed while the table was built, so one mismatch does not keep the others
  // from being checked.
  for (const Case& c : cases) EXPECT_EQ(c.message, c.expected) << c.what;
}

TEST(WorkbenchRecords, DefaultsAndNullsReadAsAbsenceAndWriteBackCompactly) {
  // The plan text has no holiday policy, and the reader fills in "follow".
  const Plan plan = plan_from_value(json(plan_text(""))).value();
  EXPECT_EQ(plan.holiday_policy, "follow");
  // The expected text of the seven days: members left out when reading are written with their
  // defaults, so a stored payload is complete even if the input was short.
  std::string rest_days;
  for (int i = 0; i < 7; ++i) rest_days += std::string(i ? "," : "") + R"({"day_type":"rest","shifts":[],"note":""})";
  // Members come in the order of the record and not sorted by name, unlike the cells of the month
  // grid.
  EXPECT_EQ(write_plan_json(plan), R"({"name":"標準","mode":"fixed","days":[)" + rest_days +
                                       R"(],"cycle_start":"","holiday_policy":"follow"})");
  // Writing and reading back must lose nothing, since stored versions pass through both.
  EXPECT_EQ(parse_plan_json(write_plan_json(plan)).value(), plan);

  // The quote inside the name checks escaping. The Chinese characters around it are expected as
  // plain UTF-8, not as escapes.
  Arrangement day = work_day({make_shift("早\"班", {{480, 1020}})}, "備註");
  // make_shift never sets the window, the duplicate minutes or the graces, so the 120, 2 and zeros
  // here are the defaults of the record.
  EXPECT_EQ(write_arrangement_json(day),
            R"({"day_type":"work","shifts":[{"name":"早\"班","segments":[{"start":480,"end":1020}],"breaks":[],)"
            R"("flex":0,"late_grace":0,"early_grace":0,"window":120,"duplicate":2,"devices":[],"color":"blue"}],)"
            R"("note":"備註"})");
  EXPECT_EQ(parse_arrangement_json(write_arrangement_json(day)).value(), day);

  // A null and a missing member both read as no value, so a caller cannot tell them apart. The
  // same holds for the end date of an assignment below.
  EXPECT_FALSE(day_edit_from_value(json(R"({"user_no":5,"date":"2025-03-01","arrangement":null})"))->arrangement);
  EXPECT_FALSE(day_edit_from_value(json(R"({"user_no":5,"date":"2025-03-01"})"))->arrangement);
  EXPECT_FALSE(assignment_from_value(
                   json(R"({"user_nos":[],"plan_id":1,"from":"2025-03-01","to":null,"revision":0,"reason":""})"))
                   ->to);

  // Row 12 stands before row 3 in the input, and each row leaves out different members, so the
  // written form shows both the ordering and the defaults.
  const Input input =
      input_from_value(json(R"({"month":"2025-03","workbook":"UEs=","review":{"12":{"skip":true},)"
                            R"("3":{"user_no":7,"shifts":["S1","","",""]}}})"))
          .value();
  ASSERT_EQ(input.review.size(), 2u);
  EXPECT_TRUE(input.review.at(12).skip);
  // Rows are written by number, 3 before 12, where an order by text would put "12" first. Missing
  // flags become false, while a missing user number or shift list is written as null.
  EXPECT_EQ(write_input_json(input),
            R"({"month":"2025-03","workbook":"UEs=","review":{"3":{"skip":false,"replace":false,"user_no":7,)"
            R"("shifts":["S1","","",""]},"12":{"skip":true,"replace":false,"user_no":null,"shifts":null}}})");
  // The input inside has no review and the request no reason. Both are optional here, although a
  // batch of edits is refused without its reason.
  const Apply apply = apply_from_value(json(R"({"input":{"month":"2025-03","workbook":""},"preview":"abc"})")).value();
  EXPECT_EQ(apply.preview, "abc");
  EXPECT_EQ(apply.reason, "");
}

// Shifts of a work day must follow each other, and the flex of the earlier one counts as part of
// it: 480 to 720 with flex 30 reaches 750, so the next may start at 750 but not at 749. For an
// auto day the shifts are alternatives, so the same overlap passes, but the limit of four still
// holds.
TEST(WorkbenchRecords, ValidateArrangementReturnsTheFirstFailingCheck) {
  const Shift day = make_shift("日班", {{480, 720}}, {}, 30);
  const Shift next_at_end = make_shift("午班", {{750, 1020}});  // 720 + flex 30
  const Shift next_early = make_shift("午班", {{749, 1020}});
  // Each of these characters takes three bytes in UTF-8. The 300 bytes of the shorter note pass,
  // so the limit of 100 is on characters.
  std::string note100, note101;
  for (int i = 0; i < 100; ++i) note100 += "字";
  note101 = note100 + "字";
  // Each failing case breaks one rule, so the text it gets shows which check refused it. The
  // invalid shift has an empty name, and its own text comes through unchanged.
  struct Case {
    const char* what;
    Arrangement a;
    std::string expected;  // "" passes
  } cases[] = {
      {"rest alone", off_day(), ""},
      {"unknown type", Arrangement{"vacation", {}, ""}, "日別無效"},
      {"100 characters of note", Arrangement{"rest", {}, note100}, ""},
      {"101 characters of note", Arrangement{"rest", {}, note101}, "排班備註最多 100 個字"},
      {"rest with a shift", Arrangement{"rest", {day}, ""}, "工作日需選擇 1～4 個班別，休息日不得帶入班別"},
      {"work without shifts", Arrangement{"work", {}, ""}, "工作日需選擇 1～4 個班別，休息日不得帶入班別"},
      {"five shifts", Arrangement{"auto", {day, day, day, day, day}, ""}, "工作日需選擇 1～4 個班別，休息日不得帶入班別"},
      {"an invalid shift", work_day({make_shift("", {{480, 1020}})}), "班別名稱需為 1～40 個字"},
      {"next shift at the end plus flex", work_day({day, next_at_end}), ""},
      {"a minute earlier", work_day({day, next_early}), "同一天的不同班次不得重疊，請依開始時間排列"},
      {"auto candidates may overlap", Arrangement{"auto", {day, next_early}, ""}, ""},
  };
  for (const Case& c : cases) {
    auto r = validate_arrangement(c.a);
    // Success becomes an empty text, which lets one column of the table hold both outcomes.
    EXPECT_EQ(r ? std::string() : r.error().message, c.expected) << c.what;
  }
}

// Two refusals are kept apart. Text that names no real date gets the format text, which covers 29
// February of a common year and trailing or leading characters. Text that can be read as a date
// but lies outside the years, or is not written with two-digit parts such as "2024-1-05", gets the
// range text. Both end years are included.
TEST(WorkbenchRecords, WorkbenchDatesAreCanonicalAndWithin2000To2100) {
  struct Case {
    const char* text;
    const char* expected;  // "" is a date
  } cases[] = {{"2024-02-29", ""},
               {"2100-12-31", ""},
               {"2000-01-01", ""},
               {"2023-02-29", "日期格式請使用 YYYY-MM-DD"},
               {"2024-04-31", "日期格式請使用 YYYY-MM-DD"},
               {"2024-01-05x", "日期格式請使用 YYYY-MM-DD"},
               {"2024-01", "日期格式請使用 YYYY-MM-DD"},
               {"abcd-01-05", "日期格式請使用 YYYY-MM-DD"},
               {" 2024-01-05", "日期格式請使用 YYYY-MM-DD"},
               {"", "日期格式請使用 YYYY-MM-DD"},
               {"2024-1-05", "日期需介於 2000～2100 年"},
               {"1999-12-31", "日期需介於 2000～2100 年"},
               {"2101-01-01", "日期需介於 2000～2100 年"}};
  for (const Case& c : cases) {
    auto r = parse_wb_date(c.text);
    EXPECT_EQ(r ? std::string() : r.error().message, c.expected) << c.text;
  }
  // The table checks acceptance alone; this line checks that the parts land in the right fields.
  EXPECT_EQ(parse_wb_date("2024-02-29").value(), (web::CivilDate{2024, 2, 29}));
}

TEST(WorkbenchRecords, ValidatePlanChecksNameModePolicyLengthThenDays) {
  // Every day is a plain rest day, which is valid by itself, so a refusal comes from the one thing
  // a case changes.
  auto plan = [](std::string mode, std::size_t days, std::string cycle = "") {
    Plan p;
    p.name = "方案";
    p.mode = std::move(mode);
    p.days.assign(days, off_day());
    p.cycle_start = std::move(cycle);
    return p;
  };
  Plan blanks = plan("fixed", 7);
  // Blanks alone count as no name.
  blanks.name = "   ";
  Plan forty = plan("fixed", 7);
  forty.name = std::string(40, 'a');
  Plan forty_blanked = plan("fixed", 7);
  // The length is taken with the blanks: 40 letters and two blanks make 42 characters and are
  // refused. A name is thus trimmed to see whether it is empty, but not to measure it.
  forty_blanked.name = " " + std::string(40, 'a') + " ";
  Plan bad_policy = plan("fixed", 7);
  bad_policy.holiday_policy = "work";
  Plan bad_day = plan("fixed", 7);
  // The fault sits in the last day, so a check that stopped early would miss it.
  bad_day.days[6] = Arrangement{"work", {}, ""};
  // What counts depends on the mode. A fixed plan needs exactly seven days, and a rotation takes 1
  // to 62 and a valid start of its cycle. The smart plan passes with "nonsense" as its start,
  // because that member is read for rotations alone. The start of a rotation goes through the date
  // rules above and gives their text.
  struct Case {
    const char* what;
    Plan p;
    const char* expected;
  } cases[] = {
      {"fixed week", plan("fixed", 7), ""},
      {"three blanks", blanks, "方案名稱需為 1～40 個字"},
      {"forty characters", forty, ""},
      {"forty with blanks around", forty_blanked, "方案名稱需為 1～40 個字"},
      {"unknown mode", plan("weekly", 7), "班表制度無效"},
      {"unknown policy", bad_policy, "假日處理方式無效"},
      {"fixed with six days", plan("fixed", 6), "每週班表需完整設定週一至週日"},
      {"smart with a bad cycle start", plan("smart", 7, "nonsense"), ""},
      {"rotation of 62", plan("rotation", 62, "2024-03-10"), ""},
      {"rotation of 63", plan("rotation", 63, "2024-03-10"), "輪班週期需為 1～62 天"},
      {"rotation of none", plan("rotation", 0, "2024-03-10"), "輪班週期需為 1～62 天"},
      {"rotation cycle start", plan("rotation", 3, "2024-3-10"), "日期需介於 2000～2100 年"},
      {"a bad day", bad_day, "工作日需選擇 1～4 個班別，休息日不得帶入班別"},
  };
  for (const Case& c : cases) {
    auto r = validate_plan(c.p);
    EXPECT_EQ(r ? std::string() : r.error().message, c.expected) << c.what;
  }
}

// These checks need the database for the closed months and the pinned clock for today, unlike the
// plain record tests above.
class CorrectionReasonTest : public test::WorkbenchTest {};

// Today is 2025-03-01 by the pinned clock. The reason is trimmed before it is counted, so " ab "
// and the ideographic pair have two characters and fall short, while 改班了 has the three it needs.
// The limit of 300 holds for future days too, although those may go without a reason.
TEST_F(CorrectionReasonTest, PastAndTodayNeedThreeCharactersAndClosedMonthsRefuseFirst) {
  // The February case passes an empty reason and still gets the text about the closed month, which
  // shows that the lock is checked before the reason.
  close_month("2025-02");
  struct Case {
    const char* date;
    std::string reason;
    const char* expected;
  } cases[] = {
      {"2025-03-02", "", ""},  // tomorrow
      {"2025-03-01", " ab ", "更正當日或過去安排需填至少 3 個字的原因"},
      {"2025-03-01", "abc", ""},
      {"2025-03-01", "　改班　", "更正當日或過去安排需填至少 3 個字的原因"},  // ideographic blanks trimmed
      {"2024-12-31", "改班了", ""},
      {"2025-03-02", std::string(301, 'x'), "更正原因最多 300 個字"},
      {"2025-03-01", std::string(300, 'x'), ""},
      {"2025-02-10", "", "2025-02 已完成月結並鎖定；請由系統管理者重開後再更正資料"},
      {"2025-3-02", "", "日期需介於 2000～2100 年"},
  };
  for (const Case& c : cases) {
    auto r = check_correction_reason(db(), c.date, c.reason);
    EXPECT_EQ(r ? std::string() : r.error().message, c.expected) << c.date << " " << c.reason;
  }
}

}  // namespace
}  // namespace vorn::attendance
