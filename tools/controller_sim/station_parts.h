#pragma once
// The parts of a station's answers, one file per kind of command. Each gives none for a request it does not
// handle; a write with apply false is answered as usual but leaves the station unchanged.
#include <optional>

#include "controller_sim/station.h"

namespace vorn::sim {

// Reply frames of node 0.
Bytes ack_reply();
Bytes nack_reply();
Bytes data_reply(std::uint8_t station, ByteView body);
std::uint16_t be16(ByteView d, std::size_t i);
std::uint32_t be32(ByteView d, std::size_t i);

// Door commands, function 0x21, both series.
std::optional<Bytes> answer_door(Station& st, const SimFrame& r, bool apply);
// Time zones 0x2A and holidays 0x2C, both series.
std::optional<Bytes> answer_time_tables(Station& st, const SimFrame& r, bool apply);
// Long frames: fingerprint sub-commands 0x21..0x25 and face sub-commands 0x32..0x34 (E series).
Bytes answer_long(Station& st, const SimFrame& r, bool apply);

}  // namespace vorn::sim
