/*
 * Turns a handler's outcome into bytes on the connection. The text helpers build JSON bodies and
 * encoded names, the reply builders wrap them in an HttpReply, and write_http_reply puts the head
 * before the body. File downloads build their own head, because their length comes from the file
 * and their body is streamed, but they share the same fixed header block. Nothing is kept between
 * calls, and a failed write ends the function with that error.
 */
#include "web/reply.h"

#include <cerrno>
#include <fmt/format.h>

#include "core/json_text.h"
#include "platform/console.h"
#include "platform/os_error.h"
#include "platform/read_file.h"

namespace vorn::web {

namespace {
// Each line carries its own CR LF, since callers append further lines or the closing empty line
// directly behind this block.
constexpr std::string_view kFixedHeaders =
    "Connection: close\r\n"
    "Cache-Control: no-store\r\n"
    "X-Content-Type-Options: nosniff\r\n"
    "X-Frame-Options: DENY\r\n"
    "Referrer-Policy: same-origin\r\n"
    "Content-Security-Policy-Report-Only: default-src 'self'; script-src 'self'; style-src 'self' "
    "'unsafe-inline'; img-src 'self' data:; connect-src 'self'; base-uri 'self'; object-src 'none'; "
    "frame-ancestors 'none'\r\n";

}  // namespace

std::string percent_encode(std::string_view name) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  // The unsigned type matters: a byte above 127 held in a signed char would shift to a negative
  // index into hex. The two bytes C3 A9 of an accented letter become "%C3%A9", and a blank becomes
  // "%20".
  for (unsigned char c : name) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
        c == '.') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

std::string_view fixed_reply_headers() { return kFixedHeaders; }

Result<void> write_http_reply(const Writer& writer, std::string_view status, std::string_view content_type,
                              std::string_view body, std::string_view extra_headers) {
  std::string head;
  head.reserve(512 + extra_headers.size());
  head.append("HTTP/1.1 ").append(status).append("\r\n");
  head.append("Content-Type: ").append(content_type).append("\r\n");
  head.append("Content-Length: ").append(std::to_string(body.size())).append("\r\n");
  head.append(kFixedHeaders);
  // These must be complete lines with their own CR LF, because the next append is the empty line
  // that ends the head.
  head.append(extra_headers);
  head.append("\r\n");
  TRY(writer(head));
  // An empty body makes no second call, so the writer is never handed an empty piece here.
  if (!body.empty()) TRY(writer(body));
  return {};
}

Result<void> write_http_reply(const Writer& writer, const HttpReply& reply, std::string_view extra_headers) {
  return write_http_reply(writer, reply.status, reply.content_type, reply.body, extra_headers);
}

std::string json_escape(std::string_view text) { return core::json_escape(text); }

std::string json_quoted(std::string_view text) { return fmt::format("\"{}\"", core::json_escape(text)); }

std::string json_ok_msg(bool ok, std::string_view msg) {
  std::string visible;
  visible.reserve(msg.size());
  // The replacement has to run before json_escape, which would otherwise turn the quote into a
  // backslash and a quote. A message of say "hi" with the quotes in it reaches the client as say
  // 'hi'.
  for (char c : msg) visible += c == '"' ? '\'' : c == '\n' ? ' ' : c;
  return std::string(ok ? "{\"ok\":true,\"msg\":\"" : "{\"ok\":false,\"msg\":\"") + json_escape(visible) + "\"}";
}

HttpReply json_reply_or_500(const Result<std::string>& outcome) {
  if (outcome) return {"200 OK", "application/json", *outcome};
  // The error's own text goes to the error stream only; the client gets a fixed message without
  // database details.
  platform::write_stderr("API database query failed: " + outcome.error().message + "\n");
  return {"500 Internal Server Error", "application/json", json_ok_msg(false, "資料讀取失敗，請稍後重試")};
}

HttpReply json_msg_reply(std::string_view status, bool ok, std::string_view msg) {
  return {std::string(status), "application/json", json_ok_msg(ok, msg)};
}

Result<void> write_file_download(const Writer& writer, const std::filesystem::path& path,
                                 std::string_view download_name) {
  return write_file_download(writer, path, download_name, download_name);
}

Result<void> write_file_download(const Writer& writer, const std::filesystem::path& path, std::string_view plain_name,
                                 std::string_view full_name) {
  auto file = platform::FileReader::open(path);
  if (!file) return write_http_reply(writer, "404 Not Found", "application/json", json_ok_msg(false, "備份檔不存在"));
  // The length has to be known before the head is built. An error here returns before any byte has
  // been written.
  const std::uint64_t size = TRY(file->size());

  // A quote or backslash would end or escape the quoted form early; the exact name travels in filename*=.
  std::string quoted(plain_name);
  for (char& c : quoted)
    if (c == '"' || c == '\\') c = '_';
  std::string head = "HTTP/1.1 200 OK\r\nContent-Type: application/vnd.sqlite3\r\nContent-Length: " +
                     std::to_string(size) + "\r\nContent-Disposition: attachment; filename=\"" + quoted +
                     "\"; filename*=UTF-8''" + percent_encode(full_name) + "\r\n" +
                     std::string(kFixedHeaders) + "\r\n";
  TRY(writer(head));
  char chunk[8192];
  while (true) {
    // The head with its 200 status is already out, so a read error from here on can only be
    // returned; no other status can follow. A result of 0 bytes is the end of the file.
    const std::size_t n = TRY(file->read_some(chunk, sizeof chunk));
    if (n == 0) return {};
    TRY(writer(std::string_view(chunk, n)));
  }
}

bool has_permission(const std::vector<std::string>& words, std::string_view word) {
  // An empty list never matches, so an account without words has no permission.
  for (const auto& w : words)
    if (w == word) return true;
  return false;
}

std::string strip_hyphens(std::string_view text) {
  std::string out;
  for (char c : text)
    if (c != '-') out += c;
  return out;
}

}  // namespace vorn::web
