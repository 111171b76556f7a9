#pragma once
// The TLS side of the LAN listener: the one process-wide TLS server configuration, built from the certificate
// files, and the TLS stream that a LAN connection becomes (a web::Connection, so the request handler serves it
// like a plain socket).
//
// The configuration cache holds one shared configuration or none. Readers take a counted reference under the
// read lock and keep the configuration they started with; a rebuild swaps it in under the write lock, and a
// failed rebuild empties the cache (LAN connections are then closed unanswered).
#include <openssl/ssl.h>

#include <memory>
#include <string>

#include "web/connection.h"
#include "web/socket.h"

namespace vorn::service {

using TlsConfig = std::shared_ptr<SSL_CTX>;

// The oldest error of OpenSSL's error queue as its text (the queue is emptied); the fallback when it is empty.
std::string openssl_error_text(std::string_view fallback);

// TLS 1.3 and 1.2 with the library's default suites and groups, no client certificates, the chain server.der
// then ca.der with server-key.der (PKCS#8) as its key.
Result<TlsConfig> make_tls_config(const std::string& server_der, const std::string& ca_der,
                                  const std::string& server_key_der);
// The cached configuration, none while there is none.
TlsConfig lan_tls_config();
// Replaces the cached configuration (none empties it).
void store_lan_tls_config(TlsConfig config);

// A TLS server stream over an accepted TCP socket. The handshake runs on the first read or write and must end
// within the handshake deadline (each of its reads and writes also within the stream's time-outs).
class TlsStream final : public web::Connection {
 public:
  static Result<std::unique_ptr<TlsStream>> create(std::unique_ptr<web::TcpStream> socket, TlsConfig config,
                                                   int handshake_deadline_ms);
  ~TlsStream() override;

  Result<std::size_t> read_some(char* buffer, std::size_t size) override;
  Result<void> write_all(std::string_view bytes) override;
  Result<void> set_receive_timeout(int ms) override;
  Result<void> set_send_timeout(int ms) override;
  Result<web::SocketAddress> local_address() override;
  Result<web::SocketAddress> peer_address() override;
  // Sends the close notification.
  void shutdown_send() override;
  void close() override;

 private:
  TlsStream(std::unique_ptr<web::TcpStream> socket, TlsConfig config, SSL* ssl, int handshake_deadline_ms);
  Result<void> handshake();
  // Waits until the socket is readable (want_read) or writable, at most timeout_ms (0 waits for ever) and
  // never past the deadline (0: none).
  Result<void> wait(bool want_read, int timeout_ms, std::int64_t deadline_ms);

  std::unique_ptr<web::TcpStream> socket_;
  TlsConfig config_;
  SSL* ssl_;
  int handshake_deadline_ms_;
  int receive_timeout_ms_ = 0;
  int send_timeout_ms_ = 0;
  bool handshake_done_ = false;
  bool notified_ = false;
};

}  // namespace vorn::service
