/*
 * Formats an event's time bytes and picks its display name. The century is fixed, so year 7 prints
 * as 2007, and values are printed without a calendar check.
 */
#include "events/event_text.h"

#include "controller/event_names.h"

#include <fmt/format.h>

namespace vorn::events {

std::string format_event_time(const controller::EventRecord& e) {
  return fmt::format("20{:02}-{:02}-{:02} {:02}:{:02}:{:02}", e.year, e.month, e.day, e.hour, e.minute, e.second);
}

std::string format_event_date(const controller::EventRecord& e) {
  return fmt::format("20{:02}-{:02}-{:02}", e.year, e.month, e.day);
}

std::string format_event_hhmm(const controller::EventRecord& e) { return fmt::format("{:02}:{:02}", e.hour, e.minute); }

std::string_view event_display_name(std::uint8_t func_code, std::uint8_t sub_state) {
  // Only this code looks at sub_state; for others it is ignored.
  if (func_code == 49) {
    if (sub_state == 0) return "節電器｜關閉";
    if (sub_state == 1) return "節電器｜啟動";
    return "節電器｜插拔卡";
  }
  return controller::event_func_name(func_code);
}

}  // namespace vorn::events
