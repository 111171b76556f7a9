#pragma once
// Counts that every process of this machine running the system shares, so that one process learns that another
// did something since it last looked (a command-line tool wrote a controller's users while the service runs).
// Each count is a file whose length is the count: raising it appends one byte in one write, so two processes
// never lose each other's step. The files live in a folder of the machine's: "%ProgramData%\Vorn Access\shared" on
// Windows; here the session folder (session_objects.h), which the programs of one user share.
#include <cstdint>
#include <string_view>

namespace vorn::platform {

// The count of that name (letters, digits, '.', '-' and '_'; anything else is written as '_'); 0 while no
// process raised it, or when it cannot be read.
std::uint64_t shared_count(std::string_view name);
// Raises the count by one; false when it could not be written.
bool raise_shared_count(std::string_view name);

}  // namespace vorn::platform
