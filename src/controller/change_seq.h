#pragma once
// The change sequence: one process-wide counter that moves whenever something the live rooms view shows may have
// changed (controllers, stored events and receipts, transport health, the rooms layout), so a page can wait for a
// change instead of polling the database. It lives in memory only, starts at 1 and is never 0.
#include <chrono>
#include <cstddef>
#include <cstdint>

namespace vorn::controller {

inline constexpr std::chrono::milliseconds kChangeWaitLimit{20'000};

// The current sequence.
std::uint64_t change_seq();
// Advances the sequence and wakes every waiter.
void bump_change_seq();
// True when the sequence differs from since (at once or during the wait), false when it still equals since after
// the limit (20 s in production), measured on the process clock (platform/clock.h).
bool wait_for_change(std::uint64_t since, std::chrono::milliseconds limit = kChangeWaitLimit);
// How many callers are inside wait_for_change now (a test counts the parked requests).
std::size_t change_waiters();

}  // namespace vorn::controller
