#pragma once
// The display texts of a controller event: its time, its card and its name.
#include <cstdint>
#include <string>
#include <string_view>

#include "controller/event.h"

namespace vorn::events {

// "20YY-MM-DD hh:mm:ss" of the event's six time bytes, each printed in decimal with two digits at least.
std::string format_event_time(const controller::EventRecord& event);
// "20YY-MM-DD" of the event's date bytes: the date of the punch an event makes.
std::string format_event_date(const controller::EventRecord& event);
// "hh:mm" of the event's hour and minute bytes: punches are kept to the minute.
std::string format_event_hhmm(const controller::EventRecord& event);

// The stored name of an event: the power-saver code 49 by its sub-state (0 off, 1 on, else the card slot),
// every other code by controller::event_func_name.
std::string_view event_display_name(std::uint8_t func_code, std::uint8_t sub_state);

}  // namespace vorn::events
