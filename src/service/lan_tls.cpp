/*
 * Builds the server's TLS configuration from DER bytes, caches it, and wraps an accepted socket as
 * a TLS stream. The cache hands out shared references, so a stream keeps the configuration it
 * began with. Sockets are non-blocking: an OpenSSL call is tried, and when it wants input or
 * output, wait polls the socket and the call is repeated. The handshake runs at the first read or
 * write, not at creation. OpenSSL's error queue belongs to the thread, so it is cleared before the
 * calls whose outcome is examined.
 */
#include "service/lan_tls.h"

#include <openssl/err.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <shared_mutex>

#include "platform/clock.h"
#include "platform/os_error.h"
#include "platform/socket.h"

namespace vorn::service {

namespace {

// Guards cached. Connections take the shared side, so they do not hold each other up; only a
// replacement excludes them.
std::shared_mutex cache_lock;
TlsConfig cached;

// Real monotonic time: the handshake deadline guards a socket, so it must run out even when a test pins the
// process clock.
std::int64_t now_ms() {
  timespec ts{};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1'000'000;
}

// Frees an OpenSSL object on whichever return path make_tls_config takes.
template <typename T, void (*Free)(T*)>
using Owned = std::unique_ptr<T, decltype([](T* p) { Free(p); })>;

}  // namespace

// Takes the earliest queued error, usually the cause, and drops the rest so that a later failure
// does not report them. The fallback is used when the queue is empty.
std::string openssl_error_text(std::string_view fallback) {
  unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return std::string(fallback);
  char buffer[256];
  ERR_error_string_n(code, buffer, sizeof buffer);
  return buffer;
}

Result<TlsConfig> make_tls_config(const std::string& server_der, const std::string& ca_der,
                                  const std::string& server_key_der) {
  auto der = [](const std::string& bytes) { return reinterpret_cast<const unsigned char*>(bytes.data()); };
  const unsigned char* p = der(server_der);
  Owned<X509, X509_free> server(d2i_X509(nullptr, &p, static_cast<long>(server_der.size())));
  if (!server) return fail(openssl_error_text("server.der is not a certificate"));
  // d2i_X509 moved p past the certificate it parsed, so p has to be pointed at each new input.
  p = der(ca_der);
  Owned<X509, X509_free> ca(d2i_X509(nullptr, &p, static_cast<long>(ca_der.size())));
  if (!ca) return fail(openssl_error_text("ca.der is not a certificate"));
  p = der(server_key_der);
  Owned<PKCS8_PRIV_KEY_INFO, PKCS8_PRIV_KEY_INFO_free> info(
      d2i_PKCS8_PRIV_KEY_INFO(nullptr, &p, static_cast<long>(server_key_der.size())));
  // A failed parse leaves info null and skips the conversion, so one test covers both failures.
  Owned<EVP_PKEY, EVP_PKEY_free> key(info ? EVP_PKCS82PKEY(info.get()) : nullptr);
  if (!key) return fail(openssl_error_text("server-key.der is not a private key"));

  TlsConfig ctx(SSL_CTX_new(TLS_server_method()), SSL_CTX_free);
  if (!ctx) return fail(openssl_error_text("cannot create the TLS configuration"));
  SSL_CTX_set_min_proto_version(ctx.get(), TLS1_2_VERSION);
  SSL_CTX_set_max_proto_version(ctx.get(), TLS1_3_VERSION);
  SSL_CTX_set_verify(ctx.get(), SSL_VERIFY_NONE, nullptr);
  // One request per connection: renegotiation has no use here, and an early end of input is simply the end.
  SSL_CTX_set_options(ctx.get(), SSL_OP_NO_RENEGOTIATION | SSL_OP_IGNORE_UNEXPECTED_EOF);
  // Lets a repeated write come from a different address; OpenSSL still expects the same bytes.
  SSL_CTX_set_mode(ctx.get(), SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
  // The certificate goes in before the key, so the key can be checked against it. OpenSSL takes
  // its own references, so the local owners may free theirs on return. The root is sent to clients
  // along with the server certificate.
  if (SSL_CTX_use_certificate(ctx.get(), server.get()) != 1 || SSL_CTX_add1_chain_cert(ctx.get(), ca.get()) != 1 ||
      SSL_CTX_use_PrivateKey(ctx.get(), key.get()) != 1 || SSL_CTX_check_private_key(ctx.get()) != 1)
    return fail(openssl_error_text("the server key does not belong to server.der"));
  return ctx;
}

TlsConfig lan_tls_config() {
  std::shared_lock lock(cache_lock);
  return cached;
}

// Connections already under way keep the old configuration until they end. An empty config makes
// the accept loop close new connections.
void store_lan_tls_config(TlsConfig config) {
  std::unique_lock lock(cache_lock);
  cached = std::move(config);
}

// Exchanges no bytes with the client. Until the TlsStream exists nothing owns ssl, so the failure
// paths free it by hand; the socket goes with its parameter.
Result<std::unique_ptr<TlsStream>> TlsStream::create(std::unique_ptr<web::TcpStream> socket, TlsConfig config,
                                                     int handshake_deadline_ms) {
  if (!config) return fail("no TLS configuration");
  SSL* ssl = SSL_new(config.get());
  if (!ssl) return fail(openssl_error_text("cannot create the TLS connection"));
  // The stream waits with poll itself, so that one time-out covers a TLS record that needs several reads.
  if (auto nonblocking = platform::set_socket_nonblocking(socket->fd(), true); !nonblocking) {
    SSL_free(ssl);
    return fail(nonblocking.error());
  }
  if (SSL_set_fd(ssl, socket->fd()) != 1) {
    SSL_free(ssl);
    return fail(platform::os_error_text(errno), errno);
  }
  SSL_set_accept_state(ssl);
  return std::unique_ptr<TlsStream>(new TlsStream(std::move(socket), std::move(config), ssl, handshake_deadline_ms));
}

TlsStream::TlsStream(std::unique_ptr<web::TcpStream> socket, TlsConfig config, SSL* ssl, int handshake_deadline_ms)
    : socket_(std::move(socket)), config_(std::move(config)), ssl_(ssl), handshake_deadline_ms_(handshake_deadline_ms) {}

TlsStream::~TlsStream() { close(); }

// Waits for one direction. A timeout_ms of 0 or less means no limit, and a deadline_ms of 0 means
// no deadline; otherwise the shorter one counts: 5000 ms with 1200 ms left to the deadline waits
// 1200 ms.
Result<void> TlsStream::wait(bool want_read, int timeout_ms, std::int64_t deadline_ms) {
  int wait_ms = timeout_ms > 0 ? timeout_ms : -1;
  if (deadline_ms > 0) {
    std::int64_t left = deadline_ms - now_ms();
    if (left <= 0) return fail("TLS handshake timed out");
    wait_ms = wait_ms < 0 ? static_cast<int>(left) : static_cast<int>(std::min<std::int64_t>(wait_ms, left));
  }
  platform::SocketWait w{socket_->fd(), want_read, !want_read};
  const int ready = TRY(platform::wait_for_sockets(std::span(&w, 1), wait_ms));
  if (ready > 0) return {};
  // The would-block code goes along, so a caller can tell a time-out by its number.
  const int code = platform::would_block_error();
  return fail("timed out (os error " + std::to_string(code) + ")", code);
}

// Does nothing once it has succeeded, so reads and writes can call it first every time. The
// deadline is fixed before the loop, so a client that sends a byte now and then cannot stretch it.
// The minimum of 1 keeps the deadline above now even for a zero or negative setting.
Result<void> TlsStream::handshake() {
  if (handshake_done_) return {};
  if (!ssl_) return fail("connection closed");
  const std::int64_t deadline = now_ms() + std::max(handshake_deadline_ms_, 1);
  while (true) {
    // SSL_get_error also looks at the error queue, so a leftover entry could turn a plain wait
    // into a failure.
    ERR_clear_error();
    int rc = SSL_do_handshake(ssl_);
    if (rc == 1) {
      handshake_done_ = true;
      return {};
    }
    int err = SSL_get_error(ssl_, rc);
    if (err == SSL_ERROR_WANT_READ) {
      TRY(wait(true, receive_timeout_ms_, deadline));
    } else if (err == SSL_ERROR_WANT_WRITE) {
      TRY(wait(false, send_timeout_ms_, deadline));
    } else {
      return fail(openssl_error_text("TLS handshake failed"));
    }
  }
}

// Returns as soon as some bytes are there; 0 means the peer has ended its side.
Result<std::size_t> TlsStream::read_some(char* buffer, std::size_t size) {
  TRY(handshake());
  while (true) {
    ERR_clear_error();
    std::size_t got = 0;
    if (SSL_read_ex(ssl_, buffer, size, &got) == 1) return got;
    int err = SSL_get_error(ssl_, 0);
    if (err == SSL_ERROR_ZERO_RETURN) return std::size_t{0};
    if (err == SSL_ERROR_WANT_READ) {
      TRY(wait(true, receive_timeout_ms_, 0));
    } else if (err == SSL_ERROR_WANT_WRITE) {
      // A TLS read may have to send first, for instance to answer a key update, so it can wait for
      // output.
      TRY(wait(false, send_timeout_ms_, 0));
    } else {
      return fail(openssl_error_text("TLS read failed"));
    }
  }
}

// On a wait bytes stays unchanged, because OpenSSL requires the repeated call to offer the same
// data. After an error the caller cannot tell how much was sent.
Result<void> TlsStream::write_all(std::string_view bytes) {
  TRY(handshake());
  while (!bytes.empty()) {
    ERR_clear_error();
    std::size_t written = 0;
    if (SSL_write_ex(ssl_, bytes.data(), bytes.size(), &written) == 1) {
      bytes.remove_prefix(written);
      continue;
    }
    int err = SSL_get_error(ssl_, 0);
    if (err == SSL_ERROR_WANT_WRITE) {
      TRY(wait(false, send_timeout_ms_, 0));
    } else if (err == SSL_ERROR_WANT_READ) {
      TRY(wait(true, receive_timeout_ms_, 0));
    } else {
      return fail(openssl_error_text("TLS write failed"));
    }
  }
  return {};
}

// Kept in the stream rather than set on the socket, because a non-blocking socket does not wait by
// itself.
Result<void> TlsStream::set_receive_timeout(int ms) {
  receive_timeout_ms_ = ms;
  return {};
}

Result<void> TlsStream::set_send_timeout(int ms) {
  send_timeout_ms_ = ms;
  return {};
}

Result<web::SocketAddress> TlsStream::local_address() { return socket_->local_address(); }
Result<web::SocketAddress> TlsStream::peer_address() { return socket_->peer_address(); }

// Sends nothing before a completed handshake, and notified_ keeps close from sending a second
// notification.
void TlsStream::shutdown_send() {
  if (!ssl_ || !handshake_done_ || notified_) return;
  notified_ = true;
  // One attempt: the close notification is a courtesy, and a peer that does not read must not hold us up.
  ERR_clear_error();
  (void)SSL_shutdown(ssl_);
}

// The notification needs ssl_, and ssl_ uses the socket's descriptor, so the socket is closed
// last. Clearing ssl_ makes a second call, such as the destructor's, do nothing.
void TlsStream::close() {
  if (!ssl_) return;
  shutdown_send();
  SSL_free(ssl_);
  ssl_ = nullptr;
  socket_->close();
}

}  // namespace vorn::service
