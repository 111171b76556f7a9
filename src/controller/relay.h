#pragma once
// The smaller parameter blocks of an E-series controller and the door parameters of an H-series one.
//   Relay times, selector 22: DATA[1..8] = main, WG, alarm and lift relay times, 16-bit BE, 10 ms units.
//   Access mode, selector 25: DATA[1] free main, DATA[2] free WG, DATA[3] black UID (each nonzero = on),
//     DATA[4] capacity mode, DATA[5] PIN length (4 or 8).
//   Master cards, selector 4: DATA[1..24] = three 8-byte entries; eight FF bytes are an empty entry, otherwise
//     bytes 4-7 hold the card (BE).
//   H series: EEPROM bytes 0-31; 11 operation mode, 14-17 edit password (BE), 18-19 door open time, 20-21 alarm
//     time, 28-29 close delay (BE, 10 ms units).
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "controller/protocol.h"
#include "controller/write_check.h"

namespace vorn::controller {

inline constexpr std::uint8_t kRelaySelector = 0x16;
inline constexpr std::uint8_t kAccessSelector = 0x19;
inline constexpr std::uint8_t kMasterSelector = 0x04;
inline constexpr std::uint16_t kHOpenTimeAddress = 18;

struct RelayTimes {
  std::uint16_t relay_main = 0;  // 10 ms units
  std::uint16_t relay_wg = 0;
  std::uint16_t relay_alarm = 0;
  std::uint16_t relay_lift = 0;
  bool operator==(const RelayTimes&) const = default;
};

struct AccessModeBlock {
  bool free_main = false;
  bool free_wg = false;
  bool black_uid = false;
  std::uint8_t capacity_mode = 0;
  std::uint8_t pin_mode = 0;
  bool operator==(const AccessModeBlock&) const = default;
};

using MasterCardEntry = std::array<std::uint8_t, 8>;

struct HSeriesDoorParams {
  std::uint8_t op_mode = 0;
  std::uint32_t edit_password = 0;
  std::uint16_t relay_main = 0;  // 10 ms units
  std::uint16_t relay_alarm = 0;
  std::uint16_t close_delay = 0;
  bool operator==(const HSeriesDoorParams&) const = default;
};

// Decoders of a reply's DATA (station byte first); none when DATA is too short.
std::optional<RelayTimes> decode_relay_times(ByteView data);            // needs more than 8 bytes
std::optional<AccessModeBlock> decode_access_block(ByteView data);      // needs at least 6 bytes
std::optional<std::array<MasterCardEntry, 3>> decode_master_cards(ByteView data);  // needs more than 24 bytes
// The card of a master card entry; none for an empty entry.
std::optional<std::uint32_t> master_card_number(const MasterCardEntry& entry);
// The door parameters of the first 32 EEPROM bytes; none for fewer bytes.
std::optional<HSeriesDoorParams> decode_h_series_params(ByteView eeprom);

// A time in 10 ms units shown in seconds with one decimal, the hundredths rounded half up ("12.3" for 1234).
std::string format_tenths(std::uint16_t hundredths);

// Function 0x20 with DATA 0x16 and the four times, high byte first.
Bytes build_relay_write_frame(std::uint8_t node, const RelayTimes& times);

// The reads take the address's lock for their own exchange; a short block is invalid data with its own text.
Result<RelayTimes> read_relay_time(std::string_view address, std::uint8_t node);
Result<AccessModeBlock> read_access_mode(std::string_view address, std::uint8_t node);
Result<std::array<MasterCardEntry, 3>> read_master_card(std::string_view address, std::uint8_t node);
Result<HSeriesDoorParams> read_h_series_params(std::string_view address, std::uint8_t node);

// Writes the relay times and reads them back under one hold of the lock.
WriteCheck write_relay_time_verified(std::string_view address, std::uint8_t node, const RelayTimes& times);

}  // namespace vorn::controller
