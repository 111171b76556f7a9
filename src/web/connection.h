#pragma once
// One accepted connection as the request handler sees it: a plain socket of the local or remote listener, or
// a TLS stream of the LAN listener. Each listener hands its own kind in; the handler only reads, writes, sets
// time-outs and asks for the two addresses.
#include <cstddef>
#include <string_view>

#include "platform/result.h"
#include "web/socket_address.h"

namespace vorn::web {

class Connection {
 public:
  virtual ~Connection() = default;
  // Reads at most size bytes; 0 at the end of input. A time-out or a broken connection is an error.
  virtual Result<std::size_t> read_some(char* buffer, std::size_t size) = 0;
  // Writes every byte (retrying interrupted writes); a write that writes nothing is an error.
  virtual Result<void> write_all(std::string_view bytes) = 0;
  // Time-outs of a single read or write, in milliseconds (0 waits for ever).
  virtual Result<void> set_receive_timeout(int ms) = 0;
  virtual Result<void> set_send_timeout(int ms) = 0;
  virtual Result<SocketAddress> local_address() = 0;
  virtual Result<SocketAddress> peer_address() = 0;
  // Tells the peer that nothing more will be written (a no-op where the stream has no such notion).
  virtual void shutdown_send() {}
  // Ends the connection (a TLS stream sends its close notification first). Safe to call twice.
  virtual void close() = 0;
};

}  // namespace vorn::web
