#pragma once
// Shared pieces of the controller test subcommands (get-user ... options-selftest): the controller and station
// arguments, the time and duration texts, the printers of write outcomes and user positions, the block-wise face
// template read and two small iterators. They print on standard output and never touch the database.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/commands.h"
#include "controller/protocol.h"
#include "controller/relay.h"
#include "controller/user_read.h"
#include "controller/write_check.h"

namespace vorn::app {

// Argument 1, made complete with the default port, and argument 2 read as a station number.
struct ControllerTarget {
  std::string address;
  std::uint8_t station = 0;
};
Result<ControllerTarget> read_controller_target(Args args);

// Writes the text and a line feed on standard output.
void print_line(const std::string& text);

// An optional count argument: the argument at index when present and readable as a number, else the default.
template <typename Int>
Int optional_count_arg(Args args, std::size_t index, Int fallback);

// A decimal number of seconds as a 32-bit float: digits with an optional fraction and exponent, an optional sign;
// "inf" and "nan" are read as such.
Result<float> parse_float_arg(std::string_view text);

// "--:--" for 0, else "HH:MM" of the minutes of the day.
std::string format_slot_time(std::uint16_t minutes);
// Hundredths of a second as seconds with one digit after the point (controller::format_tenths) and "s".
using controller::format_tenths;
std::string format_centiseconds(std::uint16_t hundredths);

// Prints "<label>：<outcome text>" and a line feed; sets failed when the outcome is not Matches.
void print_write_check(bool& failed, std::string_view label, controller::WriteCheck outcome);

// Prints one user position as read back: position, card high:low, PIN, access-mode byte and time-zone byte.
void print_user_slot(std::uint32_t position, const controller::HSeriesUserRecord& record);

// The pause before every face block request (and before the delete of a face copy).
inline constexpr std::int64_t kFaceBlockPaceMs = 600;

// The 784 bytes of a position's face template read in four blocks, or none when the controller holds no face
// there (its refusal of the first block), or the error of the block that failed.
Result<std::optional<controller::Bytes>> read_face_template_blocks(std::string_view address, std::uint8_t station,
                                                                   std::uint32_t position);

// The first two bytes of every chunk of the buffer whose first byte is not 0 (a last chunk shorter than two bytes
// gives nothing).
std::vector<std::array<std::uint8_t, 2>> nonzero_byte_pairs(controller::ByteView buffer, std::size_t chunk);

// Bit index + 1 of every set bit of the mask from first up to but not including end, in increasing order.
std::vector<unsigned> mask_positions(std::uint32_t mask, unsigned first, unsigned end);

}  // namespace vorn::app
