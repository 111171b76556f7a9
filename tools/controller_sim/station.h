#pragma once
// One simulated controller station: the state a controller keeps and how it answers each request, as the
// controller's side of the protocol is described. Several stations share one simulator address, as stations share
// one serial line behind a network adapter.
//
// What a station keeps:
//   E series: user records (24 bytes per position, the form of the 0x87 reply), 16-byte names, parameter blocks
//             by selector (0 option block, 1 auto-open, 2 bell, 4 master cards, 22 relay times, 25 access mode;
//             24, the keypad set-up password, reads and writes bytes 3-6 of the option block),
//             duty records per weekday (read and written with sub-code 3), time zones (30-byte records) and the
//             holiday table, the I/O status of its doors, fingerprint templates and face templates (long frames),
//             clock, event queue.
//   H series: user records (8 bytes per position, positions below 1024), a 64 KiB EEPROM (which also holds its
//             door parameters, time zones, holidays and lift bitmaps), the door status byte, clock, event queue.
// Replies to long frames are long frames too (FUNC 0x03 data, 0x04 acknowledgement, 0x05 refusal).
// Event queue: events waiting from the out pointer on; in and out pointers are 24-bit and move by one per event
// recorded (in) and per queue advance 0x37 (out).
#include <array>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>

#include "controller_sim/sim_frame.h"

namespace vorn::sim {

enum class Series { E, H };

struct SimEvent {
  std::uint8_t func = 11;  // the event's function code (11: card accepted)
  std::uint8_t second = 0, minute = 0, hour = 0, weekday = 1, day = 1, month = 1, year = 25;
  std::uint8_t port = 1;
  std::uint16_t user_no = 0;
  std::uint8_t detail = 0;
  std::uint32_t card = 0;
};

// The clock bytes in wire order: second, minute, hour, weekday (1 = Sunday), day, month, year - 2000.
using ClockBytes = std::array<std::uint8_t, 7>;

struct Station {
  std::uint8_t number = 1;
  Series series = Series::E;

  std::map<std::uint16_t, std::array<std::uint8_t, 24>> users;    // E series
  std::map<std::uint16_t, std::array<std::uint8_t, 8>> h_users;   // H series
  std::map<std::uint16_t, std::array<std::uint8_t, 16>> names;    // E series
  std::map<std::uint8_t, Bytes> param_blocks;                     // selector -> block, of both series
  Bytes eeprom;                                                   // H series: 65,536 bytes

  ClockBytes clock{30, 45, 14, 1, 15, 6, 25};  // 2025-06-15 14:45:30, a Sunday
  bool clock_running = false;                   // when true the clock advances with the host's time
  std::int64_t clock_set_at_ms = 0;

  std::deque<SimEvent> events;
  std::uint32_t in_ptr = 0;
  std::uint32_t out_ptr = 0;

  // An H-series controller that cannot answer several positions in one read replies with one record.
  bool h_multi_read = true;
  std::uint32_t user_capacity = 65536;

  // E series tables beside the parameter blocks.
  std::array<std::array<std::uint8_t, 40>, 7> duty{};            // by weekday 0..6
  std::map<std::uint8_t, std::array<std::uint8_t, 30>> time_zones;  // by index; missing ones read as zeros
  std::array<std::uint8_t, 240> holidays{};                       // 120 entries, FF FF when empty

  // Doors. E: the I/O status bytes DATA[1..7] of the status reply (inputs active low; relay bits 1 = locked).
  std::array<std::uint8_t, 7> io{0x25, 0x0F, 0x11, 0x00, 0x00, 0x00, 0x00};
  bool alarm_armed = false;  // E: set by arm and disarm, which its status does not show
  // H: the status byte (bit 6 latched open, bit 4 armed).
  std::uint8_t h_status = 0x00;
  int door_pulses = 0;  // single pulses taken, both series

  // Fingerprint reader (E series, answered only while the option block names the mode "Fingerprint 9000").
  std::map<std::uint32_t, Bytes> fingerprints;  // position -> its 384-byte template blocks
  std::map<std::uint32_t, Bytes> fingerprint_pending;  // blocks being written, committed at their total length
  bool sensor_paused = false;
  // Face reader (E series): 784 bytes per position.
  std::map<std::uint32_t, Bytes> faces;
  std::map<std::uint32_t, Bytes> face_pending;

  Station() = default;
  Station(std::uint8_t n, Series s);

  // Records an event at the queue's end (in pointer + 1).
  void record_event(const SimEvent& e);
  // The clock as it reads now.
  ClockBytes clock_now() const;

  // E series: sets the option block's biometric mode code (3 = "Fingerprint 9000") and capacity mode.
  void set_reader_mode(std::uint8_t code, std::uint8_t capacity_mode = 0);
};

struct Request {
  SimFrame frame;
  bool is_write = false;  // the request changes the station when applied
};

// Whether a request to the station changes its state (a write) or only reads.
bool request_is_write(const Station& station, const SimFrame& frame);

// The station's reply to a request (none: the station stays silent). With apply false a write is answered as
// usual but leaves the state unchanged.
std::optional<Bytes> answer_request(Station& station, const SimFrame& request, bool apply);

// The 21 DATA bytes of an event reply.
Bytes event_data(std::uint8_t station, const SimEvent& e);

}  // namespace vorn::sim
