#include "devices/event_line.h"

#include <fmt/format.h>

#include "events/event_text.h"
#include "web/handler_helpers.h"

namespace vorn::devices {

std::string format_event_line(const controller::EventRecord& event) {
  return fmt::format("{} | node {:>3} | user {:>5} | card {} | {} (0x{:02X})", events::format_event_time(event),
                     event.node, event.user_no, web::format_card_text(event.card_tag),
                     events::event_display_name(event.func_code, event.detail_code), event.func_code);
}

}  // namespace vorn::devices
