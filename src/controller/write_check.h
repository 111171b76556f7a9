#pragma once
// The outcome of a verified write: what the read-back proved. Nothing whose outcome is in doubt is sent again.
#include <cstdint>
#include <string_view>

namespace vorn::controller {

enum class WriteCheck : std::uint8_t {
  NoAck = 0,       // the write was not acknowledged; nothing was read back
  ReadFailed = 1,  // acknowledged, but reading it back failed
  Differs = 2,     // read back, and it differs
  Matches = 3,     // read back, and it matches
};

// The fixed text of an outcome, as the command line prints it.
std::string_view write_check_text(WriteCheck outcome);

}  // namespace vorn::controller
