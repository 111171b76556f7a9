#pragma once
// The controller simulator: a TCP listener on a loopback address that answers as one or more controller stations
// behind one address. It logs every frame it receives, so a test proves what was and was not sent, and it injects
// faults per request.
//
// Requests to a station it does not have get no answer, as on a real serial line. Each connection may carry any
// number of requests; each is answered in turn.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "controller_sim/station.h"
#include "platform/result.h"
#include "platform/socket.h"
#include "platform/thread.h"

namespace vorn::sim {

enum class FaultKind {
  Silence,          // no answer; the connection stays open
  Close,            // the connection is closed instead of answering
  WrongStation,     // the reply's station byte names another station
  Trailing,         // `bytes` are sent right after the reply, in the same write
  ExtraFrame,       // `bytes` (another frame) are sent before the reply, in the same write
  BadChecksum,      // the reply's SUM byte is wrong
  Nack,             // FUNC 0x05 instead of the reply; nothing is applied
  Drip,             // the reply is sent one byte at a time, `delay_ms` apart
  AckNotApplied,    // a write is acknowledged but leaves the station unchanged
  AppliedNotAcked,  // a write is applied but not answered
  ReadbackDiffers,  // DATA byte `offset` of a data reply is inverted
  Delay,            // the reply is sent after `delay_ms`
  RawReply,         // `bytes` are sent as the reply; nothing is applied
};

enum class FaultMatch { any, reads, writes };

struct Fault {
  FaultKind kind = FaultKind::Silence;
  std::optional<std::uint8_t> func;     // only requests of this function code
  std::optional<std::uint8_t> station;  // only requests to this station
  std::optional<Bytes> data;            // only requests with exactly this DATA (the queue's head and status reads)
  FaultMatch match = FaultMatch::any;
  Bytes data_prefix;                    // only requests whose DATA begins with these bytes (a sub-command)
  int skip = 0;                         // matching requests let through before it takes effect
  int times = 1;                        // how many matching requests it takes; -1 for every one
  Bytes bytes;
  int delay_ms = 0;
  std::size_t offset = 1;
};

struct LoggedFrame {
  int connection = 0;  // 1 for the first connection accepted, and so on
  Bytes bytes;         // as received
  std::optional<SimFrame> frame;  // decoded, when the check bytes hold
};

class Simulator {
 public:
  struct Options {
    std::string host = "127.0.0.1";
    std::uint16_t port = 0;  // 0: any free port
  };

  Simulator();
  explicit Simulator(Options options);
  ~Simulator();
  Simulator(const Simulator&) = delete;

  // Binds and starts answering.
  Result<void> start();
  void stop();

  std::uint16_t port() const { return port_; }
  // "host:port", as a controller address.
  std::string address() const;

  // Adds a station with the state a new controller of its series keeps (see Station).
  void add_station(std::uint8_t number, Series series);
  bool has_station(std::uint8_t number) const;
  // Runs fn on the station under the simulator's lock (the station must exist).
  template <typename Fn>
  auto with_station(std::uint8_t number, Fn fn) {
    std::lock_guard guard(mutex_);
    return fn(stations_.at(number));
  }

  void inject(Fault fault);
  void clear_faults();

  std::vector<LoggedFrame> received() const;
  // The decoded requests received, in order.
  std::vector<SimFrame> requests() const;
  void clear_log();
  int connections() const { return connections_.load(); }
  // The most requests that were being handled at one moment.
  int max_in_flight() const { return max_in_flight_.load(); }

  // Called (outside the lock) for every frame received, before it is answered; for tests that coordinate.
  void set_request_hook(std::function<void(const SimFrame&)> hook);
  // Called for every frame received ("RX") and every reply sent ("TX"); the program prints them.
  void set_trace(std::function<void(std::string_view direction, ByteView bytes)> trace);

 private:
  struct Plan {
    std::optional<Bytes> before;  // sent ahead of the reply
    std::optional<Bytes> reply;
    bool close = false;
    int drip_ms = 0;
    int delay_ms = 0;
  };

  void accept_loop();
  void serve_connection(platform::SocketHandle fd, int id);
  Plan handle(const Bytes& raw, int connection);
  std::optional<Fault> take_fault(const SimFrame& frame, bool is_write);

  Options options_;
  platform::SocketHandle listen_fd_ = platform::kNoSocket;
  platform::SocketDoorbell stop_bell_;
  std::uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  platform::Thread acceptor_;

  mutable std::mutex mutex_;  // guards everything below
  std::map<std::uint8_t, Station> stations_;
  std::vector<Fault> faults_;
  std::vector<LoggedFrame> log_;
  std::vector<platform::SocketHandle> open_fds_;
  int serving_ = 0;  // connections whose thread has not finished with this object
  std::condition_variable served_;
  std::function<void(const SimFrame&)> hook_;
  std::function<void(std::string_view, ByteView)> trace_;

  std::atomic<int> connections_{0};
  std::atomic<int> in_flight_{0};
  std::atomic<int> max_in_flight_{0};
};

}  // namespace vorn::sim
