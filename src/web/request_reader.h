#pragma once
// Reading one request from a connection within the head limits and under deadlines: lines through one
// 8192-byte buffer, the body grown as it arrives. Every read waits at most the per-read time-out and never
// past the current deadline, so a peer that drips bytes cannot hold a connection slot for long.
#include <cstdint>
#include <string>

#include "platform/result.h"
#include "web/connection.h"

namespace vorn::web {

inline constexpr std::size_t kReadBufferBytes = 8192;

class RequestReader {
 public:
  explicit RequestReader(Connection& conn) : conn_(conn) {}

  // The time-out of one read, and the steady-clock instant (platform::steady_ms) after which reading fails;
  // 0 for no deadline.
  void set_read_timeout_ms(int ms) { per_read_ms_ = ms; }
  void set_deadline(std::int64_t steady_ms) { deadline_ = steady_ms; }

  struct Line {
    std::string bytes;  // up to and including the line feed, when there is one
    bool has_line_feed = false;
  };
  // Reads at most max_bytes up to and including a line feed; an empty line without line feed means the input
  // ended. A read error or the deadline is an error.
  Result<Line> read_line(std::size_t max_bytes);
  // Appends exactly n bytes to out, first from the buffer, then from the connection; the end of input before
  // that is an error. The text grows as the bytes arrive; nothing is reserved up front beyond one buffer.
  Result<void> read_exact(std::string& out, std::uint64_t n);

 private:
  Result<void> fill();
  Connection& conn_;
  char buf_[kReadBufferBytes];
  std::size_t begin_ = 0, end_ = 0;
  int per_read_ms_ = 5000;
  int applied_timeout_ms_ = -1;
  std::int64_t deadline_ = 0;
};

}  // namespace vorn::web
