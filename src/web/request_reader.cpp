/*
 * Serves lines and counted bytes from one buffer, refilling it from the connection only when it is
 * used up. Bytes read past a line stay buffered, so the body must be read through the same reader
 * as the head.
 */
#include "web/request_reader.h"

#include <algorithm>
#include <cstring>

#include "platform/clock.h"

namespace vorn::web {

Result<void> RequestReader::fill() {
  int timeout = per_read_ms_;
  if (deadline_ != 0) {
    std::int64_t left = deadline_ - platform::steady_ms();
    if (left <= 0) return fail("request deadline passed");
    // The nearer limit wins: with 5000 ms per read and 1200 ms left, this read waits 1200 ms.
    if (timeout <= 0 || left < timeout) timeout = static_cast<int>(left);
  }
  if (timeout != applied_timeout_ms_) {
    TRY(conn_.set_receive_timeout(timeout));
    applied_timeout_ms_ = timeout;
  }
  begin_ = 0;
  end_ = TRY(conn_.read_some(buf_, sizeof buf_));
  return {};
}

Result<RequestReader::Line> RequestReader::read_line(std::size_t max_bytes) {
  Line line;
  while (line.bytes.size() < max_bytes) {
    if (begin_ == end_) {
      TRY(fill());
      if (end_ == 0) return line;  // end of input
    }
    // Capping the search keeps a line within max_bytes. A full-length result without a line feed
    // means the limit was reached, a shorter one that the input ended.
    std::size_t want = std::min(end_ - begin_, max_bytes - line.bytes.size());
    const char* start = buf_ + begin_;
    const void* lf = std::memchr(start, '\n', want);
    std::size_t take = lf ? static_cast<std::size_t>(static_cast<const char*>(lf) - start) + 1 : want;
    line.bytes.append(start, take);
    begin_ += take;
    if (lf) {
      line.has_line_feed = true;
      return line;
    }
  }
  return line;
}

Result<void> RequestReader::read_exact(std::string& out, std::uint64_t n) {
  while (n > 0) {
    if (begin_ == end_) {
      TRY(fill());
      if (end_ == 0) return fail("connection closed before the whole body arrived");
    }
    std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(n, end_ - begin_));
    out.append(buf_ + begin_, take);
    begin_ += take;
    n -= take;
  }
  return {};
}

}  // namespace vorn::web
