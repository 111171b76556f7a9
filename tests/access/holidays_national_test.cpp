// The national holiday import: the built-in calendars offline, and against a loopback fixture server standing for
// the two online sources (their rules, the fall-through from one to the other, the paging of the second, the
// fallback when neither answers).
#include "access/holidays_national.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdio>
#include <functional>

#include "support/http_fixture.h"

namespace vorn::access {
namespace {

using nlohmann::json;
using vorn::test::FixtureReply;
using vorn::test::HttpFixture;

// Parsing runs with exceptions off, so a malformed reply becomes a discarded value and a failed
// expectation. ASSERT is not possible here, because it returns without a value. The default
// sources serve the tests that stay offline.
json reply(const std::string& query, const NationalSources& sources = {}) {
  auto doc = json::parse(national_holidays_reply(web::parse_form_fields(query), sources), nullptr, false);
  EXPECT_FALSE(doc.is_discarded());
  return doc;
}

// Flattens each day to "date name" for comparing whole lists. at() throws on a missing key, so an
// incomplete entry fails the test.
std::vector<std::string> pairs(const json& list) {
  std::vector<std::string> out;
  for (const auto& d : list) out.push_back(d.at("date").get<std::string>() + " " + d.at("name").get<std::string>());
  return out;
}

// The first source sends a boolean flag and one description. The week field is filled with "?", so
// the expected results cannot come from it and the weekday must follow from the date.
json source1_day(const std::string& date, bool holiday, const std::string& description) {
  return {{"date", date}, {"week", "?"}, {"isHoliday", holiday}, {"description", description}};
}
// The second source sends its flag as 是 or 否 and spreads the wording over name, category and
// description.
json source2_day(const std::string& date, const std::string& isholiday, const std::string& name,
                 const std::string& category, const std::string& description) {
  return {{"date", date}, {"isholiday", isholiday}, {"name", name}, {"holidaycategory", category},
          {"description", description}};
}

// The two sources on one loopback server: /one/<year>.json and /two/api/datasets/<id>/json?page=N&size=1000.
class Sources {
 public:
  // Tests assign these two handlers after construction, and the server's callback looks them up at
  // each request. Until then both sources answer 404.
  std::function<FixtureReply(const std::string&)> one = [](const std::string&) { return vorn::test::status_only(404); };
  std::function<FixtureReply(int page)> two = [](int) { return vorn::test::status_only(404); };

  // The callback captures this, so the object has to stay where it was built.
  Sources()
      : server_([this](const std::string& target) {
          const std::string dataset = "/two/api/datasets/308dcd75-6434-45bc-a95f-584da4fed251/json?page=";
          // Dropping the five characters of "/one/" leaves the file name, such as 2026.json.
          if (target.starts_with("/one/")) return one(target.substr(5));
          // stoi stops at the first character that is not a digit, so "0&size=1000" gives page 0.
          if (target.starts_with(dataset) && target.ends_with("&size=1000"))
            return two(std::stoi(target.substr(dataset.size())));
          return vorn::test::status_only(404);
        }) {}
  NationalSources sources() const { return {server_.base() + "/one", server_.base() + "/two", fetch_source_text}; }
  std::vector<std::string> targets() const { return server_.targets(); }

 private:
  // Declared last, so it is built after the two handlers and destroyed before them; the callback
  // does not outlive what it calls.
  HttpFixture server_;
};

TEST(NationalHolidays, TheBuiltInCalendarsAnswerWithoutTheNetwork) {
  auto y2026 = reply("year=2026");
  EXPECT_EQ(y2026.at("source"), "內建資料");
  EXPECT_EQ(y2026.at("year"), 2026);
  ASSERT_EQ(y2026.at("items").size(), 22u);
  EXPECT_EQ(pairs(y2026.at("items")).front(), "2026-01-01 開國紀念日");
  EXPECT_EQ(pairs(y2026.at("items")).back(), "2026-12-25 行憲紀念日");
  EXPECT_EQ(y2026.at("workdays").dump(), "[]");
  EXPECT_EQ(reply("year=2027&online=0").at("items").size(), 24u);
  EXPECT_EQ(builtin_national_years(), (std::vector<int>{2026, 2027}));
  auto days = builtin_national_days(2027).value();
  // The days must be sorted by month, then day. The year is left out of the comparison.
  EXPECT_TRUE(std::is_sorted(days.begin(), days.end(), [](const NationalDay& a, const NationalDay& b) {
    return std::tie(a.date.month, a.date.day) < std::tie(b.date.month, b.date.day);
  }));

  // The reply was parsed and dumped again, which sorts its keys, so msg stands before ok here.
  EXPECT_EQ(reply("year=2028").dump(), R"({"msg":"程式沒有內建 2028 年；請連上網路後再試","ok":false})");
  // 1999 and 2100 lie just outside the accepted years. The others are a missing year, a trailing
  // letter and a leading space, which is not trimmed.
  for (const char* bad : {"year=1999", "year=2100", "", "year=2026x", "year=%202026"})
    EXPECT_EQ(reply(bad).dump(), R"({"msg":"年份不正確","ok":false})") << bad;
}

TEST(NationalHolidays, TheOfficeCalendarKeepsHolidaysAndMakeUpWorkdays) {
  Sources s;
  const std::string long_name(45, 'x');
  s.one = [&](const std::string& file) {
    // Only the file of the requested year is served, so asking for another one would end in the
    // fallback.
    if (file != "2026.json") return vorn::test::status_only(404);
    json days = json::array({
        source1_day("20260101", true, "開國紀念日"),
        source1_day("20260103", true, ""),          // a Saturday without a description: an ordinary weekend
        source1_day("20260104", true, "  "),        // a Sunday, blank description: the same
        source1_day("20260105", false, ""),         // an ordinary Monday
        source1_day("20260214", false, ""),         // a Saturday that is a workday
        source1_day("20260216", false, "補班"),      // a Monday make-up workday by its description
        source1_day("20260217", true, long_name),   // a holiday on a weekday, its name cut to 40 characters
        source1_day("20251231", true, "去年"),       // another year
        source1_day("2026-03-01", true, "格式不對"),  // a date that does not read
        json("not an object"),
    });
    // A flag that is not a boolean does not count as a holiday. The date is a Sunday, and a
    // weekend day that is not a holiday is reported as a make-up workday.
    days.push_back({{"date", "20260301"}, {"isHoliday", "true"}, {"description", ""}});  // a Sunday, flag not a boolean
    return vorn::test::json_body(days.dump());
  };
  auto r = reply("year=2026&online=1", s.sources());
  EXPECT_EQ(r.at("source"), "線上：人事行政總處辦公日曆表");
  EXPECT_EQ(pairs(r.at("items")), (std::vector<std::string>{"2026-01-01 開國紀念日", "2026-02-17 " + std::string(40, 'x')}));
  // Two of these days have no description and get the standard name 補行上班日. 2026-02-16 keeps its
  // own 補班.
  EXPECT_EQ(pairs(r.at("workdays")),
            (std::vector<std::string>{"2026-02-14 補行上班日", "2026-02-16 補班", "2026-03-01 補行上班日"}));
  // One request in total: once the first source has days for the year, the second is not asked.
  EXPECT_EQ(s.targets(), (std::vector<std::string>{"/one/2026.json"}));
}

TEST(NationalHolidays, TheCityCalendarIsTriedNextAndPagedByAThousand) {
  Sources s;
  // Source 1 answers, but has nothing of the year.
  s.one = [](const std::string&) { return vorn::test::json_body(json::array({source1_day("20250101", true, "x")}).dump()); };
  // Builds n ordinary days in a row, starting first_day days after 1 January of the given year.
  // Page 1 starts at offset 1000, right where page 0 ended.
  auto page_of = [](int first_day, std::size_t n, int year) {
    json page = json::array();
    std::chrono::sys_days day{std::chrono::year(year) / 1 / 1};
    day += std::chrono::days(first_day);
    for (std::size_t i = 0; i < n; ++i, day += std::chrono::days(1)) {
      const std::chrono::year_month_day d{day};
      // The date takes eight digits and a terminating zero, so 16 bytes are enough.
      char text[16];
      std::snprintf(text, sizeof text, "%04d%02u%02u", static_cast<int>(d.year()), static_cast<unsigned>(d.month()),
                    static_cast<unsigned>(d.day()));
      page.push_back(source2_day(text, "否", "", "", ""));
    }
    return page;
  };
  s.two = [&](int page) {
    // 1000 ordinary days of 2024 to 2026, then 999 more: the paging ends after page 1.
    json items = page == 0 ? page_of(0, 1000, 2024) : page_of(1000, 999, 2024);
    if (page == 0) {
      // Marked 是 but with the category 紀念日, this day is missing from the expected items, so the
      // flag alone does not make a day off.
      items.push_back(source2_day("20260928", "是", "軍人節", "紀念日", ""));
      // One entry was added, so one is removed to keep the page at exactly 1000. A full page is
      // what makes the reader ask for the next one.
      items.erase(items.begin());
    }
    if (page == 1) {
      // These entries cover the naming and the filters. A weekend Saturday marked 是 is dropped, a
      // nameless day takes its category as name, and a description goes before the category. 補行上班
      // marks a workday whether it stands in the category, the name or the description.
      items[0] = source2_day("20260101", "是", "開國紀念日", "放假之紀念日及節日", "");
      items[1] = source2_day("20260103", "是", "", "星期六、星期日", "");
      items[2] = source2_day("20260220", "是", "", "調整放假日", "");
      items[3] = source2_day("20260221", "是", "", "調整放假日", "春節補假");
      items[4] = source2_day("20260214", "否", "", "補行上班日", "");
      items[5] = source2_day("20260307", "否", "補行上班", "", "");
      items[6] = source2_day("20260308", "否", "", "", "補行上班日（3/7）");
      items[7] = source2_day("20260309", "否", "一般", "", "");
    }
    return vorn::test::json_body(items.dump());
  };
  auto r = reply("year=2026&online=1", s.sources());
  EXPECT_EQ(r.at("source"), "線上：新北市政府資料開放平臺");
  EXPECT_EQ(pairs(r.at("items")),
            (std::vector<std::string>{"2026-01-01 開國紀念日", "2026-02-20 調整放假日", "2026-02-21 春節補假"}));
  EXPECT_EQ(pairs(r.at("workdays")), (std::vector<std::string>{"2026-02-14 補行上班日", "2026-03-07 補行上班",
                                                               "2026-03-08 補行上班日（3/7）"}));
  const std::string base = "/two/api/datasets/308dcd75-6434-45bc-a95f-584da4fed251/json?page=";
  EXPECT_EQ(s.targets(), (std::vector<std::string>{"/one/2026.json", base + "0&size=1000", base + "1&size=1000"}));
}

TEST(NationalHolidays, ALaterYearEndsThePagingAndAFailedPageDropsTheSource) {
  Sources s;
  s.two = [](int page) {
    json items = json::array();
    for (int i = 0; i < 1000; ++i) items.push_back(source2_day("20260102", "否", "", "", ""));
    items[0] = source2_day("20260101", "是", "開國紀念日", "", "");
    // The page is full, but its last day is in 2027, so the reader can stop without asking for
    // page 1.
    if (page == 0) items[999] = source2_day("20270101", "否", "", "", "");
    return vorn::test::json_body(items.dump());
  };
  auto later = reply("year=2026&online=1", s.sources());
  EXPECT_EQ(later.at("source"), "線上：新北市政府資料開放平臺");
  EXPECT_EQ(later.at("items").size(), 1u);
  // Page 1 would also have been full, so a third request would show here if the later year had not
  // ended the paging.
  EXPECT_EQ(s.targets().size(), 2u);  // source 1, then page 0 only

  // Page 0 is full and page 1 fails: the days of page 0 are not answered as if complete.
  Sources broken;
  broken.two = [](int page) {
    if (page == 1) return vorn::test::status_only(500);
    json items = json::array();
    // Page 0 alone would give a thousand entries named 某日. The 24 items expected below are the
    // built-in ones, so nothing of that page got through.
    for (int i = 0; i < 1000; ++i) items.push_back(source2_day("20270105", "是", "某日", "", ""));
    return vorn::test::json_body(items.dump());
  };
  auto dropped = reply("year=2027&online=1", broken.sources());
  EXPECT_EQ(dropped.at("source"), "目前連不上線上來源，改用內建資料");
  EXPECT_EQ(dropped.at("items").size(), 24u);
  // Source 1 answering something other than an array counts as no answer too.
  broken.one = [](const std::string&) { return vorn::test::json_body(R"({"items":[]})"); };
  // 2028 is not built in, so there is nothing to fall back on. The text also says that the online
  // sources were tried, unlike the offline refusal for the same year.
  EXPECT_EQ(reply("year=2028&online=1", broken.sources()).dump(),
            R"({"msg":"線上來源目前連不上或尚未公告 2028 年，程式也沒有內建這一年","ok":false})");
}

TEST(NationalHolidays, AClosedPortGivesTheBuiltInCalendarWithTheFallbackLabel) {
  NationalSources closed;
  {
    // The server lives only in this inner block. Afterwards its address is still well formed, but
    // nothing listens on the port.
    Sources gone;
    closed = gone.sources();
  }
  auto r = reply("year=2026&online=1", closed);
  EXPECT_EQ(r.at("source"), "目前連不上線上來源，改用內建資料");
  EXPECT_EQ(r.at("items").size(), 22u);
}

}  // namespace
}  // namespace vorn::access
