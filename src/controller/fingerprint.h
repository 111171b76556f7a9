#pragma once
// Fingerprint template transfer in long frames (FUNC 0x8F), DATA[0] the sub-command, numbers big-endian:
//   0x21 count       position (4)                          -> data reply: station, at position (2), on controller (2)
//   0x22 delete      first (4), last (4)                   -> acknowledgement with DATA[0] = station
//   0x23 read block  position (4), offset (2), length (2)  -> data reply: station, 384 template bytes
//   0x24 write block position (4), total (2), offset (2), block length (2), block  -> acknowledgement
//   0x25 sensor      0x30 pause scanning, 0x31 resume      -> acknowledgement
// Only readers in the mode "Fingerprint 9000" are addressed, at most two templates per position are handled, a
// position that holds templates is never overwritten, the reader is paused only inside one sequence and resumed
// on every path that paused it, a write counts only when the read-back gives the same bytes, and nothing is ever
// sent twice.
//
// Refusals made before anything is written carry the kinds invalid_input, already_exists and unsupported; every
// other error is a transfer failure.
#include <cstdint>
#include <string_view>

#include "controller/protocol.h"
#include "controller/template_set.h"

namespace vorn::controller {

inline constexpr std::uint32_t kAllPositions = 0xFFFFFFFF;
inline constexpr std::uint8_t kSensorPause = 0x30;
inline constexpr std::uint8_t kSensorResume = 0x31;

struct FingerprintCount {
  std::uint16_t position_count = 0;  // templates at the position asked
  std::uint16_t device_count = 0;    // templates on the whole controller
  bool operator==(const FingerprintCount&) const = default;
};

Bytes build_fingerprint_count_frame(std::uint8_t node, std::uint32_t position);
Bytes build_fingerprint_delete_frame(std::uint8_t node, std::uint32_t position);
Bytes build_fingerprint_read_frame(std::uint8_t node, std::uint32_t position, std::uint16_t offset,
                                   std::uint16_t length);
Bytes build_fingerprint_write_frame(std::uint8_t node, std::uint32_t position, std::uint16_t total,
                                    std::uint16_t offset, ByteView block);
Bytes build_sensor_frame(std::uint8_t node, std::uint8_t code);

// The count at a position (kAllPositions: the whole controller), after checking the reader's mode and the
// position against the capacity. The first takes the lock; the check form expects the caller to hold it.
Result<FingerprintCount> read_fingerprint_count(std::string_view address, std::uint8_t node, std::uint32_t position);
Result<FingerprintCount> check_fingerprint_mode(std::string_view address, std::uint8_t node, std::uint32_t position);

// The templates of a position (possibly none), read between a pause and a resume under one hold of the lock.
Result<TemplateSet> read_fingerprint_templates(std::string_view address, std::uint8_t node, std::uint32_t position);

// Writes the set into an empty position and proves it by reading back; gives a copy of the set's lengths.
Result<std::vector<std::uint32_t>> write_fingerprint_template(std::string_view address, std::uint8_t node,
                                                              std::uint32_t position, const TemplateSet& source);

// Reads the source position and writes it into the same position of the target; the set read is released.
Result<std::vector<std::uint32_t>> copy_fingerprints(std::string_view source_address, std::uint8_t source_node,
                                                     std::uint32_t source_position, std::string_view target_address,
                                                     std::uint8_t target_node, std::uint32_t target_position);

// Sends the sensor sub-command (pause or resume) and checks its acknowledgement; no lock taken.
Result<void> read_sensor_status(std::string_view address, std::uint8_t node, std::uint8_t code);

}  // namespace vorn::controller
