#pragma once
// The national holidays of one year, for the holiday screen's "帶入國定假日": gathered from two public open-data
// calendars in turn (the national office calendar, one JSON file per year; then a city government's office
// calendar dataset, paged), else taken from the calendar built into the program. Nothing here stores anything
// or opens the database; the screen merges the answer and saves it through the holiday save.
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "access/holidays.h"
#include "platform/result.h"
#include "web/form.h"

namespace vorn::access {

struct NationalDay {
  CivilDate date;
  std::string name;  // at most 40 characters, possibly empty
  bool workday = false;  // a make-up workday; else a holiday
};

// The years of the built-in calendar, ascending (2026 and 2027).
std::vector<int> builtin_national_years();
// The built-in days of a year sorted by date, or none when the year is not built in.
std::optional<std::vector<NationalDay>> builtin_national_days(int year);

// Fetches one source document: its text, or an error (whose text is not reported).
using SourceFetcher = std::function<Result<std::string>(const std::string& url, std::chrono::milliseconds timeout)>;
// fetch_official_source's body as text: "官方來源連線失敗：…" or "讀取官方來源失敗：…" on failure.
Result<std::string> fetch_source_text(const std::string& url, std::chrono::milliseconds timeout);

struct NationalSources {
  std::string office_calendar_base;  // source 1: base + "/" + year + ".json", 6 seconds
  std::string city_api_base;         // source 2: base + "/api/datasets/…/json?page=N&size=1000", 8 seconds a page
  SourceFetcher fetch;
};
// The built-in addresses of both sources, fetched with fetch_source_text.
NationalSources default_national_sources();
// The sources the route uses: the defaults, unless a test has pointed them elsewhere.
NationalSources national_sources();

// The reply of GET /api/holiday/national: the fields year (2000 to 2099, else "年份不正確") and online ("1" tries
// the online sources first). {"ok":true,"year":Y,"source":label,"items":[{"date":"…","name":"…"}],
// "workdays":[…]}, or json_ok_msg(false, …) when neither a source nor the built-in calendar has the year.
std::string national_holidays_reply(const web::FormFields& fields, const NationalSources& sources);

namespace testing {
// Points the route at other sources (a loopback fixture server); none restores the defaults.
void set_national_sources(std::optional<NationalSources> sources);
}  // namespace testing

}  // namespace vorn::access
