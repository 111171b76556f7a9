#pragma once
// The Windows firewall as the LAN listener changes it: the netsh program with "advfirewall firewall" commands.
//
// run_netsh starts netsh with the arguments as a list (no shell), waits for it and discards its output; a failure
// or a non-zero exit is ignored, as the firewall rule is a convenience. On Windows it is netsh.exe of the system
// folder (system_program.h), and a command with an argument that argument_refusal refuses as a word is not run.
// POSIX has no netsh: a program called netsh is looked up in PATH, and when none is found, the same command is
// applied to a small rule store of our own
// instead, one line per inbound rule in the file "rules" of firewall_dir() (VORN_FIREWALL_DIR, else
// ~/.config/vorn-access/firewall), so that what the system asked of the firewall can be seen without root.
// The store understands "add rule" and "delete rule" with name=, dir=, action=, protocol=, localport= and
// profile=; any other command is ignored.
#include <filesystem>
#include <string>
#include <vector>

namespace vorn::platform {

struct FirewallRule {
  std::string name, dir, action, protocol, localport, profile;
  bool operator==(const FirewallRule&) const = default;
};

std::filesystem::path firewall_dir();

// Runs netsh (or, without one, the rule store) with the arguments; never fails.
void run_netsh(const std::vector<std::string>& args);

// The rules of the stand-in store, in the order they were added; empty when there is none.
std::vector<FirewallRule> firewall_rules();

}  // namespace vorn::platform
