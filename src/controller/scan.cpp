#include "controller/scan.h"

#include <algorithm>
#include <charconv>
#include <optional>

#include "controller/address.h"
#include "controller/model_detect.h"
#include "platform/socket.h"
#include "platform/thread.h"

namespace vorn::controller {

namespace {

std::optional<std::string> next_address(ScanJob& job) {
  std::lock_guard guard(job.mutex);
  if (job.queue.empty()) return std::nullopt;
  std::string a = std::move(job.queue.front());
  job.queue.pop_front();
  return a;
}

// Whether something accepts a TCP connection at the address's first resolved socket address in time.
bool accepts_connection(const std::string& address, std::int64_t timeout_ms) {
  auto hp = split_host_port(address);
  if (!hp) return false;
  std::uint16_t port = 0;
  const char* end = hp->port.data() + hp->port.size();
  if (auto [stop, ec] = std::from_chars(hp->port.data(), end, port); ec != std::errc() || stop != end) return false;
  auto found = platform::resolve_address(hp->host, port);
  if (!found || found->empty()) return false;
  auto s = platform::open_tcp_socket(found->front().ip.v6);
  if (!s) return false;
  const int wait_ms = static_cast<int>(std::clamp<std::int64_t>(timeout_ms, 1, 1'000'000'000));
  const bool ok = platform::connect_within(*s, found->front(), wait_ms).has_value();
  platform::close_socket(*s);
  return ok;
}
}  // namespace

bool ScanChannel::send(ScanHit hit) {
  std::lock_guard guard(mutex_);
  if (closed_) return false;
  hits_.push_back(std::move(hit));
  return true;
}

std::vector<ScanHit> ScanChannel::take() {
  std::lock_guard guard(mutex_);
  std::vector<ScanHit> out;
  out.swap(hits_);
  return out;
}

void ScanChannel::close() {
  std::lock_guard guard(mutex_);
  closed_ = true;
  hits_.clear();
}

void run_scan_worker(ScanJob& job) {
  while (auto address = next_address(job)) {
    if (!accepts_connection(*address, job.connect_timeout_ms)) continue;
    int misses = 0;
    for (int s = job.first_station; s <= job.last_station && s <= 255; ++s) {
      auto model = detect_device_model(*address, static_cast<std::uint8_t>(s), job.probe_timeout_ms);
      if (model) {
        job.results->send(ScanHit{*address, static_cast<std::uint8_t>(s), model->series, model->label});
        misses = 0;
      } else if (++misses >= kScanMissesPerAddress) {
        break;
      }
    }
  }
}

std::vector<ScanHit> run_scan(ScanJob& job, int threads) {
  std::vector<platform::Thread> workers;
  for (int i = 0; i < threads; ++i) {
    auto t = platform::spawn_thread([&job] { run_scan_worker(job); });
    if (t) workers.push_back(std::move(*t));
  }
  // With no thread at all the scan still runs, on this one.
  if (workers.empty()) run_scan_worker(job);
  for (auto& w : workers) w.join();
  return job.results->take();
}

}  // namespace vorn::controller
