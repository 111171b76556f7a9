/*
 * Runs one blocking HTTP exchange per call on a fresh libcurl handle and turns the outcome into a
 * reply or a failure with a stage and a text for the user. A Transfer local to the call is what
 * the callbacks share with it: on_header and on_body fill it during curl_easy_perform, and
 * http_request reads it afterwards. Its flags count as much as libcurl's result code, since
 * failure_of uses them to recognise a stop made by on_body and to choose the stage.
 */
#include "core/http_client.h"

#include <curl/curl.h>
#include <fmt/format.h>

#include <memory>
#include <mutex>

#include "core/text.h"
#include "core/trusted_roots.h"

namespace vorn::core {

namespace {

// libcurl's global set-up must run once before the first handle; after that handles are independent.
void init_curl_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// State of one exchange, handed to both callbacks as their user pointer. received never exceeds
// max_body, and body stays empty when a sink takes the chunks.
struct Transfer {
  CURL* curl = nullptr;
  std::size_t max_body = 0;
  std::size_t received = 0;
  std::vector<std::uint8_t> body;
  const std::function<bool(std::span<const std::uint8_t>)>* sink = nullptr;
  bool sink_stopped = false;
  bool too_large = false;
  bool in_body = false;       // the head of the reply that will be kept has been received
  bool head_location = false;  // the head being received names a Location
  bool follows = true;         // redirects are followed
  std::vector<std::pair<std::string, std::string>> headers;  // of the reply head being received
};

// Called once per header line, the status line and the closing empty line included, for every reply of the
// redirect chain. The body stage begins once the head of a reply that is not followed further has ended.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::size_t n = size * count;
  std::string_view line(data, n);
  if (line.starts_with("HTTP/")) {
    t->head_location = false;
    // A new status line starts another reply, so the headers of a redirect or an interim reply are
    // dropped here and only the last head remains.
    t->headers.clear();
  } else if (auto colon = line.find(':'); colon != std::string_view::npos && !t->in_body) {
    t->headers.emplace_back(std::string(line.substr(0, colon)), std::string(trim_ascii(line.substr(colon + 1))));
    if (iequals_ascii(line.substr(0, colon), "location")) t->head_location = true;
  } else if (trim_ascii(line).empty()) {
    long status = 0;
    curl_easy_getinfo(t->curl, CURLINFO_RESPONSE_CODE, &status);
    const bool followed = t->follows && status >= 300 && status < 400 && t->head_location;
    // An interim 1xx head or a redirect about to be followed leaves in_body false, so a time-out
    // on the next hop still counts as the request stage. With max_redirects 0, a 302 with a
    // Location is itself the kept reply and sets it.
    if (status >= 200 && !followed) t->in_body = true;
  }
  return n;
}

// Keeps at most max_body bytes: the transfer is stopped as soon as the body would grow past it.
std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::size_t n = size * count;
  t->in_body = true;
  // Subtracting avoids the overflow that received + n could meet. With max_body 10 and 8 received,
  // a chunk of 2 fits exactly and a chunk of 3 stops the transfer. Returning fewer bytes than were
  // offered makes libcurl abort.
  if (n > t->max_body - t->received) {
    t->too_large = true;
    return 0;
  }
  t->received += n;
  if (t->sink && *t->sink) {
    // The span points into libcurl's buffer and holds only during this call, so the sink must copy
    // what it keeps.
    if (!(*t->sink)(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(data), n))) {
      t->sink_stopped = true;
      return 0;
    }
    return n;
  }
  t->body.insert(t->body.end(), reinterpret_cast<std::uint8_t*>(data), reinterpret_cast<std::uint8_t*>(data) + n);
  return n;
}

// Whole multiples read as MiB (2097152 gives "2 MiB"), others as a plain byte count.
std::string size_text(std::size_t bytes) {
  if (bytes % (1024 * 1024) == 0) return fmt::format("{} MiB", bytes / (1024 * 1024));
  return fmt::format("{} 位元組", bytes);
}

HttpFailure failure_of(CURLcode code, const Transfer& t, const HttpGetOptions& o) {
  const std::string seconds = fmt::format("{:g}", static_cast<double>(o.total.count()) / 1000.0);
  // The flags come before the code: a callback's refusal reaches here as a general write error,
  // which the default case would report as a connection error.
  if (t.sink_stopped) return {HttpStage::body, "接收端停止接收"};
  if (t.too_large || code == CURLE_FILESIZE_EXCEEDED)
    return {HttpStage::body, "回覆內容超過 " + size_text(o.max_body)};
  // Time-outs and broken connections can happen at either stage, so in_body decides; errors that
  // belong to connecting name the request stage outright.
  const HttpStage stage = t.in_body ? HttpStage::body : HttpStage::request;
  switch (code) {
    case CURLE_OPERATION_TIMEDOUT: return {stage, "超過 " + seconds + " 秒仍未完成"};
    case CURLE_HTTP_RETURNED_ERROR: {
      long status = 0;
      curl_easy_getinfo(t.curl, CURLINFO_RESPONSE_CODE, &status);
      return {HttpStage::request, fmt::format("伺服器回覆 HTTP {}", status)};
    }
    case CURLE_UNSUPPORTED_PROTOCOL: return {HttpStage::request, "網址或轉址不是 http 或 https，已拒絕"};
    case CURLE_URL_MALFORMAT: return {HttpStage::request, "網址格式不正確"};
    case CURLE_TOO_MANY_REDIRECTS:
      return {HttpStage::request, fmt::format("轉址超過 {} 次", o.max_redirects)};
    case CURLE_COULDNT_RESOLVE_HOST: return {HttpStage::request, "無法解析主機名稱"};
    case CURLE_COULDNT_RESOLVE_PROXY: return {HttpStage::request, "無法解析代理伺服器名稱"};
    case CURLE_COULDNT_CONNECT: return {HttpStage::request, "無法連線到主機"};
    case CURLE_PEER_FAILED_VERIFICATION: return {HttpStage::request, "伺服器憑證驗證失敗"};
    case CURLE_SSL_CACERT_BADFILE: return {HttpStage::request, "無法讀取信任的憑證檔"};
    case CURLE_SSL_CONNECT_ERROR: return {HttpStage::request, "加密連線建立失敗"};
    case CURLE_GOT_NOTHING: return {HttpStage::request, "伺服器沒有回覆任何資料"};
    case CURLE_WEIRD_SERVER_REPLY: return {HttpStage::request, "伺服器回覆格式無法辨識"};
    case CURLE_PARTIAL_FILE:
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR: return {stage, "連線中途中斷"};
    case CURLE_OUT_OF_MEMORY: return {stage, "記憶體不足"};
    default: return {stage, fmt::format("連線錯誤（代碼 {}）", static_cast<int>(code))};
  }
}

}  // namespace

std::expected<HttpReplyBody, HttpFailure> http_get(std::string_view url, const HttpGetOptions& options) {
  return http_request("GET", url, {}, options);
}

std::expected<HttpReplyBody, HttpFailure> http_request(std::string_view method, std::string_view url,
                                                       std::string_view body, const HttpGetOptions& options) {
  init_curl_once();
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> handle(curl_easy_init(), &curl_easy_cleanup);
  if (!handle) return std::unexpected(HttpFailure{HttpStage::request, "無法建立連線"});
  CURL* c = handle.get();
  Transfer t;
  t.curl = c;
  t.max_body = options.max_body;
  // Never null here, so on_body also tests whether the function itself is set.
  t.sink = &options.body_sink;
  t.follows = options.max_redirects > 0;
  // libcurl needs a zero-terminated string, which a string_view does not promise.
  const std::string address(url);
  const long total_ms = static_cast<long>(options.total.count());

  curl_easy_setopt(c, CURLOPT_URL, address.c_str());
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, t.follows ? 1L : 0L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, options.max_redirects);
  // libcurl takes 0 as no limit, so total must be positive to bound the exchange.
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, total_ms);
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, total_ms);
  curl_easy_setopt(c, CURLOPT_FAILONERROR, options.error_status_fails ? 1L : 0L);
  // Lets libcurl refuse an announced length before reading the body; on_body enforces the limit
  // when no length is announced.
  curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(options.max_body));
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!options.ca_file.empty()) {
    curl_easy_setopt(c, CURLOPT_CAINFO, options.ca_file.c_str());
  } else if (options.builtin_roots) {
    // The compiled-in list and nothing else: no file and no folder of the system's store.
    const std::string_view roots = trusted_root_bundle();
    // With CURL_BLOB_NOCOPY libcurl reads the list in place, so its bytes must stay alive until
    // the transfer ends.
    curl_blob blob{const_cast<char*>(roots.data()), roots.size(), CURL_BLOB_NOCOPY};
    curl_easy_setopt(c, CURLOPT_CAINFO, nullptr);
    curl_easy_setopt(c, CURLOPT_CAPATH, nullptr);
    curl_easy_setopt(c, CURLOPT_CAINFO_BLOB, &blob);
  }
  // Request headers in the caller's order; a POST or PUT carries the body as given, without "Expect: 100-continue".
  curl_slist* header_list = nullptr;
  for (const auto& [name, value] : options.headers)
    header_list = curl_slist_append(header_list, (name + ": " + value).c_str());
  const std::string verb(method);
  // The comparison is case-sensitive: "post" would go to the last branch and send no body.
  if (verb == "POST" || verb == "PUT") {
    // A name with nothing after the colon makes libcurl leave out the header it would otherwise
    // add.
    header_list = curl_slist_append(header_list, "Expect:");
    // Never a null pointer: libcurl would then read the body from standard input.
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, body.empty() ? "" : body.data());
    // The explicit size lets the body contain zero bytes. libcurl does not copy the body, so the
    // caller's bytes must last through the transfer.
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    // POSTFIELDS has already made this a POST; only the method word is replaced.
    if (verb == "PUT") curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, "PUT");
  } else if (verb != "GET") {
    curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, verb.c_str());
  }
  // libcurl keeps a pointer to the list, not a copy, so it is freed only when the function
  // returns.
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headers(header_list, &curl_slist_free_all);
  if (header_list) curl_easy_setopt(c, CURLOPT_HTTPHEADER, header_list);
  curl_easy_setopt(c, CURLOPT_USERAGENT, "vorn-access");
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);

  const CURLcode code = curl_easy_perform(c);
  if (code != CURLE_OK) {
    HttpFailure failure = failure_of(code, t, options);
    // A request-stage failure keeps status 0; an HTTP error status appears only in its text.
    if (failure.stage == HttpStage::body) curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &failure.status);
    return std::unexpected(std::move(failure));
  }
  HttpReplyBody reply;
  // With error_status_fails off, a 404 arrives here as an ordinary reply, so such callers must
  // check status.
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &reply.status);
  reply.body = std::move(t.body);
  reply.headers = std::move(t.headers);
  return reply;
}

// A missing header and one with an empty value give the same result; repeated headers have to be
// read from headers directly.
std::string HttpReplyBody::header(std::string_view name) const {
  for (const auto& [n, v] : headers)
    if (iequals_ascii(n, name)) return v;
  return "";
}

}  // namespace vorn::core
