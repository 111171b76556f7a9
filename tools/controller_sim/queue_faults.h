#pragma once
// Faults of a controller's event queue that come from outside the request being answered: another program that
// reads the same controller and advances its queue between two of our reads, and a queue whose pointers stand
// just before their 24-bit wrap. The per-request faults of simulator.h cover the rest (no reply to 0x37, a wrong
// acknowledgement, a wrong station byte, a silent controller, a status in another format).
#include <cstdint>

#include "controller_sim/simulator.h"

namespace vorn::sim {

enum class QueueRead { status, head };

// From the after-th read of that kind to the station on (1 = the first), for `times` reads (-1: every one),
// another program takes the head event out of the queue just before the read is answered. Uses the simulator's
// request hook.
void queue_moves_before(Simulator& sim, std::uint8_t station, QueueRead read, int after, int times = 1);

// Moves the queue's pointers so that the out pointer is out_ptr (24 bits), the waiting events kept.
void place_queue_at(Station& station, std::uint32_t out_ptr);

}  // namespace vorn::sim
