#pragma once
// Every answer of the HTTP server leaves through write_http_reply with a fixed set of headers in a fixed order;
// write routes build their body with json_ok_msg, read routes with json_reply_or_500, hand-built JSON escapes
// its texts with json_escape.
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"

namespace vorn::web {

// Writes all of one piece of bytes to the connection: a plain socket, a TLS stream, or the HSTS writer of the
// remote listener.
using Writer = std::function<Result<void>(std::string_view)>;

// What a handler hands back: the status text after "HTTP/1.1 " ("200 OK"), the content type and the body.
// Replies that need extra header lines are written directly with write_http_reply.
struct HttpReply {
  std::string status;
  std::string content_type;
  std::string body;
};

// The head, in this order, each line ending in CR LF: the status line, Content-Type, Content-Length (bytes),
// Connection: close, Cache-Control: no-store, X-Content-Type-Options: nosniff, X-Frame-Options: DENY,
// Referrer-Policy: same-origin, the report-only content-security policy, then extra_headers unchanged (complete
// lines) and an empty line. The head is written in one call and the body in a second; the first error is
// returned.
Result<void> write_http_reply(const Writer& writer, std::string_view status, std::string_view content_type,
                              std::string_view body, std::string_view extra_headers = {});
Result<void> write_http_reply(const Writer& writer, const HttpReply& reply, std::string_view extra_headers = {});

// The lines from "Connection: close" through the content-security policy, each ending in CR LF.
std::string_view fixed_reply_headers();

// {"ok":true|false,"msg":"..."}: in the message a double quote becomes an apostrophe and a line feed a blank;
// the rest is escaped as json_escape does, so the reply is valid JSON whatever the message holds.
std::string json_ok_msg(bool ok, std::string_view msg);

// A JSON text: 200 with it as the body. A database error: printed on the error stream, then 500 with
// json_ok_msg(false, "資料讀取失敗，請稍後重試").
HttpReply json_reply_or_500(const Result<std::string>& outcome);

// A refusal or outcome as "application/json" with json_ok_msg.
HttpReply json_msg_reply(std::string_view status, bool ok, std::string_view msg);

// Escapes text for use between the quotes of a JSON string: quote and backslash get a backslash, characters
// below U+0020 become \u and four lower-case hex digits, everything else (U+007F and non-ASCII included) is
// copied.
std::string json_escape(std::string_view text);
// The text as a JSON string literal: json_escape between double quotes.
std::string json_quoted(std::string_view text);

// Sends a stored file as an attachment ("application/vnd.sqlite3"), streamed in 8192-byte chunks. A file that
// cannot be opened gets 404 with json_ok_msg(false, "備份檔不存在"). The quoted filename= carries plain_name with
// '"' and '\' replaced by '_' (for clients that read only it); filename*=UTF-8'' carries full_name exactly,
// percent-encoded.
Result<void> write_file_download(const Writer& writer, const std::filesystem::path& path, std::string_view plain_name,
                                 std::string_view full_name);
// The same with one name for both.
Result<void> write_file_download(const Writer& writer, const std::filesystem::path& path,
                                 std::string_view download_name);

// Every byte but A-Z, a-z, 0-9, '-', '_' and '.' as '%' and two upper-case hex digits (file names in headers,
// form values).
std::string percent_encode(std::string_view text);

// Whether words holds word exactly (case-sensitive, whole word).
bool has_permission(const std::vector<std::string>& words, std::string_view word);

// The text with every '-' removed (YYYY-MM-DD to YYYYMMDD).
std::string strip_hyphens(std::string_view text);

}  // namespace vorn::web
