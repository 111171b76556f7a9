// The pages and public routes over real HTTP: the signed-in page and the login page, the certificate download
// and help page, the workbench redirect, the dealer branding and the tray's restart preflight.
#include <gtest/gtest.h>

#include <fstream>

#include "../auth/auth_server.h"
#include "outside_sha256.h"

namespace vorn::app {
namespace {

using auth::test::AuthServer;
using auth::test::make_caller;

// Opening for output empties an existing file, so a second call replaces the first content, which
// the branding test uses to swap the logo. Binary mode keeps every byte as given. The stream
// closes when the function returns, so the file is complete before the next request is sent.
// Missing folders are not created.
void write_file(const std::filesystem::path& p, std::string_view bytes) {
  std::ofstream out(p, std::ios::binary);
  out << bytes;
}

// Requests with the admin's headers and requests without any go to the same server, so the
// different answers for "/" and "/login" come from the session alone.
TEST(PagesOverHttp, SignedInPageLoginPageAndRedirects) {
  AuthServer server;
  auto db = server.db();
  auto admin = make_caller(db, "admin", "system");

  auto page = server.get("/?tab=1", admin.headers(false));
  ASSERT_EQ(page.status, "200 OK");
  EXPECT_EQ(page.header("Content-Type").value_or(""), "text/html; charset=utf-8");
  // Each marker must be gone from the finished page. Absence alone would also hold if a marker
  // were simply deleted, so the checks after the loop look for text that has to be there in its
  // place.
  for (const char* left : {"{{BRAND}}", "{{TAGLINE}}", "{{WORKBENCH_SCRIPT}}", "<!-- ATTENDANCE_WORKBENCH -->", "<!-- PART "})
    EXPECT_EQ(page.body.find(left), std::string::npos) << left;
  EXPECT_NE(page.body.find("<span id=\"brand-name\" class=\"brand-name\">Vorn Access</span>"), std::string::npos);
  EXPECT_NE(page.body.find("data-view=\"attendance/workbench\""), std::string::npos);
  EXPECT_NE(page.body.find("window.attendanceWorkbench"), std::string::npos);

  // Without a session "/" is the login page, while "/?tab=1" is a signed-in route.
  auto login = server.get("/");
  ASSERT_EQ(login.status, "200 OK");
  EXPECT_NE(login.body.find("<title>登入｜Vorn Access</title>"), std::string::npos);
  EXPECT_EQ(server.get("/?tab=1").status, "401 Unauthorized");
  // Without a session both addresses give the same login page, compared byte for byte; with one,
  // "/login" sends the browser on to "/".
  EXPECT_EQ(server.get("/login").body, login.body);
  auto back = server.get("/login", admin.headers(false));
  EXPECT_EQ(back.status, "302 Found");
  EXPECT_EQ(back.header("Location").value_or(""), "/");

  struct Redirect {
    const char* target;
    const char* location;
  };
  // These requests carry no session and still get a redirect, not a 401. The view is matched by
  // exact case: "daily" becomes "/#attendance/daily", while "Daily" ends at
  // "/#attendance/schedule", just as a request with no view does.
  for (auto [target, location] : {Redirect{"/attendance-workbench?view=daily", "/#attendance/daily"},
                                  Redirect{"/attendance-workbench?view=Daily", "/#attendance/schedule"},
                                  Redirect{"/attendance-workbench", "/#attendance/schedule"}}) {
    auto r = server.get(target);
    EXPECT_EQ(r.status, "302 Found") << target;
    EXPECT_EQ(r.header("Location").value_or(""), location) << target;
    EXPECT_TRUE(r.body.empty());
  }
}

// The server is running before any certificate exists, and the same address goes from 404 to 200
// once the file is written. The file therefore has to be looked up for each request, not once at
// start.
TEST(PagesOverHttp, CertificateDownloadAndHelpPage) {
  AuthServer server;
  auto help = server.get("/lan/help");
  ASSERT_EQ(help.status, "200 OK");
  EXPECT_NE(help.body.find("<title>安裝 Vorn Access 憑證</title>"), std::string::npos);
  EXPECT_NE(help.body.find("href=\"/lan/ca.cer\""), std::string::npos);
  EXPECT_NE(help.body.find("href=\"/login\""), std::string::npos);

  auto none = server.get("/lan/ca.cer");
  EXPECT_EQ(none.status, "404 Not Found");
  EXPECT_EQ(none.body, "尚未產生憑證");

  // The length is given because the bytes contain a zero: built from the pointer alone, the string
  // would end after 4 of its 7 bytes. Comparing the reply with all 7 shows that the download is
  // not cut at the zero either.
  std::string der("\x30\x82\x01\x0a\x00\x01\xff", 7);
  // The root lies in lan-https beside the database; a ca.der beside the database itself is not it.
  auto folder = std::filesystem::path(server.db_path()).parent_path();
  write_file(folder / "ca.der", "not the root");
  EXPECT_EQ(server.get("/lan/ca.cer").status, "404 Not Found");
  // The folder has to be made first, since opening a file for writing does not create its parent.
  std::filesystem::create_directories(folder / "lan-https");
  write_file(folder / "lan-https" / "ca.der", der);
  auto cert = server.get("/lan/ca.cer");
  ASSERT_EQ(cert.status, "200 OK");
  EXPECT_EQ(cert.body, der);
  std::vector<std::string> names = cert.header_names();
  // The whole list is compared in order, so an added, missing or moved header fails here.
  EXPECT_EQ(names, (std::vector<std::string>{"Content-Type", "Content-Disposition", "Content-Length", "Connection",
                                             "Cache-Control", "X-Content-Type-Options"}));
  EXPECT_EQ(cert.header("Content-Type").value_or(""), "application/x-x509-ca-cert");
  EXPECT_EQ(cert.header("Content-Disposition").value_or(""), "attachment; filename=\"vorn-access-root.cer\"");
  // The raw target is compared: with a query it is not this route, and without a session that is a 401.
  EXPECT_EQ(server.get("/lan/ca.cer?download=1").status, "401 Unauthorized");
}

TEST(PagesOverHttp, DealerBrandingFollowsTheCloudRecordAndThePictureDigests) {
  AuthServer server;
  // With no cloud.json the route still answers with every member, empty or false. The body is
  // compared as text, which also fixes the order of the members.
  EXPECT_EQ(server.get("/api/brand").body,
            R"({"ok":true,"name":"","phone":"","email":"","line":"","logo":false,"line_qr":false,"v":""})");
  EXPECT_EQ(server.get("/api/brand/image?kind=logo").body, "沒有這張圖");

  auto folder = std::filesystem::path(server.db_path()).parent_path();
  // The first 16 bytes of a PNG: the 8-byte signature, a 4-byte chunk length and the chunk name
  // IHDR. The explicit length is needed because the chunk length starts with zero bytes. There is
  // no image data, yet the route serves it as image/png.
  std::string png("\x89PNG\r\n\x1a\n\x00\x00\x00\x0dIHDR", 16);
  std::string digest = sha256_hex(png);
  write_file(folder / "brand-logo.img", png);
  // The logo's digest is the one of the file just written, so the logo counts as present. The
  // line_qr digest has no picture file behind it, so that flag stays false and its image request
  // is a 404.
  write_file(folder / "cloud.json",
             R"({"site_id":"s1","secret":"k","brand":{"name":"安裝商 \"甲\"","phone":"02-1234","email":"a@b.tw",)"
             R"("line":"https://line.me/x","logo":")" + digest + R"(","line_qr":"0123"}})");
  auto brand = server.get("/api/brand");
  ASSERT_EQ(brand.status, "200 OK");
  // The value of v is the first 8 hex digits of the logo's digest, where it was empty before. The
  // exact comparison also shows that site_id and secret from cloud.json stay out of this public
  // reply.
  EXPECT_EQ(brand.body, R"({"ok":true,"name":"安裝商 \"甲\"","phone":"02-1234","email":"a@b.tw","line":"https://line.me/x",)"
                        R"("logo":true,"line_qr":false,"v":")" + digest.substr(0, 8) + R"("})");

  // An unrelated query parameter does not disturb the lookup, but leaving out kind is a 404.
  auto logo = server.get("/api/brand/image?kind=logo&x=1");
  ASSERT_EQ(logo.status, "200 OK");
  EXPECT_EQ(logo.body, png);
  EXPECT_EQ(logo.header("Content-Type").value_or(""), "image/png");
  EXPECT_EQ(server.get("/api/brand/image?x=1").status, "404 Not Found");
  EXPECT_EQ(server.get("/api/brand/image?kind=line_qr").status, "404 Not Found");
  // A picture that no longer matches its digest is not shown.
  write_file(folder / "brand-logo.img", png + "x");
  EXPECT_EQ(server.get("/api/brand/image?kind=logo").status, "404 Not Found");
}

// Both requests are made without a session and differ only in the X-Forwarded-For header, so that
// header alone turns the 200 into a 403. The refusal must not carry the can_restart answer either.
TEST(PagesOverHttp, TrayRestartPreflightIsForThisComputerOnly) {
  AuthServer server;
  auto ok = server.get("/api/tray/restart-preflight");
  ASSERT_EQ(ok.status, "200 OK");
  EXPECT_EQ(ok.body, R"({"can_restart":true,"ok":true,"reason":""})");
  EXPECT_EQ(ok.header("Content-Type").value_or(""), "application/json; charset=utf-8");
  // A forwarded request is refused (here already by the Host check, since no proxy is trusted).
  auto forwarded = server.get("/api/tray/restart-preflight", {{"X-Forwarded-For", "10.0.0.9"}});
  EXPECT_EQ(forwarded.status, "403 Forbidden");
  EXPECT_EQ(forwarded.body.find("can_restart"), std::string::npos);
}

}  // namespace
}  // namespace vorn::app
