#pragma once
// Door commands, function 0x21: DATA = command byte, then an argument byte on the E series.
//   0x84 pulse (E: door 0 main, 1 WG; H: main door only), 0x82 hold open, 0x83 close, 0x80 arm, 0x81 disarm,
//   0x00 status read (E: 0x00 0x00, the I/O status; H: 0x00, the status byte).
// An E-series controller answers every door command with its I/O status: a data reply of at least 8 DATA bytes,
//   DATA[1] firmware, DATA[2] inputs (active when the bit is 0: bit 0 main egress, 1 main sensor, 2 WG egress,
//   3 WG sensor), DATA[3] relays (bit 0 main, 4 WG, 7 alarm), DATA[7] armed (bit 0 main, 1 WG).
// An H-series controller answers with a data reply of at least 5 DATA bytes whose DATA[2] is the status byte
//   (bit 6 latched open, bit 4 armed), possibly among unrelated frames on the same connection.
// No lock is taken here: the door route holds the address's lock around a command and its read-back.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "controller/exchange.h"
#include "controller/protocol.h"

namespace vorn::controller {

inline constexpr std::uint8_t kFuncDoor = 0x21;

enum class DoorCommand : std::uint8_t { status = 0x00, arm = 0x80, disarm = 0x81, hold = 0x82, close = 0x83,
                                        pulse = 0x84 };

struct IoStatus {
  std::uint8_t fw = 0;
  bool main_egress = false;
  bool main_sensor = false;
  bool wg_egress = false;
  bool wg_sensor = false;
  bool main_relay = false;
  bool wg_relay = false;
  bool alarm_relay = false;
  bool main_armed = false;
  bool wg_armed = false;
  bool operator==(const IoStatus&) const = default;
};

Bytes build_door_command_frame(std::uint8_t node, std::uint8_t command, std::uint8_t argument);
Bytes build_door_command_short_frame(std::uint8_t node, std::uint8_t command);

// None unless node 0, FUNC 0x03, at least 8 DATA bytes and DATA[0] = node.
std::optional<IoStatus> decode_io_status(const DeviceFrame& frame, std::uint8_t node);
// {"fw":N,"main_egress":B,...,"wg_armed":B}, members in the record's order, no blanks.
std::string io_status_json(const IoStatus& status);
// {"h":true,"raw":N,"latched":B,"armed":B}
std::string h_status_json(std::uint8_t status);

// The E-series I/O status, up to three attempts ("I/O 狀態回應長度或來源不符" when it does not decode).
Result<IoStatus> read_io_status(std::string_view address, std::uint8_t node);
// The H-series status byte, up to three attempts ("H 系列狀態回應長度或來源不符").
Result<std::uint8_t> read_h_series_status(std::string_view address, std::uint8_t node);

// What an H-series door pulse proved. A pulse that went out counts as sent whatever came back; only a pulse that
// never left (no connection, a bad address, the branch link down) failed.
struct HPulseOutcome {
  enum class Kind { confirmed, sent_unconfirmed, failed };
  Kind kind = Kind::failed;
  std::string text;  // empty when confirmed
};
// The outcome of the pulse's exchange.
HPulseOutcome h_pulse_outcome(const Result<RawExchange>& exchange, std::uint8_t node);
// Sends the main-door pulse to an H-series station and waits for its reply among the frames of the stream; no
// lock taken.
HPulseOutcome send_h_door_pulse(std::string_view address, std::uint8_t node);

}  // namespace vorn::controller
