#pragma once
// The display names of controller event function codes, shared by the access log, the door command log and the
// home views.
#include <cstdint>
#include <string_view>

namespace vorn::controller {

// The name of an event function code: the table of codes 0 to 59, "其他事件" for unnamed codes and 60 and above.
std::string_view event_func_name(std::uint8_t func_code);

}  // namespace vorn::controller
