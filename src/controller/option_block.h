#pragma once
// The E-series option block (parameter block 0) and the door options it carries.
//
// Read: function 0x12, DATA = selector; the data reply's DATA[0] is the answering station, then the block q
// (q[0] = DATA[1]). Write: function 0x20, DATA = selector, then the block. The option block has at least 50 bytes:
//   q[0] controller type, q[1] main door, q[2] WG door, q[3..6] edit password (BE), q[15..16] general password,
//   q[17..18] duress code, q[25..30] relay times main, WG, alarm (BE, 10 ms units), q[31]/q[32] flags byte A of the
//   main/WG door, q[33]/q[34] flags byte B, q[35]/q[36] close delays, q[38] access mode, q[40] arm delay,
//   q[41] alarm delay, q[42] bits 1-0 biometric mode code, q[45] wrong entries before lock-out, q[48] capacity mode.
// Every other byte is carried unchanged, so a door write sends the block back with only the door options changed.
#include <cstdint>
#include <optional>
#include <string_view>

#include "controller/protocol.h"
#include "controller/write_check.h"

namespace vorn::controller {

inline constexpr std::uint8_t kOptionSelector = 0x00;

// Ten flags of one door, from its flags bytes A and B.
struct DoorFlags {
  bool antipassback = false;      // A bit 7
  bool entry = false;             // A bit 6
  bool force_open_alarm = false;  // A bit 5
  bool egress_button = false;     // A bit 4
  bool skip_pin = false;          // A bit 3
  bool auto_lock = false;         // A bit 1
  bool attendance = false;        // A bit 0
  bool inhibit_keypad = false;    // B bit 2
  bool fp_only = false;           // B bit 1
  bool egress_beep = false;       // B bit 0
  bool operator==(const DoorFlags&) const = default;
};

struct DoorOptions {
  DoorFlags main;
  DoorFlags wg;
  std::uint8_t main_close_delay = 0;  // seconds
  std::uint8_t wg_close_delay = 0;
  std::uint8_t arm_delay = 0;
  std::uint8_t alarm_delay = 0;
  std::uint16_t duress_code = 0;
  std::uint8_t max_error_lock = 0;
  bool operator==(const DoorOptions&) const = default;
};

struct OptionBlock {
  Bytes q;  // the whole block as read
  std::uint8_t ctrl_type = 0;
  std::uint8_t main_door = 0;
  std::uint8_t wg_door = 0;
  std::uint32_t edit_password = 0;
  std::uint16_t general_password = 0;
  std::uint16_t relay_main = 0;  // 10 ms units
  std::uint16_t relay_wg = 0;
  std::uint16_t relay_alarm = 0;
  std::uint16_t relay_lift = 0;  // not in this block: always 0
  std::uint8_t main_flags_a = 0;
  std::uint8_t wg_flags_a = 0;
  std::uint8_t main_close_delay = 0;
  std::uint8_t wg_close_delay = 0;
  std::uint8_t access_mode = 0;
  std::uint8_t biometric_mode = 0;  // 0 "Fingerprint 3DO-1500", 1 "Fingerprint 9000", 2, 3 (see the name)
  std::uint8_t capacity_mode = 0;   // 0, 1, 2: 16,384, 32,768, 65,536 positions
};

// The option block of a block-0 reply's DATA (station byte first); none when DATA has 50 bytes or fewer.
std::optional<OptionBlock> decode_option_block(ByteView data);
// The door options of a block q; none when q has fewer than 46 bytes.
std::optional<DoorOptions> decode_door_options(ByteView q);
DoorFlags decode_door_flags(std::uint8_t a, std::uint8_t b);
struct FlagBytes {
  std::uint8_t a = 0;
  std::uint8_t b = 0;
};
// The flags bytes of a door written over its old bytes; the bits that belong to no flag keep their old values.
FlagBytes encode_door_flags(const DoorFlags& flags, std::uint8_t old_a, std::uint8_t old_b);
// Function 0x20 with DATA 0x00, node, q[1..]: the controller type byte is not written back, the node takes its
// place.
Bytes build_option_write_frame(std::uint8_t node, ByteView q);

// The name of a biometric mode value ("Fingerprint 9000" for 1).
std::string_view biometric_mode_name(std::uint8_t mode);
// The user positions a capacity mode allows; none above 2.
std::optional<std::uint32_t> capacity_of_mode(std::uint8_t capacity_mode);

// The door options, under the address's lock: "選項參數讀回長度不足" when either decoder refuses.
Result<DoorOptions> read_option_block(std::string_view address, std::uint8_t node);
// The option block, under the address's lock: "選項參數讀回長度不足" when it does not decode.
Result<OptionBlock> read_device_params(std::string_view address, std::uint8_t station);

// Reads the block, changes only the door options, writes it and reads it back, all under one hold of the lock.
// Fails (nothing sent) when the block cannot be read first; otherwise gives what the read-back proved.
Result<WriteCheck> write_door_params_verified(std::string_view address, std::uint8_t node, const DoorOptions& options);

}  // namespace vorn::controller
