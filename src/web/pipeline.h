#pragma once
// handle_http_request serves exactly one HTTP/1.1 request on one accepted connection: it reads and limits the
// head, caps and reads the body, takes the request gate, checks Host and Origin, takes a kept database
// connection (core/connection_pool.h; given back before a handler's reply is written), answers the routes that
// need no session, finds the session, checks CSRF, applies the route and module gates, runs the two dispatch
// stages, and answers "not found" when nothing matched. The same code serves the local, LAN and remote listeners;
// their differences are decided by the ListenerKind.
#include <cstdint>
#include <string>

#include "platform/result.h"
#include "web/connection.h"
#include "web/request.h"

namespace vorn::web {

// Time limits of one request. Defaults are production values; tests shorten them.
struct PipelineLimits {
  int io_timeout_ms = 5000;          // one read or write
  int slow_io_timeout_ms = 120000;   // one read or write of the backup routes (/api/legacy/backups/...)
  int head_deadline_ms = 30000;      // the request line and headers, from the start of the request
  int body_deadline_base_ms = 30000; // the body: this much, plus one second per body_bytes_per_second
  int body_bytes_per_second = 32768;
};

void set_pipeline_limits(const PipelineLimits& limits);
PipelineLimits pipeline_limits();

// The origin from which the vendor console posts remote-support tickets (CMake cache value
// VORN_SUPPORT_CONSOLE_ORIGIN, by default the origin of the cloud address): the one foreign origin the remote
// listener admits, and only for the support ticket.
inline constexpr const char* kSupportConsoleOrigin = VORN_SUPPORT_CONSOLE_ORIGIN;

// Body caps, chosen from the raw target (query included), first match wins.
std::uint64_t body_cap_for(std::string_view target);
inline constexpr std::uint64_t kDefaultBodyCap = 65536;

// Ends the sending side and reads for a moment what the peer still sends (at most 200 ms, 1 MiB), so that the
// close that follows does not reset the connection before the peer has read the reply.
void drain_before_close(Connection& conn);

// Serves one request and closes the connection. The result is the first I/O error (the listener only logs it);
// read errors, time-outs and an early end of input close the connection without a reply.
Result<void> handle_http_request(Connection& conn, const std::string& db_path, ListenerKind kind,
                                 const RemoteHosts& remote = {});

}  // namespace vorn::web
