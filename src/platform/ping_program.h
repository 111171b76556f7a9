#pragma once
// The system's ping program as the reachability checks call it: with the Windows ping's arguments ("-n", "1",
// "-w", "1000", the address) and reading its reply lines in the Windows form
// ("Reply from 192.168.1.20: bytes=32 time=3ms TTL=64", "time<1ms" under one millisecond).
//
// On Windows it is PING.EXE of the system folder (system_program.h), its output read in the console's code page.
// On POSIX the stand-in runs the system's ping with the matching arguments (-c 1 -W 1) and rewrites each reply
// line into that form: its own lines read "time=0.045 ms", which the Windows reading would take as 0 ms. There
// the environment variable VORN_ACCESS_PING_PROGRAM names another program instead; it gets the arguments as
// given and its output is taken as it is. The address must pass argument_refusal as a word.
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"

namespace vorn::platform {

inline constexpr const char* kPingProgramVariable = "VORN_ACCESS_PING_PROGRAM";

// Runs the ping program and gives its standard output; fails with the system's text when it cannot be started.
Result<std::string> run_ping_program(const std::vector<std::string>& windows_args);

// The system ping's output with every reply line ("64 bytes from 127.0.0.1: icmp_seq=1 ttl=64 time=0.045 ms")
// rewritten into the Windows form; other lines are kept as they are.
std::string rewrite_ping_output(std::string_view output);

}  // namespace vorn::platform
