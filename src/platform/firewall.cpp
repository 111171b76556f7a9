#include "platform/firewall.h"

#include <mutex>
#include <string_view>

#include "platform/files.h"
#include "platform/process.h"
#include "platform/read_file.h"
#include "platform/system_program.h"

namespace vorn::platform {

namespace {

constexpr std::int64_t kNetshTimeoutMs = 30000;
std::mutex store_mutex;

// A field of a stored line: tabs and line ends cannot occur in it.
std::string clean(std::string_view v) {
  std::string out(v);
  for (char& c : out)
    if (c == '\t' || c == '\n' || c == '\r') c = ' ';
  return out;
}

std::vector<FirewallRule> read_rules() {
  std::vector<FirewallRule> rules;
  auto text = read_file(firewall_dir() / "rules");
  if (!text) return rules;
  std::string_view rest = *text;
  while (!rest.empty()) {
    auto nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
    std::vector<std::string> f;
    while (true) {
      auto tab = line.find('\t');
      f.emplace_back(line.substr(0, tab));
      if (tab == std::string_view::npos) break;
      line.remove_prefix(tab + 1);
    }
    if (f.size() == 6) rules.push_back({f[0], f[1], f[2], f[3], f[4], f[5]});
  }
  return rules;
}

void write_rules(const std::vector<FirewallRule>& rules) {
  std::string text;
  for (const FirewallRule& r : rules)
    text += r.name + "\t" + r.dir + "\t" + r.action + "\t" + r.protocol + "\t" + r.localport + "\t" + r.profile + "\n";
  std::error_code ec;
  std::filesystem::create_directories(firewall_dir(), ec);
  (void)write_file_atomic(firewall_dir() / "rules", text);
}

// The stand-in for "netsh advfirewall firewall add|delete rule key=value ...".
void apply_to_store(const std::vector<std::string>& args) {
  if (args.size() < 4 || args[0] != "advfirewall" || args[1] != "firewall" || args[3] != "rule") return;
  FirewallRule rule;
  for (std::size_t i = 4; i < args.size(); ++i) {
    std::string_view a = args[i];
    auto eq = a.find('=');
    if (eq == std::string_view::npos) continue;
    std::string_view key = a.substr(0, eq), value = a.substr(eq + 1);
    if (key == "name") rule.name = clean(value);
    else if (key == "dir") rule.dir = clean(value);
    else if (key == "action") rule.action = clean(value);
    else if (key == "protocol") rule.protocol = clean(value);
    else if (key == "localport") rule.localport = clean(value);
    else if (key == "profile") rule.profile = clean(value);
  }
  if (rule.name.empty()) return;
  std::lock_guard lock(store_mutex);
  std::vector<FirewallRule> rules = read_rules();
  if (args[2] == "add") {
    rules.push_back(rule);
  } else if (args[2] == "delete") {
    std::erase_if(rules, [&](const FirewallRule& r) { return r.name == rule.name; });
  } else {
    return;
  }
  write_rules(rules);
}

}  // namespace

std::filesystem::path firewall_dir() { return config_store_dir("VORN_FIREWALL_DIR", "firewall"); }

void run_netsh(const std::vector<std::string>& args) {
  for (const std::string& a : args)
    if (argument_refusal(a, ArgumentUse::word)) return;
  // Only a stand-in that cannot be started at all (no netsh on this system) falls back to the store.
  if (!run_system_program("netsh", args, kNetshTimeoutMs) && !system_programs_are_real()) apply_to_store(args);
}

std::vector<FirewallRule> firewall_rules() {
  std::lock_guard lock(store_mutex);
  return read_rules();
}

}  // namespace vorn::platform
