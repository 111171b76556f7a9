/*
 * Works out the highest user position allowed and guards changes to it. The effective figure comes
 * from the stored setting and from whether an H-series controller is in use, both read from the
 * database on each call; such a controller overrides the setting without rewriting it. Callers
 * that just need a figure get a fallback when a read fails, whereas saving refuses if the
 * controllers or users cannot be read.
 */
#include "controller/capacity.h"

#include <algorithm>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/parse.h"
#include "core/settings.h"
#include "core/text.h"

namespace vorn::controller {

namespace {

// Whether an H-series controller is in use; a failed read counts as none.
bool h_series_in_use(core::Db& db) {
  auto names = h_device_names(db);
  return names && !names->empty();
}

std::string overflow_text(std::uint32_t capacity, bool h_series) {
  if (h_series) return fmt::format("用戶位置只能 1～{}：系統有 H 系列卡機（VK-110H），卡機存不下更多人", capacity);
  return fmt::format("用戶位置只能 1～{}（卡機人數上限，可在「系統設定 → 使用情境與功能」調整）", capacity);
}
}  // namespace

Result<std::vector<std::string>> h_device_names(core::Db& db) {
  // Retired controllers are left out, so retiring the last H-series one brings the stored option
  // back into force.
  auto stmt = TRY(db.prepare("SELECT name FROM configured_devices WHERE retired_at IS NULL AND model='H' ORDER BY name"));
  std::vector<std::string> names;
  while (TRY(stmt.step())) names.push_back(stmt.text(0));
  return names;
}

bool is_capacity_option(std::uint32_t value) {
  return std::find(kUserCapacityOptions.begin(), kUserCapacityOptions.end(), value) != kUserCapacityOptions.end();
}

std::uint32_t stored_user_capacity(core::Db& db) {
  auto text = core::get_setting(db, "user_capacity");
  // The first test catches a failed read, the second a setting that was never stored.
  if (!text || !*text) return kDefaultUserCapacity;
  auto value = core::parse_int<std::uint32_t>(**text);
  // A number outside the options, such as 2000, also gives 5000.
  return value && is_capacity_option(*value) ? *value : kDefaultUserCapacity;
}

std::uint32_t user_capacity(core::Db& db) {
  return h_series_in_use(db) ? kHSeriesUserCapacity : stored_user_capacity(db);
}

std::string capacity_overflow_text(core::Db& db, std::uint32_t capacity) {
  // 1023 is an ordinary option as well, so the figure alone does not prove that an H-series
  // controller is the reason.
  return overflow_text(capacity, capacity == kHSeriesUserCapacity && h_series_in_use(db));
}

Result<void> check_user_capacity(core::Db& db, std::uint32_t user_no) {
  // Looked up once, so the limit and the reason given in the refusal agree.
  const bool h_series = h_series_in_use(db);
  const std::uint32_t capacity = h_series ? kHSeriesUserCapacity : stored_user_capacity(db);
  if (user_no > capacity) return fail(overflow_text(capacity, h_series));
  return {};
}

Result<BeyondCapacity> users_beyond_capacity(core::Db& db, std::uint32_t capacity) {
  BeyondCapacity out;
  // Counts everyone above the limit, while the query below names five at most.
  out.count = TRY(db.query_int("SELECT COUNT(*) FROM users WHERE user_no>?1", capacity)).value_or(0);
  auto stmt = TRY(db.prepare("SELECT user_no FROM users WHERE user_no>?1 ORDER BY user_no LIMIT 5"));
  TRY(stmt.bind(1, capacity));
  while (TRY(stmt.step())) out.first.push_back(static_cast<std::uint32_t>(stmt.int64(0)));
  return out;
}

Result<std::string> handle_settings_capacity(core::Db& db) {
  auto names = TRY(h_device_names(db));
  auto max_user = TRY(db.query_int("SELECT COALESCE(MAX(user_no),0) FROM users")).value_or(0);
  const std::uint32_t stored = stored_user_capacity(db);
  nlohmann::json doc;
  // With 10000 stored and an H-series controller in use, effective is 1023 and value stays 10000.
  doc["effective"] = names.empty() ? stored : kHSeriesUserCapacity;
  doc["h_devices"] = names;
  doc["max_user_no"] = max_user;
  doc["ok"] = true;
  doc["options"] = kUserCapacityOptions;
  doc["value"] = stored;
  // Invalid UTF-8 in a controller name is replaced; the default handler would throw.
  return doc.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

Result<void> handle_settings_capacity_save(core::Db& db, std::uint32_t value) {
  if (!is_capacity_option(value)) return fail("請選擇 1,023、5,000、10,000 或 16,000");
  auto names = h_device_names(db);
  // Unlike h_series_in_use, a failed read refuses: taking it for none could let a limit above 1023
  // be stored.
  if (!names) return fail(names.error().message);
  if (!names->empty() && value != kHSeriesUserCapacity)
    return fail(fmt::format("系統有 H 系列卡機（{}），上限固定 1,023", core::join(*names, "、")));
  auto beyond = users_beyond_capacity(db, value);
  if (!beyond) return fail(beyond.error().message);
  if (beyond->count > 0) {
    std::vector<std::string> list;
    for (std::uint32_t n : beyond->first) list.push_back(fmt::format("#{}", n));
    // The list stops at five, so the ellipsis starts at six: for seven people, five positions and
    // "…".
    return fail(fmt::format("有 {} 位人員的用戶位置超過 {}（{}{}），請先改到 {} 以內再調整；系統不會自動搬動人員",
                            beyond->count, value, core::join(list, "、"), beyond->count >= 6 ? "…" : "", value));
  }
  if (auto stored = core::set_setting(db, "user_capacity", std::to_string(value)); !stored)
    return fail(stored.error().message);
  return {};
}

}  // namespace vorn::controller
