#include "controller_sim/station_parts.h"

namespace vorn::sim {

namespace {

constexpr std::uint8_t kPulse = 0x84, kHold = 0x82, kClose = 0x83, kArm = 0x80, kDisarm = 0x81, kStatus = 0x00;

}  // namespace

std::optional<Bytes> answer_door(Station& st, const SimFrame& r, bool apply) {
  if (r.func != 0x21) return std::nullopt;
  const Bytes& d = r.data;
  if (st.series == Series::E) {
    // E: command, argument (the door for a pulse); every command is answered with the I/O status.
    if (d.size() != 2) return nack_reply();
    std::uint8_t& relays = st.io[2];
    switch (d[0]) {
      case kPulse:
        if (d[1] > 1) return nack_reply();
        if (apply) ++st.door_pulses;
        break;
      case kHold: if (apply) relays &= static_cast<std::uint8_t>(~0x01); break;
      case kClose: if (apply) relays |= 0x01; break;
      case kArm: if (apply) st.alarm_armed = true; break;
      case kDisarm: if (apply) st.alarm_armed = false; break;
      case kStatus: break;
      default: return nack_reply();
    }
    return data_reply(st.number, st.io);
  }
  // H: the command byte alone, answered with the status byte at DATA[2].
  if (d.size() != 1) return nack_reply();
  switch (d[0]) {
    case kPulse: if (apply) ++st.door_pulses; break;
    case kHold: if (apply) st.h_status |= 0x40; break;
    case kClose: if (apply) st.h_status &= static_cast<std::uint8_t>(~0x40); break;
    case kArm: if (apply) st.h_status |= 0x10; break;
    case kDisarm: if (apply) st.h_status &= static_cast<std::uint8_t>(~0x10); break;
    case kStatus: break;
    default: return nack_reply();
  }
  const std::uint8_t body[4] = {0x00, st.h_status, 0x00, 0x00};
  return data_reply(st.number, body);
}

}  // namespace vorn::sim
