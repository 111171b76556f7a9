/*
 * Accepts connections, limits how many are served at once and hands each to a thread that runs the
 * request pipeline. The active count is shared by the local and LAN paths, and whoever takes a
 * slot must see that it is given back exactly once. The generation counter retires accept loops: a
 * loop ends when the current number differs from the one it was started with.
 */
#include "web/server.h"

#include <atomic>
#include <chrono>
#include <thread>

#include "core/database.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/thread.h"
#include "web/pipeline.h"
#include "web/reply.h"

namespace vorn::web {

namespace {
std::atomic<std::uint64_t> active{0};
std::atomic<std::uint64_t> generation_counter{0};

constexpr int kAcceptErrorPauseMs = 50;

[[noreturn]] void park_forever() {
  while (true) std::this_thread::sleep_for(std::chrono::hours(24));
}
}  // namespace

bool try_enter_connection() {
  std::uint64_t seen = active.load();
  while (seen < kConnectionSlots) {
    // On failure the exchange reloads seen, so the limit is tested again with the fresh count and
    // two threads cannot both take the last slot.
    if (active.compare_exchange_weak(seen, seen + 1)) return true;
  }
  return false;
}

// Call this only after a successful try_enter_connection: the count is unsigned, and going below
// zero would wrap to a huge value that refuses every later connection.
void leave_connection() { active.fetch_sub(1); }
std::uint64_t active_connections() { return active.load(); }
std::uint64_t listener_generation() { return generation_counter.load(); }
std::uint64_t raise_listener_generation() { return generation_counter.fetch_add(1) + 1; }

// The accept loop has already taken the slot that is given back here.
void serve_local_connection(std::unique_ptr<TcpStream> socket, const std::string& db_path) {
  platform::run_below_workers();
  (void)handle_http_request(*socket, db_path, ListenerKind::local);
  leave_connection();
}

void serve_lan_connection(std::unique_ptr<Connection> stream, const std::string& db_path) {
  platform::run_below_workers();
  // Unlike the local path, the slot is taken here on the serving thread, and a refused connection
  // is closed without a reply.
  if (!try_enter_connection()) {
    stream->close();
    return;
  }
  (void)handle_http_request(*stream, db_path, ListenerKind::lan);
  leave_connection();
}

void accept_local_connections(TcpListener listener, const std::string& db_path, std::uint64_t generation) {
  while (true) {
    auto accepted = listener.accept();
    if (!accepted) {
      // A lasting error (out of descriptors) must not spin the loop at full speed.
      platform::sleep_ms(kAcceptErrorPauseMs);
      continue;
    }
    std::unique_ptr<TcpStream> socket = std::move(*accepted);
    // The check comes after accept returns, so a retired loop notices on its next connection,
    // which it closes unanswered along with the listener.
    if (listener_generation() != generation) {
      socket->close();
      listener.close();
      return;
    }
    if (!try_enter_connection()) {
      // This reply is written on the accept thread itself, so the send time-out keeps a slow
      // client from holding up the loop.
      TcpStream& s = *socket;
      (void)s.set_send_timeout(pipeline_limits().io_timeout_ms);
      Writer writer = [&s](std::string_view piece) { return s.write_all(piece); };
      (void)write_http_reply(writer, "503 Service Unavailable", "application/json",
                             json_ok_msg(false, "目前連線較忙，請稍後重試"), "Retry-After: 2\r\n");
      // The client has usually sent its request already: closing on it unread would reset the connection before
      // the client reads the reply.
      drain_before_close(s);
      s.close();
      continue;
    }
    // A unique_ptr would make the lambda move-only. The shared holder keeps it copyable and leaves
    // the socket within reach here if no thread starts.
    auto shared = std::make_shared<std::unique_ptr<TcpStream>>(std::move(socket));
    auto started =
        platform::run_on_kept_thread([shared, db_path] { serve_local_connection(std::move(*shared), db_path); });
    // The serving function never ran, so its slot has to be given back here.
    if (!started) {
      if (*shared) (*shared)->close();
      leave_connection();
    }
  }
}

Result<void> start_accept_thread(TcpListener listener, const std::string& db_path, std::uint64_t generation) {
  auto shared = std::make_shared<TcpListener>(std::move(listener));
  return platform::spawn_detached(
      [shared, db_path, generation] { accept_local_connections(std::move(*shared), db_path, generation); });
}

Result<void> run_http_server(TcpListener listener, const std::string& db_path, std::span<const DeviceArg> devices,
                             const ServerCompanions& companions) {
  {
    // The lambda's scope ends the database connection before any request is accepted.
    auto seeded = [&]() -> Result<void> {
      auto db = TRY(core::open_database(db_path));
      if (companions.seed_configured_devices) TRY(companions.seed_configured_devices(db, devices));
      return {};
    }();
    if (!seeded) {
      std::string text = "設備設定載入失敗：" + seeded.error().message;
      platform::write_stderr(text + "\n");
      listener.close();
      return fail(text);
    }
  }
  if (companions.start_lan_listener) {
    // The function and the path are copied because the detached thread may outlive the references
    // passed in.
    auto body = companions.start_lan_listener;
    (void)platform::spawn_detached([body, db_path] { body(db_path); });
  }
  if (companions.run_pending_deletes) {
    auto body = companions.run_pending_deletes;
    (void)platform::spawn_detached([body, db_path] { body(db_path); });
  }
  accept_local_connections(std::move(listener), db_path, listener_generation());
  // The loop returns once its generation is retired; parking keeps this function from returning
  // while other threads go on serving.
  park_forever();
}

}  // namespace vorn::web
