/*
 * Changes a station's event queue from outside the request path, by popping events in the
 * simulator's request hook or by setting both queue pointers directly.
 */
#include "controller_sim/queue_faults.h"

#include <atomic>
#include <memory>

namespace vorn::sim {

namespace {

constexpr std::uint8_t kEventRead = 0x25;
constexpr std::uint32_t kPtrMask = 0xFFFFFF;

bool is_read(const SimFrame& f, QueueRead read) {
  if (f.func != kEventRead) return false;
  bool status = f.data.size() == 3 && f.data[0] == 0xFF && f.data[1] == 0xFF && f.data[2] == 0xFF;
  return read == QueueRead::status ? status : f.data.empty();
}

}  // namespace

void queue_moves_before(Simulator& sim, std::uint8_t station, QueueRead read, int after, int times) {
  auto seen = std::make_shared<std::atomic<int>>(0);
  sim.set_request_hook([&sim, station, read, after, times, seen](const SimFrame& f) {
    if (f.node != station || !is_read(f, read)) return;
    int n = ++*seen;
    // With after 2 and times 1, the second matching read pops an event and the third stops at n >=
    // 3.
    if (n < after || (times >= 0 && n >= after + times)) return;
    sim.with_station(station, [](Station& st) {
      if (st.events.empty()) return;
      st.events.pop_front();
      st.out_ptr = (st.out_ptr + 1) & kPtrMask;
    });
  });
}

void place_queue_at(Station& st, std::uint32_t out_ptr) {
  st.out_ptr = out_ptr & kPtrMask;
  // Three waiting events placed at 0xFFFFFE give an in pointer of 0x000001.
  st.in_ptr = (st.out_ptr + static_cast<std::uint32_t>(st.events.size())) & kPtrMask;
}

}  // namespace vorn::sim
