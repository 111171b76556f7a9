// The LAN access routes over real HTTP: the screen's state, the saves that are refused without changing
// anything, the audit rows, the certificate regeneration with the root download, and the share reply.
#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <cstdlib>

#include "../auth/auth_server.h"
#include "core/settings.h"
#include "platform/net_adapters.h"
#include "service/lan_listener.h"
#include "service/lan_tls.h"
#include "platform/environment.h"

namespace vorn::app {
namespace {

using auth::test::AuthServer;
using auth::test::json_of;
using auth::test::make_caller;

// A failed read and a key that was never stored both give "<absent>", which keeps them apart from
// a stored empty value.
std::string setting(core::Db& db, const char* key) {
  auto v = core::get_setting(db, key);
  return v && *v ? **v : "<absent>";
}

// Replaces the machine's name and network adapters with fixed ones, so the expected URLs and
// certificate names do not depend on where the test runs. The overrides are process-wide. Each
// test declares this object before its server, so it is destroyed after the server and the
// overrides last as long as requests can arrive.
struct FixedHost {
  FixedHost() {
    platform::set_environment_variable("COMPUTERNAME", "office-pc");
    platform::NetworkAdapter eth;
    eth.name = "eth0";
    eth.up = eth.hardware = true;
    eth.ipv4 = {{192, 168, 5, 3}, {10, 0, 0, 7}};
    platform::testing::set_network_adapters(Result<std::vector<platform::NetworkAdapter>>(std::vector{eth}));
  }
  // The adapters, the listener state and the TLS configuration outlive a single test, so they are
  // reset here; otherwise a certificate made by one test could be visible in the next.
  ~FixedHost() {
    platform::testing::set_network_adapters(std::nullopt);
    service::testing::reset_lan_listener();
    service::store_lan_tls_config(nullptr);
  }
};

TEST(LanRoutesOverHttp, TheScreenStateBeforeAnyCertificate) {
  FixedHost host;
  AuthServer server;
  auto db = server.db();
  auto admin = make_caller(db, "admin", "system");
  auto r = server.get("/api/lan", admin.headers(false));
  ASSERT_EQ(r.status, "200 OK");
  auto j = json_of(r);
  EXPECT_EQ(j["ca_sha256"], nullptr);
  EXPECT_EQ(j["cert_names"], nullptr);
  EXPECT_EQ(j["cert_current"], false);
  EXPECT_EQ(j["enabled"], false);
  EXPECT_EQ(j["listening"], false);
  EXPECT_EQ(j["error"], "");
  EXPECT_EQ(j["host"], "office-pc");
  // No port has been stored in this database, so 8443 is the default.
  EXPECT_EQ(j["port"], 8443);
  // The addresses come first and the host name last, each with the port; the qr list holds one SVG
  // for each of these URLs.
  EXPECT_EQ(j["urls"], (nlohmann::json{"https://10.0.0.7:8443", "https://192.168.5.3:8443", "https://office-pc:8443"}));
  ASSERT_EQ(j["qr"].size(), 3u);
  EXPECT_TRUE(j["qr"][0].get<std::string>().starts_with("<svg "));
  // Members in alphabetical order.
  EXPECT_TRUE(r.body.starts_with("{\"ca_sha256\":null,\"cert_current\":false,\"cert_names\":null,\"enabled\":false,"))
      << r.body.substr(0, 120);

  // Without addresses only the host name is offered.
  platform::testing::set_network_adapters(Result<std::vector<platform::NetworkAdapter>>(fail("no adapters")));
  platform::set_environment_variable("COMPUTERNAME", "localhost");
  EXPECT_EQ(json_of(server.get("/api/lan", admin.headers(false)))["urls"], (nlohmann::json{"https://localhost:8443"}));
}

TEST(LanRoutesOverHttp, RefusedSavesChangeNothingAndGoodOnesAreAudited) {
  FixedHost host;
  AuthServer server;
  auto db = server.db();
  auto admin = make_caller(db, "admin", "system");
  // Stores the port of the local page so that the third refusal below has something to collide
  // with; 17010 is otherwise inside the permitted range.
  ASSERT_TRUE(core::set_setting(db, "local_http_port", "17010"));
  struct Refusal {
    const char* form;
    const char* msg;
  };
  // 1023 is one below the lowest permitted port and 0 is the smallest number the field can hold.
  // Both are valid 16-bit numbers, so they are refused and not replaced by a default.
  for (auto [form, text] : {Refusal{"enabled=1&port=1023", "連接埠需介於 1024～65535"},
                            Refusal{"enabled=1&port=0", "連接埠需介於 1024～65535"},
                            Refusal{"enabled=1&port=17010", "17010 已經是本機管理頁的連接埠，兩者不能相同"}}) {
    auto r = server.post("/api/lan/save", form, admin.headers(true));
    EXPECT_EQ(r.status, "400 Bad Request") << form;
    EXPECT_EQ(json_of(r)["msg"], text) << form;
  }
  // Absent rather than "0": a refused save writes neither key, not even the enabled flag that was
  // valid by itself.
  EXPECT_EQ(setting(db, "lan_https_enabled"), "<absent>");
  EXPECT_EQ(setting(db, "lan_https_port"), "<absent>");
  EXPECT_EQ(*db.query_int("SELECT COUNT(*) FROM auth_audit WHERE action='lan_https_save'"), 0);

  auto on = server.post("/api/lan/save", "enabled=1&port=18443", admin.headers(true));
  EXPECT_EQ(on.status, "200 OK");
  EXPECT_EQ(on.body, R"({"ok":true,"msg":"已開啟內網存取；幾秒內生效"})");
  EXPECT_EQ(setting(db, "lan_https_enabled"), "1");
  EXPECT_EQ(setting(db, "lan_https_port"), "18443");
  // A port that is no 16-bit number stores 8443; without the enabled field LAN access goes off.
  auto off = server.post("/api/lan/save", "port=70000", admin.headers(true));
  // 70000 is above 65535 and so does not fit 16 bits. It falls back to 8443 and the save succeeds,
  // unlike 1023, which fits but is out of range.
  EXPECT_EQ(json_of(off)["msg"], "已關閉內網存取；幾秒內生效");
  EXPECT_EQ(setting(db, "lan_https_enabled"), "0");
  EXPECT_EQ(setting(db, "lan_https_port"), "8443");
  auto targets = db.prepare("SELECT target FROM auth_audit WHERE action='lan_https_save' ORDER BY id");
  std::vector<std::string> seen;
  while (targets->step().value_or(false)) seen.push_back(targets->text(0));
  // Exactly two rows, in the order of the two good saves. The second row holds the port that was
  // stored, 8443, not the 70000 that was sent.
  EXPECT_EQ(seen, (std::vector<std::string>{"enabled=true;port=18443", "enabled=false;port=8443"}));

  // An account without the system word is stopped at the gate.
  auto viewer = make_caller(db, "viewer", "people");
  EXPECT_EQ(server.post("/api/lan/save", "enabled=1&port=9443", viewer.headers(true)).status, "403 Forbidden");
}

TEST(LanRoutesOverHttp, RegenerationServesTheRootFromLanHttps) {
  FixedHost host;
  AuthServer server;
  auto db = server.db();
  auto admin = make_caller(db, "admin", "system");
  // The download is requested without the caller's headers, here and after the regeneration;
  // before a certificate exists it answers 404.
  EXPECT_EQ(server.get("/lan/ca.cer").status, "404 Not Found");
  auto r = server.post("/api/lan/regenerate", "", admin.headers(true));
  ASSERT_EQ(r.status, "200 OK") << r.body;
  EXPECT_EQ(json_of(r)["msg"], "已依目前的主機名稱與 IP 重新產生伺服器憑證；已安裝的根憑證不必重裝");
  EXPECT_EQ(*db.query_text("SELECT target FROM auth_audit WHERE action='lan_https_regenerate'"), "server certificate");

  auto cert = server.get("/lan/ca.cer");
  ASSERT_EQ(cert.status, "200 OK");
  unsigned char digest[32];
  unsigned int n = 0;
  // Hashes the downloaded bytes with SHA-256, so the fingerprint on the screen is checked against
  // the file a user really receives.
  EVP_Digest(cert.body.data(), cert.body.size(), digest, &n, EVP_sha256(), nullptr);
  char first[3];
  // Two uppercase hex digits and the terminating NUL fill the three bytes exactly; a first byte of
  // 0x0A gives "0A", with its leading zero.
  std::snprintf(first, sizeof first, "%02X", digest[0]);
  auto state = json_of(server.get("/api/lan", admin.headers(false)));
  // Only the first byte is compared, so the check does not depend on how the rest of the
  // fingerprint is written.
  EXPECT_TRUE(state["ca_sha256"].get<std::string>().starts_with(first));
  EXPECT_EQ(state["cert_current"], true);
  // The host name comes first, then the addresses in the same order as the URLs. The certificate
  // counts as current because these are still the names of the fixed host.
  EXPECT_EQ(state["cert_names"], "office-pc,10.0.0.7,192.168.5.3");

  auto share = server.get("/api/share", admin.headers(false));
  ASSERT_EQ(share.status, "200 OK");
  // LAN access was never switched on in this test, so a certificate alone gives nothing to share:
  // the reply is still ok, with an empty url and the reason.
  EXPECT_EQ(share.body, std::string(R"({"kind":"","ok":true,"reason":")") +
                            "還沒有可分享的網址：請到「雲端服務」開啟遠端網址，或到「內網存取」開啟內網存取" + R"(","url":""})");
}

}  // namespace
}  // namespace vorn::app
