// The reply writer and its helpers, and the form-field parser.
#include <gtest/gtest.h>

#include <fstream>

#include "support/temp_dir.h"
#include "web/form.h"
#include "web/login_reply.h"
#include "web/reply.h"

namespace vorn::web {
namespace {

// Collects what a reply writer sends, one entry per write, so a test can check both the bytes and
// how they were split into writes.
struct Capture {
  std::vector<std::string> pieces;
  Writer writer() {
    // The lambda holds a pointer to this Capture, so the object must stay in place for as long as
    // the writer is used. Each piece is copied because a string_view does not keep its bytes
    // alive.
    return [this](std::string_view p) -> Result<void> {
      pieces.emplace_back(p);
      return {};
    };
  }
  std::string all() const {
    std::string s;
    for (auto& p : pieces) s += p;
    return s;
  }
};

TEST(WriteHttpReply, WritesTheFixedHeadThenTheBodyInTwoWrites) {
  Capture c;
  // The body holds 9 characters but 11 bytes, as 中 takes three in UTF-8, and Content-Length must
  // give the 11. The extra header brings its own line ending.
  ASSERT_TRUE(write_http_reply(c.writer(), "200 OK", "application/json", "{\"a\":\"中\"}", "X-Extra: 1\r\n"));
  ASSERT_EQ(c.pieces.size(), 2u);
  EXPECT_EQ(c.pieces[0],
            "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 11\r\nConnection: close\r\n"
            "Cache-Control: no-store\r\nX-Content-Type-Options: nosniff\r\nX-Frame-Options: DENY\r\n"
            "Referrer-Policy: same-origin\r\nContent-Security-Policy-Report-Only: default-src 'self'; script-src "
            "'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; connect-src 'self'; base-uri 'self'; "
            "object-src 'none'; frame-ancestors 'none'\r\nX-Extra: 1\r\n\r\n");
  EXPECT_EQ(c.pieces[1], "{\"a\":\"中\"}");

  // An empty body still announces a length of 0, so the client need not wait for more.
  Capture empty;
  ASSERT_TRUE(write_http_reply(empty.writer(), "204 No Content", "text/plain", ""));
  EXPECT_NE(empty.all().find("Content-Length: 0\r\n"), std::string::npos);

  // A write error comes back to the caller with its message unchanged.
  Writer failing = [](std::string_view) -> Result<void> { return fail("broken pipe"); };
  EXPECT_EQ(write_http_reply(failing, "200 OK", "text/plain", "x").error().message, "broken pipe");
}

TEST(JsonHelpers, OkMsgKeepsItsReplacementsAndStaysValidJson) {
  // In the message a double quote becomes a single quote and a line feed becomes a space, while
  // the next case shows backslashes and tabs being escaped. Plain json_escape replaces nothing: it
  // escapes the quote and the line feed too, and lets byte 7F through.
  EXPECT_EQ(json_ok_msg(false, "x\"y\nz"), "{\"ok\":false,\"msg\":\"x'y z\"}");
  EXPECT_EQ(json_ok_msg(true, "C:\\Program Files\t1"), "{\"ok\":true,\"msg\":\"C:\\\\Program Files\\u00091\"}");
  EXPECT_EQ(json_escape("\t\"中\\\x7f\n"), "\\u0009\\\"中\\\\\x7f\\u000a");

  auto ok = json_reply_or_500(std::string("{\"x\":1}"));
  EXPECT_EQ(ok.status, "200 OK");
  EXPECT_EQ(ok.body, "{\"x\":1}");
  // The database message must not reach the client; the body carries a fixed text instead.
  auto bad = json_reply_or_500(Result<std::string>(fail("no such table: x")));
  EXPECT_EQ(bad.status, "500 Internal Server Error");
  EXPECT_EQ(bad.content_type, "application/json");
  EXPECT_EQ(bad.body, json_ok_msg(false, "資料讀取失敗，請稍後重試"));
}

TEST(FileDownload, StreamsTheFileWithBothFilenameForms) {
  test::TempDir dir;
  std::string content(20000, 'd');
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before the download reads it.
  std::ofstream(dir.file("b.sqlite"), std::ios::binary) << content;
  Capture c;
  ASSERT_TRUE(write_file_download(c.writer(), dir.file("b.sqlite"), "備份 1.sqlite"));
  std::string head = c.pieces[0];
  EXPECT_TRUE(head.starts_with("HTTP/1.1 200 OK\r\nContent-Type: application/vnd.sqlite3\r\nContent-Length: 20000\r\n"
                               "Content-Disposition: attachment; filename=\"備份 1.sqlite\"; "
                               "filename*=UTF-8''%E5%82%99%E4%BB%BD%201.sqlite\r\nConnection: close\r\n"))
      << head;
  // Nothing may follow the policy header here, since the download adds no header after the fixed
  // ones.
  EXPECT_TRUE(head.ends_with("frame-ancestors 'none'\r\n\r\n"));
  EXPECT_EQ(c.pieces.size(), 4u);  // head, then 8192 + 8192 + 3616
  EXPECT_EQ(c.all().substr(head.size()), content);

  Capture quoted;
  // A quote or backslash would end or escape the quoted string, so each becomes an underscore
  // there. The encoded form keeps them as %22 and %5C.
  ASSERT_TRUE(write_file_download(quoted.writer(), dir.file("b.sqlite"), "a\"b\\c.sqlite"));
  EXPECT_NE(quoted.pieces[0].find("filename=\"a_b_c.sqlite\"; filename*=UTF-8''a%22b%5Cc.sqlite\r\n"), std::string::npos);

  // A plain name for the quoted form and the site's full name for the encoded one.
  Capture two;
  ASSERT_TRUE(write_file_download(two.writer(), dir.file("b.sqlite"), "vorn-access-backup-7.sqlite", "甲_7.sqlite"));
  EXPECT_NE(two.pieces[0].find("filename=\"vorn-access-backup-7.sqlite\"; filename*=UTF-8''%E7%94%B2_7.sqlite\r\n"),
            std::string::npos)
      << two.pieces[0];

  Capture missing;
  // The call succeeds although the file is missing: its result tells whether a reply was written,
  // and a complete 404 was.
  ASSERT_TRUE(write_file_download(missing.writer(), dir.file("none.sqlite"), "x"));
  EXPECT_TRUE(missing.pieces[0].starts_with("HTTP/1.1 404 Not Found\r\nContent-Type: application/json\r\n"));
  EXPECT_EQ(missing.pieces[1], json_ok_msg(false, "備份檔不存在"));
  EXPECT_EQ(missing.all().find("Content-Disposition"), std::string::npos);
}

TEST(FormFields, ParsesAndDecodesAsBrowsersSend) {
  // A value of nullopt means the key must be absent, which differs from being present with an
  // empty value.
  struct Row {
    const char* raw;
    const char* key;
    std::optional<std::string> value;
  };
  // The last of two equal keys wins, a name without "=" is dropped, and only the first "=" splits.
  // An escape cut short stays as typed, while %zz loses its two letters and keeps the percent
  // sign. %+a reads as the number 10, a line feed, though a plus elsewhere becomes a space. Byte
  // FF is not valid UTF-8 and turns into the replacement character.
  for (const Row& r : std::initializer_list<Row>{
           {"a=1&a=2", "a", "2"},
           {"a&b=2", "a", std::nullopt},
           {"a&b=2", "b", "2"},
           {"x=%E4%B8%AD", "x", "中"},
           {"x=%zz1", "x", "%1"},
           {"x=50%", "x", "50%"},
           {"x=5%2", "x", "5%2"},
           {"x=a+b", "x", "a b"},
           {"x=%FF", "x", "\xEF\xBF\xBD"},
           {"x=%+a", "x", "\n"},
           {"x=a=b", "x", "a=b"},
           {"=v", "", "v"},
           {"k%20y=1", "k y", "1"},
       }) {
    FormFields f = parse_form_fields(r.raw);
    auto it = f.find(r.key);
    std::optional<std::string> got = it == f.end() ? std::nullopt : std::optional<std::string>(it->second);
    EXPECT_EQ(got, r.value) << r.raw << " [" << r.key << "]";
  }
}

TEST(HasPermission, MatchesWholeWordsOnly) {
  // "log" is the start of "log.all" but grants nothing, and case counts.
  std::vector<std::string> words{"access", "log.all"};
  EXPECT_TRUE(has_permission(words, "log.all"));
  EXPECT_FALSE(has_permission(words, "log"));
  EXPECT_FALSE(has_permission(words, "Access"));
  EXPECT_EQ(strip_hyphens("2024-02-29"), "20240229");
}

}  // namespace
}  // namespace vorn::web

namespace vorn::web {
namespace {

TEST(LoginReply, EachOutcomeHasItsStatusBodyAndCookies) {
  using namespace login_outcome;
  // The cookies are listed in the order their headers must appear.
  struct Row {
    RemoteLoginOutcome outcome;
    std::string status, body;
    std::vector<std::string> cookies;
  };
  const std::string cleared = kClearedChallengeCookie;
  // Signing in adds "; Secure" to the session cookie only; the device cookie is sent as given. The
  // challenge cookie is cleared on success and wherever restart_login is true. A wrong code leaves
  // it alone, so the same challenge can be tried again.
  std::vector<Row> rows{
      {SignedIn{"__Host-vorn_access_remote=t; Path=/", "__Host-vorn_access_device=d"}, "200 OK", "{\"ok\":true}",
       {"__Host-vorn_access_remote=t; Path=/; Secure", cleared, "__Host-vorn_access_device=d"}},
      {SignedIn{"s", std::nullopt}, "200 OK", "{\"ok\":true}", {"s; Secure", cleared}},
      {CodeRequired{"__Host-vorn_access_challenge=c", 30}, "200 OK",
       "{\"code_required\":true,\"ok\":false,\"remember_days\":30}", {"__Host-vorn_access_challenge=c"}},
      {TooManyAttempts{15}, "429 Too Many Requests",
       "{\"msg\":\"外網登入嘗試次數過多，請於 15 分鐘後再試\",\"ok\":false,\"restart_login\":true}", {cleared}},
      {WrongCode{}, "401 Unauthorized", "{\"msg\":\"驗證碼不正確\",\"ok\":false,\"restart_login\":false}", {}},
      {CodeExpired{}, "401 Unauthorized", "{\"msg\":\"驗證碼已失效，請重新登入\",\"ok\":false,\"restart_login\":true}",
       {cleared}},
      {ServiceError{"寄信失敗"}, "503 Service Unavailable", "{\"msg\":\"寄信失敗\",\"ok\":false,\"restart_login\":false}", {}},
      {BadRequest{"格式錯誤"}, "400 Bad Request", "{\"msg\":\"格式錯誤\",\"ok\":false,\"restart_login\":false}", {}},
      {WrongCredentials{}, "401 Unauthorized", "{\"msg\":\"帳號或密碼錯誤\",\"ok\":false,\"restart_login\":false}", {}},
  };
  for (const Row& r : rows) {
    std::string out;
    Writer w = [&](std::string_view p) -> Result<void> {
      out += p;
      return {};
    };
    ASSERT_TRUE(login_reply(w, r.outcome));
    EXPECT_TRUE(out.starts_with("HTTP/1.1 " + r.status + "\r\nContent-Type: application/json\r\n")) << out;
    EXPECT_TRUE(out.ends_with("\r\n\r\n" + r.body)) << out;
    std::vector<std::string> cookies;
    // "Set-Cookie: " is 12 characters long, so the value starts at pos + 12 and its length is the
    // distance to the line end less 12. Searching on from pos + 1 finds the next header.
    for (std::size_t pos = out.find("Set-Cookie: "); pos != std::string::npos; pos = out.find("Set-Cookie: ", pos + 1))
      cookies.push_back(out.substr(pos + 12, out.find("\r\n", pos) - pos - 12));
    EXPECT_EQ(cookies, r.cookies) << r.status;
  }
}

}  // namespace
}  // namespace vorn::web
