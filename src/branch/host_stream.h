#pragma once
// The branch host's connection to its head office: plain TCP for a head office on this PC's loopback ("http"),
// else TLS that verifies the head office's certificate chain and name against the public roots compiled into
// the program (the same roots the cloud calls and the pairing call trust; no client certificate). Reads end
// with a read time-out error (is_read_timeout) when the socket's receive time-out passes with nothing to read.
#include <memory>
#include <string>
#include <string_view>

#include "platform/result.h"
#include "platform/socket.h"

namespace vorn::branch {

class LinkStream {
 public:
  virtual ~LinkStream() = default;
  // At most size bytes; 0 when the peer closed.
  virtual Result<std::size_t> read_some(char* buffer, std::size_t size) = 0;
  virtual Result<void> write_all(std::string_view bytes) = 0;
  virtual platform::SocketHandle fd() const = 0;
  // Whether bytes already received wait inside the stream (decrypted TLS records), so that a read returns at
  // once whatever the socket says.
  virtual bool buffered() const { return false; }
};

// Takes the connected socket.
std::unique_ptr<LinkStream> plain_link_stream(platform::SocketHandle fd);
// Takes the connected socket and completes the handshake for host (a DNS name or an IP address) within the
// socket's current time-outs. "連線中斷" when the handshake or the verification fails.
Result<std::unique_ptr<LinkStream>> tls_link_stream(platform::SocketHandle fd, const std::string& host);

// Whether the text can be a TLS server name: an IP address, or a DNS name of letters, digits, '-' and '.'.
bool valid_server_name(std::string_view host);

}  // namespace vorn::branch
