#pragma once
// The one line of text a controller event gets at the console, where the command line shows the oldest event of
// a controller: time, station, user, card, the event's name and its function code.
#include <string>

#include "controller/event.h"

namespace vorn::devices {

// "2025-06-15 14:45:30 | node   1 | user     7 | card 1:00123 | 允許｜刷卡 (0x0B)", without a line break.
std::string format_event_line(const controller::EventRecord& event);

}  // namespace vorn::devices
