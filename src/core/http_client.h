#pragma once
// The system's one HTTP client, a small layer over libcurl for the requests it makes to other hosts (public data
// downloads, the cloud service). Every request speaks only http or https, for the first address and for every
// redirect, so a reply can never make the program read a local file or talk another protocol; certificates and
// host names are always verified; libcurl is told to use no signals, so a request may run on any thread.
//
// A failure says at which stage it happened: before a usable reply came (no connection, a time-out, a refused
// certificate, too many redirects, a status of 400 or above unless the caller reads such replies) or while its
// body was being read (a time-out, a body over the limit, a broken connection). Its text is the system's own, in
// Chinese.
//
// Trust: the authorities of a PEM file the caller names (tests), else, with builtin_roots, only the public root
// authorities compiled into the program (core/trusted_roots), else the system's store.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vorn::core {

struct HttpGetOptions {
  std::chrono::milliseconds total{25000};    // the whole exchange, redirects and body included
  std::size_t max_body = 2 * 1024 * 1024;   // longer bodies are refused; never more than this is kept
  long max_redirects = 10;                   // 0: a redirect is not followed but answered as it came
  std::string ca_file;  // a PEM file of the authorities to trust instead of the system's (tests hand their own)
  bool builtin_roots = false;       // trust only the compiled-in root authorities (when no ca_file is named)
  bool error_status_fails = true;   // a status of 400 or above fails the request; otherwise it is read as any reply
  std::vector<std::pair<std::string, std::string>> headers;  // request headers, sent in this order
  // When set, the body of the reply that is kept goes here chunk by chunk (still bounded by max_body) instead of
  // into the reply: large downloads never sit in memory. A sink that answers false ends the transfer, a failure
  // of the body stage; the sink keeps its own account of why.
  std::function<bool(std::span<const std::uint8_t>)> body_sink;
};

enum class HttpStage { request, body };

struct HttpFailure {
  HttpStage stage = HttpStage::request;
  std::string text;  // for the user: "無法連線到主機", "伺服器回覆 HTTP 404", "回覆內容超過 2 MiB", ...
  long status = 0;   // a body-stage failure: the status of the reply whose body failed; otherwise 0
};

struct HttpReplyBody {
  long status = 0;
  std::vector<std::uint8_t> body;
  // The header lines of the reply that was kept (not those of the redirects before it), in the order received:
  // names as sent, values without the blanks around them.
  std::vector<std::pair<std::string, std::string>> headers;
  // The value of the first header of that name (any case), or the empty text.
  std::string header(std::string_view name) const;
};

// One GET of url, following redirects (at most max_redirects). A status of 400 or above is a failure of the
// request stage; so is an address or a redirect whose scheme is not http or https.
std::expected<HttpReplyBody, HttpFailure> http_get(std::string_view url, const HttpGetOptions& options);

// One request of another method: "POST" and "PUT" send the body, "GET" and "DELETE" send none.
std::expected<HttpReplyBody, HttpFailure> http_request(std::string_view method, std::string_view url,
                                                       std::string_view body, const HttpGetOptions& options);

}  // namespace vorn::core
