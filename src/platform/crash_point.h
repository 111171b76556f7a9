#pragma once
// Crash points for the durability tests: a test starts a child process with VORN_CRASH_POINT=<name> or
// <name>:<n>, and the n-th time (the first when n is absent) the child passes crash_point(name) it ends itself
// with SIGKILL, as a power cut would, with nothing flushed or unwound. Without the variable a crash point costs one
// test of a flag read once per process.
#include <string_view>

namespace vorn::platform {

void crash_point(std::string_view name);

}  // namespace vorn::platform
