#pragma once
// The network scan: worker threads that share one queue of addresses, test each for a TCP listener, probe its
// stations with model detection and hand back what they find. Each station probe takes the address's lock, so a
// scan never interleaves with another exchange towards the same address.
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace vorn::controller {

inline constexpr int kScanThreads = 32;
inline constexpr std::int64_t kScanConnectTimeoutMs = 400;
inline constexpr std::int64_t kScanProbeTimeoutMs = 900;
inline constexpr int kScanMissesPerAddress = 4;

struct ScanHit {
  std::string address;
  std::uint8_t station = 0;
  std::string series;
  std::string label;
  bool operator==(const ScanHit&) const = default;
};

// The results channel. Hits sent after the collector has gone are dropped.
class ScanChannel {
 public:
  // False when the collector has gone.
  bool send(ScanHit hit);
  // The hits received so far, in arrival order; they are taken out of the channel.
  std::vector<ScanHit> take();
  // The collector leaves: later hits are dropped.
  void close();

 private:
  std::mutex mutex_;
  std::vector<ScanHit> hits_;
  bool closed_ = false;
};

// What all workers of one scan share.
struct ScanJob {
  std::mutex mutex;                 // guards queue
  std::deque<std::string> queue;    // host:port texts still to visit
  std::int64_t connect_timeout_ms = kScanConnectTimeoutMs;
  std::int64_t probe_timeout_ms = kScanProbeTimeoutMs;
  std::uint8_t first_station = 1;
  std::uint8_t last_station = 254;
  std::shared_ptr<ScanChannel> results = std::make_shared<ScanChannel>();
};

// The body of one scan thread; returns when the queue is empty. Per address: resolve (first address), connect
// within the connect time-out and close at once, then probe the stations from the first to the last, stopping
// after four misses in a row.
void run_scan_worker(ScanJob& job);

// Runs `threads` workers on the job, waits for them all and gives the hits in arrival order.
std::vector<ScanHit> run_scan(ScanJob& job, int threads = kScanThreads);

}  // namespace vorn::controller
