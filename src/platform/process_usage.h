#pragma once
// What a process has used of the machine so far: processor time (its own, one of its threads', another process's)
// and resident memory, as the system counts them. The benchmarks read these to tell the server's cost from their
// own clients' and to watch memory, on both systems.
#include <cstdint>

#include "platform/result.h"

namespace vorn::platform {

// User and system processor seconds this process has spent, every thread together.
double process_cpu_seconds();
// The same for the calling thread alone.
double thread_cpu_seconds();
// The same for another process by its id (a server this process started, say). The error text is the system's.
Result<double> process_cpu_seconds_of(int pid);
// The same for the process and its direct children together (a server's master and its workers); what cannot be
// read counts nothing.
double process_and_children_cpu_seconds(int pid);

// Resident memory in KiB: what the process holds now and the most it has held (since the peak was last restarted
// where the system can restart it); -1 when the system cannot say.
struct ResidentMemory {
  std::int64_t kib = -1;
  std::int64_t peak_kib = -1;
};
ResidentMemory resident_memory();
// Starts the peak again from the present size, so that it measures what follows; false where the system keeps one
// peak for the life of the process (Windows), and the peak then covers everything before too.
bool restart_resident_peak();

// The threads of this process now; -1 when the system cannot say.
int process_thread_count();

// Raises this process's limit of open files and sockets to the most it may have (POSIX's soft limit to its hard
// one; Windows has no such limit).
void raise_open_file_limit();

// Runs the calling thread at the lowest priority, so that it takes only processor time that others leave idle.
// Failing to lower it changes nothing else.
void run_at_lowest_priority();

}  // namespace vorn::platform
