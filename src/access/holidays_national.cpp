/*
 * Answers a request for one year's national holidays with the first source that has days for it.
 * Each online reader turns its own JSON rows into the same NationalDay list and returns none both
 * when a fetch fails and when no day of the year is found, so the reply code simply moves on to
 * the next source. The built-in table goes through the same list type and the same rendering. The
 * shared state is the sources override behind its mutex; national_sources hands out a copy, so
 * fetching runs without the lock.
 */
#include "access/holidays_national.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <span>

#include "core/json_text.h"
#include "core/parse.h"
#include "core/text.h"
#include "payroll/official_source.h"
#include "web/reply.h"

namespace vorn::access {

namespace {

using nlohmann::json;
using std::chrono::milliseconds;

// The built-in calendar: per year, entries "MMDD name" of holidays; make-up workdays have no entry in either year.
struct BuiltinYear {
  int year;
  std::span<const char* const> holidays;
  std::span<const char* const> workdays;
};
constexpr const char* k2026[] = {
    "0101 開國紀念日", "0215 小年夜", "0216 農曆除夕", "0217 春節",   "0218 春節",       "0219 春節",
    "0220 補假",       "0227 補假",   "0228 和平紀念日", "0403 補假", "0404 兒童節",     "0405 清明節",
    "0406 補假",       "0501 勞動節", "0619 端午節",   "0925 中秋節", "0928 教師節",     "1009 補假",
    "1010 國慶日",     "1025 臺灣光復節", "1026 補假", "1225 行憲紀念日"};
constexpr const char* k2027[] = {
    "0101 開國紀念日", "0204 小年夜", "0205 農曆除夕", "0206 春節", "0207 春節",   "0208 春節",
    "0209 補假",       "0210 補假",   "0228 和平紀念日", "0301 補假", "0404 兒童節", "0405 清明節",
    "0406 補假",       "0430 補假",   "0501 勞動節",   "0609 端午節", "0915 中秋節", "0928 教師節",
    "1010 國慶日",     "1011 補假",   "1025 臺灣光復節", "1224 補假", "1225 行憲紀念日", "1231 補假"};
// Years stand in ascending order here because builtin_national_years returns them in table order
// without sorting. The empty third member means no make-up workdays.
constexpr BuiltinYear kBuiltin[] = {{2026, k2026, {}}, {2027, k2027, {}}};

// The two online sources. Their addresses are the program's own; a test points the route elsewhere.
constexpr const char* kOfficeCalendarBase = "https://cdn.jsdelivr.net/gh/ruyut/TaiwanCalendar/data";
constexpr const char* kCityApiBase = "https://data.ntpc.gov.tw";
constexpr const char* kCityDatasetPath = "/api/datasets/308dcd75-6434-45bc-a95f-584da4fed251/json";
constexpr milliseconds kOfficeTimeout{6000};
constexpr milliseconds kCityTimeout{8000};
// Pages count from 0, so at most six pages are fetched, or 6000 rows.
constexpr int kCityLastPage = 5;
// Must equal the "size=1000" written in the page address: a page with fewer rows than this is
// taken as the last one.
constexpr std::size_t kCityPageSize = 1000;
constexpr std::size_t kNameChars = 40;

constexpr const char* kOfficeLabel = "線上：人事行政總處辦公日曆表";
constexpr const char* kCityLabel = "線上：新北市政府資料開放平臺";
constexpr const char* kFallbackLabel = "目前連不上線上來源，改用內建資料";
constexpr const char* kBuiltinLabel = "內建資料";
// Serves twice: as the category text that marks a city row as a make-up workday, and as the name
// of such a day when its row gives none.
constexpr const char* kMakeUpDay = "補行上班日";

std::mutex sources_mutex;
std::optional<NationalSources> sources_override;

// Cuts each entry at fixed byte positions: "0216 農曆除夕" for 2026 gives month 02, day 16 and, from
// byte 5 on, the name. An entry needs at least five bytes, since substr throws beyond the end. One
// whose digits form no real date of that year is passed over.
void add_entries(int year, std::span<const char* const> entries, bool workday, std::vector<NationalDay>& out) {
  for (std::string_view e : entries) {
    auto month = core::parse_int<int>(e.substr(0, 2));
    auto day = core::parse_int<int>(e.substr(2, 2));
    if (!month || !day) continue;
    auto date = web::is_valid_ymd(fmt::format("{:04}-{:02}-{:02}", year, *month, *day));
    if (!date) continue;
    out.push_back({*date, std::string(e.substr(5)), workday});
  }
}

// A member as trimmed text; missing or not a string reads as empty.
std::string member_text(const json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return {};
  return std::string(core::trim(it->get_ref<const std::string&>()));
}

// "YYYYMMDD" as a date.
std::optional<CivilDate> read_compact_date(std::string_view text) {
  // The length is checked first so that the substr calls stay in range; is_valid_ymd then judges
  // the rest. "20260101" becomes "2026-01-01".
  if (text.size() != 8) return std::nullopt;
  return web::is_valid_ymd(fmt::format("{}-{}-{}", text.substr(0, 4), text.substr(4, 2), text.substr(6, 2)));
}

// Needs a real calendar date; the caller passes dates that is_valid_ymd has accepted.
bool is_weekend(const CivilDate& d) {
  const std::chrono::weekday w{std::chrono::sys_days{std::chrono::year(d.year) / d.month / d.day}};
  return w == std::chrono::Saturday || w == std::chrono::Sunday;
}

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// The online readers add their days through here, so names from outside are cut to 40 characters.
void add_day(std::vector<NationalDay>& days, const CivilDate& date, std::string_view name, bool workday) {
  days.push_back({date, core::first_chars(name, kNameChars), workday});
}

// A JSON array of objects, or none when the fetch fails or the text is not an array.
std::optional<json> fetch_array(const NationalSources& s, const std::string& url, milliseconds timeout) {
  // Calling an empty std::function would throw; no fetcher counts as a failed fetch.
  if (!s.fetch) return std::nullopt;
  auto text = s.fetch(url, timeout);
  if (!text) return std::nullopt;
  // With exceptions turned off, malformed text yields a discarded value, which the next line turns
  // into none. An empty array does pass, and the readers then find no days in it.
  json doc = json::parse(*text, nullptr, false);
  if (doc.is_discarded() || !doc.is_array()) return std::nullopt;
  return doc;
}

// Reads the one file of the year. Rows that are no objects, have no readable date or belong to
// another year are skipped, so one odd row does not cost the whole source.
std::optional<std::vector<NationalDay>> office_calendar_days(const NationalSources& s, int year) {
  auto doc = fetch_array(s, s.office_calendar_base + "/" + std::to_string(year) + ".json", kOfficeTimeout);
  if (!doc) return std::nullopt;
  std::vector<NationalDay> days;
  for (const json& item : *doc) {
    if (!item.is_object()) continue;
    auto date = read_compact_date(member_text(item, "date"));
    if (!date || date->year != year) continue;
    const std::string description = member_text(item, "description");
    auto flag = item.find("isHoliday");
    // A missing or non-boolean flag reads as a working day.
    const bool holiday = flag != item.end() && flag->is_boolean() && flag->get<bool>();
    if (holiday) {
      // A Saturday or Sunday without a description is an ordinary weekend.
      if (!description.empty() || !is_weekend(*date)) add_day(days, *date, description, false);
    } else if (is_weekend(*date) || contains(description, "補行上班") || contains(description, "補班")) {
      // A working Saturday or Sunday is taken as a make-up day by itself, while a weekday needs a
      // description that says so. An ordinary Tuesday meets neither test and is left out.
      add_day(days, *date, description.empty() ? kMakeUpDay : description, true);
    }
  }
  // An empty result must read as none; otherwise the reply would show a year without holidays
  // instead of trying the next source.
  if (days.empty()) return std::nullopt;
  return days;
}

// Walks the dataset page by page and picks out the rows of the wanted year, which may lie on any
// page or across two. Stopping early relies on the rows ascending by date.
std::optional<std::vector<NationalDay>> city_calendar_days(const NationalSources& s, int year) {
  std::vector<NationalDay> days;
  int last_year = 0;
  for (int page = 0; page <= kCityLastPage; ++page) {
    auto doc = fetch_array(s, s.city_api_base + kCityDatasetPath + "?page=" + std::to_string(page) + "&size=1000",
                           kCityTimeout);
    // A page that fails loses the pages before it too: a partial calendar would pass for a whole one.
    if (!doc) return std::nullopt;
    for (const json& item : *doc) {
      if (!item.is_object()) continue;
      auto date = read_compact_date(member_text(item, "date"));
      if (!date) continue;
      // Set before the year filter: it has to see rows of later years, or the loop could not tell
      // that it has passed the wanted one.
      last_year = date->year;
      if (date->year != year) continue;
      const std::string name = member_text(item, "name");
      const std::string category = member_text(item, "holidaycategory");
      const std::string description = member_text(item, "description");
      if (member_text(item, "isholiday") == "是") {
        if (name == "軍人節") continue;  // a memorial day without a day off
        if (!name.empty()) {
          add_day(days, *date, name, false);
        } else if (!contains(category, "星期")) {  // an empty name under a weekday category is a weekend
          // An unnamed holiday on a non-weekend category takes its description as name, or the
          // category when that is empty too.
          add_day(days, *date, description.empty() ? category : description, false);
        }
      } else if (category == kMakeUpDay || contains(description, "補行上班") || contains(name, "補行上班")) {
        // The name comes from the description, then the row's name, then the fixed text, whichever
        // is filled first.
        add_day(days, *date, !description.empty() ? description : !name.empty() ? name : kMakeUpDay, true);
      }
    }
    // A short page is the last one, and a row beyond the wanted year means the rest lies later
    // still. Asked for 2026, a full page ending in 2027 stops the loop.
    if (doc->size() < kCityPageSize || last_year > year) break;
  }
  if (days.empty()) return std::nullopt;
  return days;
}

// Renders one half of the list: called once for holidays and once for make-up workdays, it skips
// the other kind. The comma depends on text already written, not on the index, because skipped
// days leave gaps.
std::string days_json(const std::vector<NationalDay>& days, bool workdays) {
  std::string out;
  for (const NationalDay& d : days) {
    if (d.workday != workdays) continue;
    if (!out.empty()) out += ',';
    out += "{\"date\":\"" + ymd_text(d.date) + "\",\"name\":\"" + core::json_escape(d.name) + "\"}";
  }
  return "[" + out + "]";
}

std::string reply_json(int year, std::string_view label, const std::vector<NationalDay>& days) {
  // Doubled braces are fmt's way of writing a literal one. The label is escaped here, while the
  // two lists go in as they are because days_json has already made them JSON.
  return fmt::format(R"({{"ok":true,"year":{},"source":"{}","items":{},"workdays":{}}})", year,
                     core::json_escape(label), days_json(days, false), days_json(days, true));
}

}  // namespace

std::vector<int> builtin_national_years() {
  std::vector<int> years;
  for (const BuiltinYear& y : kBuiltin) years.push_back(y.year);
  return years;
}

std::optional<std::vector<NationalDay>> builtin_national_days(int year) {
  for (const BuiltinYear& y : kBuiltin) {
    if (y.year != year) continue;
    std::vector<NationalDay> days;
    add_entries(year, y.holidays, false, days);
    add_entries(year, y.workdays, true, days);
    // Holidays were added before workdays, so the two lists have to be merged by date; a stable
    // sort keeps a holiday ahead of a workday on the same date.
    std::stable_sort(days.begin(), days.end(), [](const NationalDay& a, const NationalDay& b) {
      return std::tie(a.date.year, a.date.month, a.date.day) < std::tie(b.date.year, b.date.month, b.date.day);
    });
    return days;
  }
  return std::nullopt;
}

Result<std::string> fetch_source_text(const std::string& url, std::chrono::milliseconds timeout) {
  auto body = TRY(payroll::fetch_official_source(url, timeout));
  return std::string(body.begin(), body.end());
}

NationalSources default_national_sources() { return {kOfficeCalendarBase, kCityApiBase, fetch_source_text}; }

NationalSources national_sources() {
  std::lock_guard guard(sources_mutex);
  // Returned by value, so a later set_national_sources does not change the sources of a request
  // already running.
  return sources_override ? *sources_override : default_national_sources();
}

void testing::set_national_sources(std::optional<NationalSources> sources) {
  std::lock_guard guard(sources_mutex);
  sources_override = std::move(sources);
}

std::string national_holidays_reply(const web::FormFields& fields, const NationalSources& sources) {
  // Parsed as 64 bits and range-checked before the cast to int, so a huge number is refused and
  // not cut down to some other year.
  auto year = core::parse_int<std::int64_t>(web::form_text(fields, "year"));
  if (!year || *year < 2000 || *year > 2099) return web::json_ok_msg(false, "年份不正確");
  const int y = static_cast<int>(*year);
  const bool online = web::form_text(fields, "online") == "1";
  // Each step runs only if the one before gave none. With a fetcher that keeps to its timeouts,
  // the longest wait is 6 seconds for the first source plus six pages of 8 seconds, 54 in all,
  // before the built-in days are used.
  if (online) {
    if (auto days = office_calendar_days(sources, y)) return reply_json(y, kOfficeLabel, *days);
    if (auto days = city_calendar_days(sources, y)) return reply_json(y, kCityLabel, *days);
    if (auto days = builtin_national_days(y)) return reply_json(y, kFallbackLabel, *days);
    return web::json_ok_msg(false, fmt::format("線上來源目前連不上或尚未公告 {} 年，程式也沒有內建這一年", y));
  }
  if (auto days = builtin_national_days(y)) return reply_json(y, kBuiltinLabel, *days);
  return web::json_ok_msg(false, fmt::format("程式沒有內建 {} 年；請連上網路後再試", y));
}

}  // namespace vorn::access
