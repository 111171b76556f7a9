/*
 * Gives the branch link code one stream interface over a connected socket, in the clear or through
 * OpenSSL. Both factories take the socket over at once: the stream closes it when destroyed, and
 * tls_link_stream closes it itself on each path that fails. TLS streams share one client context,
 * built on first use, while the host name check is set per connection before the handshake. Socket
 * and TLS failures alike leave here as controller link errors.
 */
#include "branch/host_stream.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <mutex>

#include "controller/ip_text.h"
#include "controller/link_error.h"
#include "core/trusted_roots.h"
#include "platform/socket.h"

namespace vorn::branch {

namespace {

using controller::LinkKind;

constexpr const char* kLinkBroken = "連線中斷";

using platform::SocketHandle;

Result<std::size_t> socket_read(SocketHandle fd, char* buffer, std::size_t size) {
  auto n = platform::receive_some(fd, buffer, size);
  if (!n) return std::unexpected(controller::os_link_error(n.error().code));
  return *n;
}

Result<void> socket_write(SocketHandle fd, std::string_view bytes) {
  if (auto sent = platform::send_all(fd, bytes); !sent) {
    return std::unexpected(controller::os_link_error(sent.error().code));
  }
  return {};
}

class PlainStream final : public LinkStream {
 public:
  explicit PlainStream(SocketHandle fd) : fd_(fd) {}
  ~PlainStream() override { platform::close_socket(fd_); }
  Result<std::size_t> read_some(char* buffer, std::size_t size) override { return socket_read(fd_, buffer, size); }
  Result<void> write_all(std::string_view bytes) override { return socket_write(fd_, bytes); }
  SocketHandle fd() const override { return fd_; }

 private:
  SocketHandle fd_;
};

// One client context for the process: the compiled-in roots are parsed once.
SSL_CTX* client_context() {
  // Initialising a function-local static is thread-safe, so first callers racing here build one
  // context. A null result is kept too, and tls_link_stream then fails each call.
  static SSL_CTX* ctx = [] {
    SSL_CTX* c = SSL_CTX_new(TLS_client_method());
    if (!c) return c;
    SSL_CTX_set_min_proto_version(c, TLS1_2_VERSION);
    SSL_CTX_set_verify(c, SSL_VERIFY_PEER, nullptr);
    X509_STORE* store = SSL_CTX_get_cert_store(c);
    const std::string_view bundle = core::trusted_root_bundle();
    BIO* bio = BIO_new_mem_buf(bundle.data(), static_cast<int>(bundle.size()));
    while (X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) {
      X509_STORE_add_cert(store, cert);
      // The store holds its own reference to the certificate, so this one has to be dropped.
      X509_free(cert);
    }
    BIO_free(bio);
    // The loop ends when PEM finds no further certificate, which leaves an error in this thread's
    // queue; left there, it could mislead a later SSL_get_error.
    ERR_clear_error();
    return c;
  }();
  return ctx;
}

class TlsStream final : public LinkStream {
 public:
  TlsStream(SocketHandle fd, SSL* ssl) : fd_(fd), ssl_(ssl) {}
  ~TlsStream() override {
    // SSL_set_fd does not hand the socket to OpenSSL, so SSL_free leaves it open and it is closed
    // here afterwards.
    SSL_free(ssl_);
    platform::close_socket(fd_);
  }
  Result<std::size_t> read_some(char* buffer, std::size_t size) override {
    // SSL_get_error also consults the thread's error queue, and the checks below read the system
    // error, so both are cleared before SSL_read.
    ERR_clear_error();
    platform::clear_socket_error();
    const int n = SSL_read(ssl_, buffer, static_cast<int>(size));
    if (n > 0) return static_cast<std::size_t>(n);
    const int e = SSL_get_error(ssl_, n);
    const int os_error = platform::last_socket_error();
    if (e == SSL_ERROR_ZERO_RETURN) return std::size_t{0};
    // The socket's receive time-out: the system says "would block" (or, on Windows, "timed out").
    const auto os_kind = platform::socket_error_kind(os_error);
    if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE ||
        (e == SSL_ERROR_SYSCALL && os_error != 0 &&
         (os_kind == platform::SocketErrorKind::would_block || os_kind == platform::SocketErrorKind::timed_out)))
      return controller::link_fail(LinkKind::timed_out, kLinkBroken);
    // The end of the TCP stream without a TLS close message can show up this way; it counts as
    // closed, like SSL_ERROR_ZERO_RETURN.
    if (e == SSL_ERROR_SYSCALL && os_error == 0) return std::size_t{0};
    return controller::link_fail(LinkKind::other, kLinkBroken);
  }
  Result<void> write_all(std::string_view bytes) override {
    while (!bytes.empty()) {
      ERR_clear_error();
      const int n = SSL_write(ssl_, bytes.data(), static_cast<int>(bytes.size()));
      if (n <= 0) return controller::link_fail(LinkKind::other, kLinkBroken);
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
  }
  SocketHandle fd() const override { return fd_; }
  bool buffered() const override { return SSL_pending(ssl_) > 0; }

 private:
  SocketHandle fd_;
  SSL* ssl_;
};

}  // namespace

std::unique_ptr<LinkStream> plain_link_stream(SocketHandle fd) { return std::make_unique<PlainStream>(fd); }

Result<std::unique_ptr<LinkStream>> tls_link_stream(SocketHandle fd, const std::string& host) {
  SSL_CTX* ctx = client_context();
  SSL* ssl = ctx ? SSL_new(ctx) : nullptr;
  if (!ssl) {
    platform::close_socket(fd);
    return controller::link_fail(LinkKind::other, kLinkBroken);
  }
  bool named = false;
  // An address is matched against the certificate's IP entries and sends no SNI, which is defined
  // for DNS names only. A DNS name needs both calls: SNI to let the server pick its certificate,
  // SSL_set1_host to have the name verified.
  if (controller::is_ip_address_text(host)) {
    named = X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), host.c_str()) == 1;
  } else {
    named = SSL_set_tlsext_host_name(ssl, host.c_str()) == 1 && SSL_set1_host(ssl, host.c_str()) == 1;
  }
  if (!named || SSL_set_fd(ssl, static_cast<int>(fd)) != 1) {
    SSL_free(ssl);
    platform::close_socket(fd);
    return controller::link_fail(LinkKind::other, kLinkBroken);
  }
  ERR_clear_error();
  if (SSL_connect(ssl) != 1) {
    ERR_clear_error();
    SSL_free(ssl);
    platform::close_socket(fd);
    return controller::link_fail(LinkKind::other, kLinkBroken);
  }
  return std::unique_ptr<LinkStream>(std::make_unique<TlsStream>(fd, ssl));
}

bool valid_server_name(std::string_view host) {
  if (controller::is_ip_address_text(host)) return true;
  if (host.empty() || host.size() > 253) return false;
  std::size_t label = 0;
  for (std::size_t i = 0; i < host.size(); ++i) {
    const char c = host[i];
    if (c == '.') {
      // At i = 0 label is 0, so the test stops before host[i - 1] is read.
      if (label == 0 || host[i - 1] == '-') return false;
      label = 0;
      continue;
    }
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
    // label counts the characters since the last dot: the 63rd passes, the 64th makes ++label 64
    // and fails.
    if (!ok || (c == '-' && label == 0) || ++label > 63) return false;
  }
  return host.back() != '-';
}

}  // namespace vorn::branch
