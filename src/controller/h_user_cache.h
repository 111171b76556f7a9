#pragma once
// The H-series read-ahead of the person writes. One H-series user read answers up to four positions, so the check
// before writing position p keeps what it read of the next positions for the items that usually follow. A value
// is used once and lives less than 5 seconds; and every user write this process sends to a controller (whichever
// path sends it) forgets the values of the positions it carries, so a check never compares with what a write has
// just replaced, while the positions after it stay for the items that follow. Another process's user writes (the
// command line's, while the service runs) are seen through a count per address that every process shares
// (platform/shared_count.h): a value kept while another process wrote to its address is never used.
// One lock guards the whole map; it is never held across an exchange.
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace vorn::controller {

// Taken before a read of the address whose values are to be kept: they are kept only when no user write happened
// since, in this process or another.
struct HUserReadTicket {
  std::uint64_t writes_seen = 0;
  std::uint64_t others_seen = 0;  // the writes other processes sent to the address
};
HUserReadTicket h_user_read_ticket(std::string_view address);

// Drops every value 5 or more whole seconds old (by the process's monotonic clock), and every value of the
// address when another process wrote to it since they were kept, then takes the position's value out of the
// cache; none when it holds none.
std::optional<std::uint64_t> take_h_user_value(std::string_view address, std::uint8_t node, std::uint16_t position);

// Keeps the packed values (pack_device_user_fields) of the positions first, first + 1, ... as read now, replacing
// older ones; nothing is kept when a user write was sent anywhere since the ticket was taken.
void keep_h_user_values(std::string_view address, std::uint8_t node, std::uint16_t first,
                        std::span<const std::uint64_t> values, HUserReadTicket ticket);

// Tells every process of the machine that a user write is about to reach a controller behind the address.
void announce_h_user_write(std::string_view address);

// Forgets the values of these positions of one controller (a user write carrying them is about to reach it).
void forget_h_user_values(std::string_view address, std::uint8_t node, std::span<const std::uint16_t> positions);
// Forgets the values of one controller, or of every controller behind the address.
void forget_h_user_values(std::string_view address, std::uint8_t node);
void forget_h_user_values(std::string_view address);

}  // namespace vorn::controller
