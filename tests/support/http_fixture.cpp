/*
 * Serves canned HTTP or HTTPS replies on loopback, one thread per connection. The constructor
 * prepares the certificate and the listening socket, then starts accept_loop, which hands each
 * accepted socket to a worker running serve. A worker reads one request, logs it under mutex_,
 * asks the handler for a reply and writes it, possibly stalling on purpose. The destructor rings
 * stop_, which ends the accept loop and the stalls, and joins the threads before it frees what
 * they use.
 */
#include "support/http_fixture.h"

#include "loopback_listener.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

namespace vorn::test {

// The server side of TLS: a context with a fresh P-256 key and a self-signed certificate for 127.0.0.1.
struct HttpFixture::Tls {
  SSL_CTX* ctx = nullptr;
  ~Tls() {
    if (ctx) SSL_CTX_free(ctx);
  }
};

namespace {

EVP_PKEY* make_key() { return EVP_EC_gen("P-256"); }

X509* make_certificate(EVP_PKEY* key) {
  X509* cert = X509_new();
  // The field counts from zero, so 2 means X.509 version 3, the version that has extensions.
  X509_set_version(cert, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
  // Starting an hour in the past leaves room for small clock differences; the certificate runs out
  // after a day.
  X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert), 24 * 3600);
  X509_set_pubkey(cert, key);
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
  // Issuer and subject are the same name, and the key signs its own certificate, so the client
  // needs no other authority.
  X509_set_issuer_name(cert, name);
  X509V3_CTX v3;
  X509V3_set_ctx_nodb(&v3);
  X509V3_set_ctx(&v3, cert, cert, nullptr, nullptr, 0);
  // Clients match an IP address against the subject alternative name, so the address must be there
  // as an IP entry; the CA flag and keyCertSign let the same certificate serve as the trusted
  // authority.
  for (auto [nid, value] : {std::pair{NID_subject_alt_name, "IP:127.0.0.1"}, std::pair{NID_basic_constraints, "critical,CA:TRUE"},
                            std::pair{NID_key_usage, "critical,digitalSignature,keyCertSign"}}) {
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &v3, nid, value);
    // X509_add_ext stores a copy, so the extension made here is still ours to free.
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
  }
  // Signing comes last because the signature covers all the fields and extensions set above.
  X509_sign(cert, key, EVP_sha256());
  return cert;
}

using platform::SocketHandle;

bool write_all(SocketHandle fd, SSL* ssl, std::string_view bytes) {
  while (!bytes.empty()) {
    long n = 0;
    if (ssl) {
      n = SSL_write(ssl, bytes.data(), static_cast<int>(bytes.size()));
    } else if (auto sent = platform::send_some(fd, bytes.data(), bytes.size())) {
      n = static_cast<long>(*sent);
    }
    // A write may take just part of the bytes, so the loop goes on with the rest; n is still 0
    // when send_some failed, which ends it here.
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Bytes from the connection; 0 or less when it ended or failed.
long read_some(SocketHandle fd, SSL* ssl, char* buf, std::size_t size) {
  if (ssl) return SSL_read(ssl, buf, static_cast<int>(size));
  auto got = platform::receive_some(fd, buf, size);
  return got ? static_cast<long>(*got) : -1;
}

// Waits until the peer closes the connection or the fixture stops.
void wait_for_close(SocketHandle fd, SocketHandle stop) {
  char sink[4096];
  while (true) {
    platform::SocketWait waits[2] = {{.socket = fd, .read = true}, {.socket = stop, .read = true}};
    auto ready = platform::wait_for_sockets(waits, 10000);
    if (!ready || *ready <= 0 || waits[1].readable) return;
    // Reads the bare socket even under TLS, since the bytes are thrown away and just the end of
    // the connection matters.
    if (read_some(fd, nullptr, sink, sizeof sink) <= 0) return;
  }
}

const char* reason(int status) {
  switch (status) {
    case 200: return "OK";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 307: return "Temporary Redirect";
    case 400: return "Bad Request";
    case 404: return "Not Found";
    case 500: return "Internal Server Error";
    default: return "Status";
  }
}

}  // namespace

HttpFixture::HttpFixture(Handler handler, Scheme scheme) : handler_(std::move(handler)), scheme_(scheme) {
  if (scheme_ == Scheme::https) {
    tls_ = new Tls;
    EVP_PKEY* key = make_key();
    X509* cert = make_certificate(key);
    tls_->ctx = SSL_CTX_new(TLS_server_method());
    SSL_CTX_use_certificate(tls_->ctx, cert);
    SSL_CTX_use_PrivateKey(tls_->ctx, key);
    ca_file_ = dir_.file("fixture-ca.pem");
    FILE* f = std::fopen(ca_file_.c_str(), "w");
    PEM_write_X509(f, cert);
    std::fclose(f);
    // The context holds its own references to the certificate and key, so these two can go.
    X509_free(cert);
    EVP_PKEY_free(key);
  }
  if (stop_.handle() == platform::kNoSocket) throw std::runtime_error("no stop signal");
  listen_fd_ = tools::listen_on_loopback(0, 16, port_);
  if (listen_fd_ == platform::kNoSocket) throw std::runtime_error("bind");
  // Started last, as the thread uses the listening socket, the stop signal and the TLS context at
  // once.
  acceptor_ = std::thread([this] { accept_loop(); });
}

HttpFixture::~HttpFixture() {
  stop_.ring();
  // With the acceptor gone no worker can be added, so the list taken below is complete.
  acceptor_.join();
  std::vector<std::thread> workers;
  {
    std::lock_guard guard(mutex_);
    workers.swap(workers_);
  }
  // Joined without the lock, because a worker still needs mutex_ to log its request.
  for (auto& w : workers) w.join();
  platform::close_socket(listen_fd_);
  delete tls_;
}

std::string HttpFixture::base() const {
  return std::string(scheme_ == Scheme::https ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_);
}

std::vector<std::string> HttpFixture::targets() const {
  std::lock_guard guard(mutex_);
  return targets_;
}

std::vector<FixtureRequest> HttpFixture::requests() const {
  std::lock_guard guard(mutex_);
  return requests_;
}

void HttpFixture::accept_loop() {
  while (true) {
    platform::SocketWait waits[2] = {{.socket = listen_fd_, .read = true}, {.socket = stop_.handle(), .read = true}};
    if (!platform::wait_for_sockets(waits, -1) || waits[1].readable) return;
    if (!waits[0].readable) continue;
    auto fd = platform::accept_connection(listen_fd_);
    if (!fd) continue;
    std::lock_guard guard(mutex_);
    // From here the socket belongs to serve, which closes it on each way out.
    workers_.emplace_back([this, s = *fd] { serve(s); });
  }
}

void HttpFixture::serve(SocketHandle fd) {
  SSL* ssl = nullptr;
  if (tls_) {
    ssl = SSL_new(tls_->ctx);
    // OpenSSL keeps a socket in an int; a Windows SOCKET's value fits one.
    SSL_set_fd(ssl, static_cast<int>(fd));
    if (SSL_accept(ssl) != 1) {  // a client that refuses the certificate ends here
      SSL_free(ssl);
      platform::close_socket(fd);
      return;
    }
  }
  std::string head;
  char buf[4096];
  while (head.find("\r\n\r\n") == std::string::npos && head.size() < 65536) {
    long n = read_some(fd, ssl, buf, sizeof buf);
    if (n <= 0) break;
    head.append(buf, static_cast<std::size_t>(n));
  }
  std::string target;
  // Takes the text between the first two spaces: "GET /a HTTP/1.1" has them at 3 and 6, which
  // gives the 2 characters "/a".
  if (auto sp = head.find(' '); sp != std::string::npos) target = head.substr(sp + 1, head.find(' ', sp + 1) - sp - 1);
  FixtureRequest request;
  const std::size_t end = head.find("\r\n\r\n");
  request.head = head.substr(0, end);
  if (end != std::string::npos) {
    // The read that completed the head may have brought the start of the body with it.
    request.body = head.substr(end + 4);
    std::size_t length = 0;
    std::string lower;
    for (char c : request.head) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // The leading line break makes the name match at the start of a line alone; at + 17 steps over
    // the line break and "content-length:" to the number.
    if (auto at = lower.find("\r\ncontent-length:"); at != std::string::npos)
      length = std::strtoull(lower.c_str() + at + 17, nullptr, 10);
    while (request.body.size() < length) {
      long n = read_some(fd, ssl, buf, sizeof buf);
      if (n <= 0) break;
      request.body.append(buf, static_cast<std::size_t>(n));
    }
  }
  {
    // Logged before the reply is written, so a test that has its answer also finds the request in
    // the log.
    std::lock_guard guard(mutex_);
    targets_.push_back(target);
    requests_.push_back(std::move(request));
  }
  // Called without the lock and on the worker's thread, so a handler may run for several
  // connections at once.
  const FixtureReply reply = handler_(target);
  if (reply.stall_before_head) {
    wait_for_close(fd, stop_.handle());
  } else {
    std::string out = "HTTP/1.1 " + std::to_string(reply.status) + " " + reason(reply.status) + "\r\n";
    for (const auto& [k, v] : reply.headers) out += k + ": " + v + "\r\n";
    if (reply.chunked) out += "Transfer-Encoding: chunked\r\n";
    else out += "Content-Length: " + std::to_string(reply.body.size()) + "\r\n";
    out += "Connection: close\r\n\r\n";
    bool ok = write_all(fd, ssl, out);
    std::string_view body = reply.body;
    // The head has announced the full length: of a 10-byte body 5 bytes follow a Content-Length of
    // 10, and the client waits for the rest.
    if (reply.stall_after_head) body = body.substr(0, body.size() / 2);
    constexpr std::size_t kChunk = 65536;
    while (ok && !body.empty()) {
      std::string_view piece = body.substr(0, kChunk);
      if (reply.chunked) {
        char size[32];
        // Chunk sizes are hexadecimal, so a full piece of 65536 bytes is announced as "10000".
        std::snprintf(size, sizeof size, "%zx\r\n", piece.size());
        ok = write_all(fd, ssl, size) && write_all(fd, ssl, piece) && write_all(fd, ssl, "\r\n");
      } else {
        ok = write_all(fd, ssl, piece);
      }
      // Counts a piece once it is written whole, without the chunk framing: a 100000-byte body
      // that breaks off in its second piece adds 65536.
      if (ok) body_sent_ += piece.size();
      body.remove_prefix(piece.size());
    }
    // A stalled chunked reply never gets its closing zero chunk, so the client cannot take it for
    // complete.
    if (reply.stall_after_head) wait_for_close(fd, stop_.handle());
    else if (ok && reply.chunked) write_all(fd, ssl, "0\r\n\r\n");
  }
  if (ssl) {
    SSL_shutdown(ssl);
    // SSL_free leaves a socket set with SSL_set_fd open, so it is closed separately below.
    SSL_free(ssl);
  }
  platform::close_socket(fd);
}

}  // namespace vorn::test
