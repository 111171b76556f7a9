#pragma once
// A built program of the project started in the background (serve, for the tests that stop it as a crash would);
// its standard output is read as it comes.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/process.h"
#include "support/run_program.h"

namespace vorn::test {

// A started program whose standard output is read line by line; killed when dropped.
class Background {
 public:
  // program: a program of the build folder (vorn_access unless a test needs another build of it).
  explicit Background(const std::vector<std::string>& args, const std::string& program = "vorn_access") {
    if (auto started = platform::WatchedProcess::start(test::bin_dir() + "/" + program, args)) {
      child_.emplace(std::move(*started));
    }
  }
  // Ends the program as a crash would, without letting it clean up.
  void kill_now() {
    if (child_) child_->kill();
  }
  // Whether the program ended by itself (a crash point) within timeout_ms; it is not killed.
  bool ended_within(int timeout_ms) { return !child_ || child_->ended_within(timeout_ms); }
  // What the program printed until text appeared (or timeout_ms passed).
  std::string read_until(std::string_view text, int timeout_ms = 10000) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (child_ && out_.find(text) == std::string::npos) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      char buf[4096];
      auto n = child_->read_some(buf, sizeof buf, static_cast<int>(left.count()));
      if (!n || *n == 0) break;
      out_.append(buf, *n);
    }
    return out_;
  }

 private:
  std::optional<platform::WatchedProcess> child_;  // none when it could not start
  std::string out_;
};

}  // namespace vorn::test
