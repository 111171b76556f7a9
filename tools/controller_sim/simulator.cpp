/*
 * Serves the simulated stations over TCP. One acceptor thread hands each connection to a worker,
 * which cuts the byte stream into frames and passes them one by one to handle(). That logs the
 * frame, picks a matching fault, runs the hook and returns a Plan, which the worker then carries
 * out on the socket. Stations, faults and log are shared by the workers under mutex_, while the
 * hook and the trace are copied out and called without it, as are the waits and sends.
 */
#include "controller_sim/simulator.h"

#include <algorithm>
#include <chrono>
#include <thread>

namespace vorn::sim {

namespace {

bool send_all(platform::SocketHandle fd, ByteView bytes) {
  return platform::send_all(fd, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size())).has_value();
}

// Real time, whatever clock a test has installed for the system under test.
void pause_ms(int ms) {
  if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// Encodes the changed frame anew, so its check bytes hold and the peer meets wrong content rather
// than a bad checksum. A reply that does not parse is returned as it was.
std::optional<Bytes> modify_data(const Bytes& reply, const std::function<void(SimFrame&)>& change) {
  auto f = parse_frame(reply);
  if (!f) return reply;
  change(*f);
  return f->long_form ? long_frame(f->node, f->func, f->data) : short_frame(f->node, f->func, f->data);
}

}  // namespace

Simulator::Simulator() : Simulator(Options{}) {}
Simulator::Simulator(Options options) : options_(std::move(options)) {}
Simulator::~Simulator() { stop(); }

Result<void> Simulator::start() {
  const auto ip = platform::parse_ip(options_.host);
  if (!ip || ip->v6) return fail("模擬卡機的位址無效：" + options_.host);
  auto opened = platform::open_tcp_socket(false);
  if (!opened) return fail("socket: " + opened.error().message);
  const platform::SocketHandle fd = *opened;
  auto listening = platform::bind_socket(fd, platform::SocketAddress{*ip, options_.port}, true);
  if (listening) listening = platform::listen_on_socket(fd, 64);
  if (!listening) {
    platform::close_socket(fd);
    return fail("模擬卡機無法監聽 " + options_.host + ":" + std::to_string(options_.port) + "：" +
                listening.error().message);
  }
  auto bound = platform::local_socket_address(fd);
  port_ = bound ? bound->port : options_.port;
  // Set before the thread is spawned, because accept_loop reads it.
  listen_fd_ = fd;
  auto thread = platform::spawn_thread([this] { accept_loop(); });
  // listen_fd_ stays set on this failure, so stop() still closes the listener.
  if (!thread) return fail(thread.error());
  acceptor_ = std::move(*thread);
  return {};
}

void Simulator::stop() {
  if (listen_fd_ == platform::kNoSocket) return;
  stopping_ = true;
  stop_bell_.ring();
  // Joined before the listener is closed, so the loop never waits on a closed socket and no
  // connection is added after this point.
  if (acceptor_.joinable()) acceptor_.join();
  platform::close_socket(listen_fd_);
  listen_fd_ = platform::kNoSocket;
  std::unique_lock guard(mutex_);
  for (platform::SocketHandle fd : open_fds_) platform::shutdown_both(fd);
  // The wait gives up the lock, which the workers need to finish. Returning earlier would let the
  // destructor free members they still use.
  served_.wait(guard, [&] { return serving_ == 0; });
}

std::string Simulator::address() const { return options_.host + ":" + std::to_string(port_); }

void Simulator::add_station(std::uint8_t number, Series series) {
  std::lock_guard guard(mutex_);
  // A station already held under this number is replaced, and its records and queue go with it.
  stations_[number] = Station(number, series);
}

bool Simulator::has_station(std::uint8_t number) const {
  std::lock_guard guard(mutex_);
  return stations_.contains(number);
}

void Simulator::inject(Fault fault) {
  std::lock_guard guard(mutex_);
  faults_.push_back(std::move(fault));
}

void Simulator::clear_faults() {
  std::lock_guard guard(mutex_);
  faults_.clear();
}

std::vector<LoggedFrame> Simulator::received() const {
  std::lock_guard guard(mutex_);
  return log_;
}

// Leaves out stray bytes and frames whose checks failed; received() has those too.
std::vector<SimFrame> Simulator::requests() const {
  std::lock_guard guard(mutex_);
  std::vector<SimFrame> out;
  for (const auto& l : log_) {
    if (l.frame) out.push_back(*l.frame);
  }
  return out;
}

void Simulator::clear_log() {
  std::lock_guard guard(mutex_);
  log_.clear();
}

void Simulator::set_request_hook(std::function<void(const SimFrame&)> hook) {
  std::lock_guard guard(mutex_);
  hook_ = std::move(hook);
}

void Simulator::set_trace(std::function<void(std::string_view, ByteView)> trace) {
  std::lock_guard guard(mutex_);
  trace_ = std::move(trace);
}

void Simulator::accept_loop() {
  while (!stopping_) {
    // The stop rings the bell: a shut-down listener wakes its accept on Linux but not on Windows.
    platform::SocketWait waits[2];
    waits[0].socket = listen_fd_;
    waits[0].read = true;
    waits[1].socket = stop_bell_.handle();
    waits[1].read = true;
    auto ready = platform::wait_for_sockets(waits, -1);
    if (stopping_ || !ready) return;
    if (!waits[0].readable) continue;
    auto accepted = platform::accept_connection(listen_fd_);
    if (!accepted) {
      // The peer gave up before it was accepted, which concerns that connection alone; another
      // error ends the loop.
      if (platform::socket_error_kind(accepted.error().code) == platform::SocketErrorKind::aborted) continue;
      return;
    }
    const platform::SocketHandle fd = *accepted;
    int id = ++connections_;
    std::lock_guard guard(mutex_);
    // stop() may have begun since the wait. This socket is not in open_fds_ yet, so it has to be
    // closed here.
    if (stopping_) {
      platform::close_socket(fd);
      return;
    }
    open_fds_.push_back(fd);
    ++serving_;
    // A kept thread: a test or benchmark makes thousands of connections, and a new thread for each takes the
    // process's address-space lock that the program's own threads beside it wait on.
    auto worker = platform::run_on_kept_thread([this, fd, id] {
      serve_connection(fd, id);
      // Taken only after serve_connection has returned, since that locks mutex_ itself. Notifying
      // under the lock keeps stop() from returning, and served_ from being destroyed, before
      // notify_all is done.
      std::lock_guard done(mutex_);
      if (--serving_ == 0) served_.notify_all();
    });
    if (!worker) {
      --serving_;
      // The lock has been held since the push, so the last element is still this socket.
      open_fds_.pop_back();
      platform::close_socket(fd);
    }
  }
}

void Simulator::serve_connection(platform::SocketHandle fd, int id) {
  Bytes buffer;
  std::uint8_t chunk[4096];
  bool open = true;
  while (open) {
    auto got = platform::receive_some(fd, reinterpret_cast<char*>(chunk), sizeof chunk);
    if (!got || *got == 0) break;
    buffer.insert(buffer.end(), chunk, chunk + *got);
    // One receive may bring several frames or part of one. Whole frames are answered in order, and
    // a partial one stays in buffer for the next receive.
    while (open) {
      std::size_t length = 0;
      Scan scan = scan_frame(buffer, length);
      if (scan == Scan::need_more) break;
      if (scan == Scan::garbage) length = 1;  // a byte that starts no frame is logged and dropped
      Bytes raw(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(length));
      buffer.erase(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(length));

      int now = ++in_flight_;
      int seen = max_in_flight_.load();
      // A failed exchange reloads seen: if now is 3 and another worker has just stored 4, the loop
      // ends and 4 stays.
      while (now > seen && !max_in_flight_.compare_exchange_weak(seen, now)) {
      }
      Plan plan = handle(raw, id);
      pause_ms(plan.delay_ms);
      Bytes out;
      if (plan.before) out = *plan.before;
      if (plan.reply) out.insert(out.end(), plan.reply->begin(), plan.reply->end());
      if (!out.empty()) {
        std::function<void(std::string_view, ByteView)> trace;
        {
          std::lock_guard guard(mutex_);
          trace = trace_;
        }
        if (trace) trace("TX", out);
        // The request counts as in flight until its last byte leaves: once the peer has the whole reply it may
        // start its next exchange, which must not find this one still counted.
        if (plan.drip_ms > 0) {
          for (std::size_t i = 0; i + 1 < out.size(); ++i) {
            if (!send_all(fd, ByteView(&out[i], 1))) break;  // the peer gave up
            pause_ms(plan.drip_ms);
          }
          --in_flight_;
          send_all(fd, ByteView(&out.back(), 1));
        } else {
          --in_flight_;
          send_all(fd, out);
        }
      } else {
        --in_flight_;
      }
      // Requests still waiting in buffer are dropped with the connection.
      if (plan.close) open = false;
    }
  }
  // Removal and close happen under one lock, so stop() cannot shut down a descriptor number the
  // system has already given to another socket.
  std::lock_guard guard(mutex_);
  open_fds_.erase(std::remove(open_fds_.begin(), open_fds_.end(), fd), open_fds_.end());
  platform::close_socket(fd);
}

// The caller must hold mutex_, as the counters change here. Faults are tried in the order
// injected, the conditions set on one must all hold, and the first that is due takes the request.
std::optional<Fault> Simulator::take_fault(const SimFrame& frame, bool is_write) {
  for (auto it = faults_.begin(); it != faults_.end(); ++it) {
    Fault& f = *it;
    if (f.func && *f.func != frame.func) continue;
    if (f.station && *f.station != frame.node) continue;
    if (f.data && *f.data != frame.data) continue;
    if (f.match == FaultMatch::reads && is_write) continue;
    if (f.match == FaultMatch::writes && !is_write) continue;
    // The size is compared first so that std::equal does not read past the end of a shorter DATA.
    if (frame.data.size() < f.data_prefix.size() ||
        !std::equal(f.data_prefix.begin(), f.data_prefix.end(), frame.data.begin())) {
      continue;
    }
    // With skip 2 and times 1 the third matching request is hit. A skipped request goes on to the
    // later faults, which may take it instead.
    if (f.skip > 0) {
      --f.skip;
      continue;
    }
    // Copied first, because f refers to the element that the erase below may remove.
    Fault taken = f;
    if (f.times > 0 && --f.times == 0) faults_.erase(it);
    return taken;
  }
  return std::nullopt;
}

Simulator::Plan Simulator::handle(const Bytes& raw, int connection) {
  std::optional<SimFrame> frame = parse_frame(raw);
  std::optional<Fault> fault;
  std::function<void(const SimFrame&)> hook;
  std::function<void(std::string_view, ByteView)> trace;
  {
    std::lock_guard guard(mutex_);
    log_.push_back(LoggedFrame{connection, raw, frame});
    hook = hook_;
    trace = trace_;
    // Requests to an absent station use up no fault. The choice is made before the hook runs, so a
    // fault injected by the hook can only meet a later request.
    if (frame && stations_.contains(frame->node)) {
      fault = take_fault(*frame, request_is_write(stations_.at(frame->node), *frame));
    }
  }
  if (trace) trace("RX", raw);
  if (!frame) return {};
  // Called between the two locked sections, so the hook may use with_station, which locks mutex_
  // again. What it changes there shows in the answer to this same request.
  if (hook) hook(*frame);

  Plan plan;
  std::lock_guard guard(mutex_);
  auto st = stations_.find(frame->node);
  if (st == stations_.end()) return plan;  // nobody on the line answers to that station
  Station& station = st->second;
  const FaultKind kind = fault ? fault->kind : FaultKind::Delay;
  if (!fault) {
    plan.reply = answer_request(station, *frame, true);
    return plan;
  }
  // These kinds replace the answer or decide whether the request is applied. The others fall
  // through, have the request answered normally and then alter that reply or its timing.
  switch (kind) {
    case FaultKind::Silence: return plan;
    case FaultKind::Close: plan.close = true; return plan;
    case FaultKind::Nack: plan.reply = short_frame(0, 0x05); return plan;
    case FaultKind::RawReply: plan.reply = fault->bytes; return plan;
    case FaultKind::AckNotApplied: plan.reply = answer_request(station, *frame, false); return plan;
    case FaultKind::AppliedNotAcked: answer_request(station, *frame, true); return plan;
    default: break;
  }
  plan.reply = answer_request(station, *frame, true);
  if (!plan.reply) return plan;
  switch (kind) {
    case FaultKind::WrongStation:
      plan.reply = modify_data(*plan.reply, [](SimFrame& f) {
        // Stays within 1-254 and always differs from the old byte: 1 becomes 2, and 254 becomes 1.
        if (!f.data.empty()) f.data[0] = static_cast<std::uint8_t>(f.data[0] % 254 + 1);
      });
      break;
    // Changes only S, the last byte; the payload and X stay as they were.
    case FaultKind::BadChecksum: plan.reply->back() ^= 0x01; break;
    case FaultKind::Trailing: {
      Bytes extra = fault->bytes.empty() ? Bytes{0x00, 0x00} : fault->bytes;
      plan.reply->insert(plan.reply->end(), extra.begin(), extra.end());
      break;
    }
    case FaultKind::ExtraFrame: {
      const std::uint8_t other[2] = {static_cast<std::uint8_t>(frame->node % 254 + 1), 0x00};
      plan.before = fault->bytes.empty() ? short_frame(0, 0x03, other) : fault->bytes;
      break;
    }
    // At least 1, because serve_connection takes 0 to mean that the reply goes out whole.
    case FaultKind::Drip: plan.drip_ms = std::max(fault->delay_ms, 1); break;
    case FaultKind::Delay: plan.delay_ms = fault->delay_ms; break;
    case FaultKind::ReadbackDiffers: {
      std::size_t at = fault->offset;
      plan.reply = modify_data(*plan.reply, [at](SimFrame& f) {
        // Replies of another function code, or too short to have this offset, go out unchanged.
        // The default offset of 1 leaves DATA byte 0 alone.
        if (f.func == 0x03 && at < f.data.size()) f.data[at] ^= 0xFF;
      });
      break;
    }
    default: break;
  }
  return plan;
}

}  // namespace vorn::sim
