// The local root and server certificates: what a regeneration keeps and replaces, when the server certificate
// stops being current, that the files always belong together, and real TLS on a real listener checked with
// curl, openssl s_client and openssl x509.
#include <gtest/gtest.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>

#include <thread>

#include "lan_fixture.h"
#include "platform/clock.h"
#include "platform/process.h"
#include "service/lan_certs.h"
#include "support/http_client.h"

namespace vorn::service {
namespace {

using test::adapter;

// Issues real certificates into a test folder and checks them with OpenSSL calls and with outside
// tools. LanEnv supplies the host name, adapters and folder; handle_lan_regenerate writes the
// files, and read_lan_cert_info judges them against the present names and time. The tests read the
// DER files back through cert_of and key_of, whose owning pointers free them, and
// expect_consistent ties the four files together. The last test starts the listener and connects
// to it with curl and openssl.
struct CertFree { void operator()(X509* p) const { X509_free(p); } };
using Cert = std::unique_ptr<X509, CertFree>;
struct KeyFree { void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); } };
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;

// d2i_X509 advances the pointer it is given, hence the local p. Bytes that do not parse give a
// null Cert, which callers must test for.
Cert cert_of(const std::string& der) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(der.data());
  return Cert(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
}

// The key files are unencrypted PKCS#8. The parsed wrapper is separate from the key made from it
// and is freed here; the free call accepts null, so unparsable bytes simply give a null Key.
Key key_of(const std::string& der) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(der.data());
  PKCS8_PRIV_KEY_INFO* info = d2i_PKCS8_PRIV_KEY_INFO(nullptr, &p, static_cast<long>(der.size()));
  Key key(info ? EVP_PKCS82PKEY(info) : nullptr);
  PKCS8_PRIV_KEY_INFO_free(info);
  return key;
}

// Whether the two key files belong to their certificates and the server certificate was signed by the root.
void expect_consistent(const test::LanEnv& env) {
  Cert ca = cert_of(env.cert_file("ca.der")), server = cert_of(env.cert_file("server.der"));
  Key ca_key = key_of(env.cert_file("ca-key.der")), server_key = key_of(env.cert_file("server-key.der"));
  ASSERT_TRUE(ca && server && ca_key && server_key);
  EXPECT_EQ(X509_check_private_key(ca.get(), ca_key.get()), 1);
  EXPECT_EQ(X509_check_private_key(server.get(), server_key.get()), 1);
  // This checks the signature alone, not dates or names. X509_verify returns a negative number on
  // errors, so the result is compared with 1 instead of being taken as true.
  EXPECT_EQ(X509_verify(server.get(), X509_get0_pubkey(ca.get())), 1);
}

// Allows the program 20 seconds. If it cannot be run, the test is marked failed and empty output
// returned, so the caller's own checks still execute. The exit code is left to the caller.
platform::ProcessOutput tool(const std::string& program, const std::vector<std::string>& args) {
  auto r = platform::run_process(program, args, 20000);
  EXPECT_TRUE(r) << program << ": " << (r ? "" : r.error().message);
  return r.value_or(platform::ProcessOutput{});
}

TEST(LanCerts, RegenerationKeepsTheRootAndFollowsTheAddresses) {
  test::LanEnv env;
  auto none = read_lan_cert_info(env.db_path());
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message, "尚未產生憑證");

  auto first = handle_lan_regenerate(env.db_path());
  ASSERT_TRUE(first) << first.error().message;
  EXPECT_TRUE(first->info.cert_current);
  EXPECT_FALSE(first->root_reissued);
  EXPECT_EQ(first->info.cert_names, "office-pc,192.168.1.20");
  // A SHA-256 has 32 bytes: 64 hex digits and 31 separators make 95 characters.
  EXPECT_EQ(first->info.ca_sha256.size(), 95u);
  const std::string ca = env.cert_file("ca.der"), server = env.cert_file("server.der");
  expect_consistent(env);

  // Regenerating with nothing changed still issues a new server certificate, while the root is
  // reused. Clients that imported the root therefore need not import it again.
  auto second = handle_lan_regenerate(env.db_path());
  ASSERT_TRUE(second);
  EXPECT_EQ(env.cert_file("ca.der"), ca);  // byte for byte
  EXPECT_EQ(second->info.ca_sha256, first->info.ca_sha256);
  EXPECT_NE(env.cert_file("server.der"), server);
  expect_consistent(env);

  // A new address makes the server certificate stale; the root stays.
  env.set_adapters({adapter("eth0", {{192, 168, 1, 21}})});
  // Being current is worked out at reading time from the adapters as they are now; the files
  // themselves have not changed.
  auto moved = read_lan_cert_info(env.db_path());
  ASSERT_TRUE(moved);
  EXPECT_FALSE(moved->cert_current);
  EXPECT_EQ(moved->ca_sha256, first->info.ca_sha256);
  // An empty names file never matches.
  env.set_adapters({adapter("eth0", {{192, 168, 1, 20}})});
  // The original address is back, so the emptied names file is the only reason left for a
  // mismatch.
  ASSERT_TRUE(write_cert_file(env.certs() / "server-names.txt", ""));
  EXPECT_FALSE(read_lan_cert_info(env.db_path())->cert_current);

  // The folder and every file in it are the owner's only.
  struct stat st{};
  ASSERT_EQ(::stat(env.certs().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  for (const char* f : {"ca-key.der", "server-key.der", "ca.der"}) {
    ASSERT_EQ(::stat((env.certs() / f).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u) << f;
  }
  // The missing parent folder is not created; the error carries the full path and the system's
  // text.
  auto refused = write_cert_file(env.certs() / "missing" / "x.der", "x");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message,
            "無法寫入 " + (env.certs() / "missing" / "x.der").string() + "：No such file or directory (os error 2)");
}

TEST(LanCerts, ServerCertificateFieldsAndRenewalNearExpiry) {
  test::LanEnv env;
  platform::ManualClock clock(1'781'481'600'000);  // 2026-06-15 00:00:00 UTC
  platform::set_clock(&clock);
  env.set_adapters({adapter("eth0", {{192, 168, 5, 3}, {10, 0, 0, 7}})});
  ASSERT_TRUE(handle_lan_regenerate(env.db_path()));
  Cert server = cert_of(env.cert_file("server.der"));
  ASSERT_TRUE(server);
  // Issued a day back, ending on the first of the month two years on.
  EXPECT_EQ(ASN1_TIME_cmp_time_t(X509_get0_notBefore(server.get()), 1'781'395'200), 0);
  // Two years after 2026-06-15 would be 2028-06-15; the end is moved back to the first of that
  // month.
  EXPECT_EQ(ASN1_TIME_cmp_time_t(X509_get0_notAfter(server.get()), 1'843'430'400), 0);  // 2028-06-01
  EXPECT_EQ(X509_check_purpose(server.get(), X509_PURPOSE_SSL_SERVER, 0), 1);
  // The server certificate must not be able to sign others; 0 means it is not a CA.
  EXPECT_EQ(X509_check_ca(server.get()), 0);
  EXPECT_EQ(X509_check_host(server.get(), "office-pc", 0, 0, nullptr), 1);
  // "localhost" is valid for the certificate although the names text does not list it.
  EXPECT_EQ(X509_check_host(server.get(), "localhost", 0, 0, nullptr), 1);
  EXPECT_EQ(X509_check_ip_asc(server.get(), "10.0.0.7", 0), 1);
  EXPECT_EQ(X509_check_ip_asc(server.get(), "192.168.5.3", 0), 1);
  EXPECT_TRUE(read_lan_cert_info(env.db_path())->cert_current);

  // Thirty-one days before the end the certificate still counts as current and at 29 it does not,
  // so the limit lies between the two.
  clock.set_unix_ms((1'843'430'400LL - 31 * 86400) * 1000);
  EXPECT_TRUE(read_lan_cert_info(env.db_path())->cert_current);
  clock.set_unix_ms((1'843'430'400LL - 29 * 86400) * 1000);
  EXPECT_FALSE(read_lan_cert_info(env.db_path())->cert_current);
  ASSERT_TRUE(write_cert_file(env.certs() / "server.der", "not a certificate"));
  // With the clock back at the day of issue, expiry cannot be the reason: the unreadable file
  // alone makes it not current.
  clock.set_unix_ms(1'781'481'600'000);
  EXPECT_FALSE(read_lan_cert_info(env.db_path())->cert_current);

  // A name a browser cannot open stays in the common name only.
  setenv("COMPUTERNAME", "會計室電腦", 1);
  auto cjk = handle_lan_regenerate(env.db_path());
  ASSERT_TRUE(cjk) << cjk.error().message;
  // The names text keeps the name as it is and lists the addresses in ascending order, although
  // the adapter had them the other way round.
  EXPECT_EQ(cjk->info.cert_names, "會計室電腦,10.0.0.7,192.168.5.3");
  Cert named = cert_of(env.cert_file("server.der"));
  char cn[128] = {};
  X509_NAME_get_text_by_NID(X509_get_subject_name(named.get()), NID_commonName, cn, sizeof cn);
  EXPECT_STREQ(cn, "會計室電腦");
  EXPECT_EQ(X509_check_host(named.get(), "localhost", 0, 0, nullptr), 1);
  // The platform holds a pointer to the local clock, so it is unhooked before the clock goes out
  // of scope.
  platform::set_clock(nullptr);
}

TEST(LanCerts, AForeignOrBrokenRootKeyIsReissuedOrRefused) {
  test::LanEnv env;
  ASSERT_TRUE(handle_lan_regenerate(env.db_path()));
  const std::string ca = env.cert_file("ca.der"), server = env.cert_file("server.der");
  // A file that is no key at all: refused, nothing written.
  ASSERT_TRUE(write_cert_file(env.certs() / "ca-key.der", "garbage"));
  auto refused = handle_lan_regenerate(env.db_path());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "Could not parse key pair");
  // The error has to come before the first write, or a new server certificate would stand beside a
  // root key that cannot be read.
  EXPECT_EQ(env.cert_file("server.der"), server);

  // A real key of another root: a new root pair is issued and that is said.
  test::LanEnv other;
  ASSERT_TRUE(handle_lan_regenerate(other.db_path()));
  // This key parses, unlike the garbage above, but does not belong to the root certificate beside
  // it. That case replaces the pair instead of refusing.
  ASSERT_TRUE(write_cert_file(env.certs() / "ca-key.der", other.cert_file("ca-key.der")));
  auto reissued = handle_lan_regenerate(env.db_path());
  ASSERT_TRUE(reissued) << reissued.error().message;
  EXPECT_TRUE(reissued->root_reissued);
  EXPECT_NE(env.cert_file("ca.der"), ca);
  expect_consistent(env);
}

// Four threads regenerate into one folder, and the first round also creates the root. If their
// writes interleaved, a key from one run could end up beside a certificate from another.
TEST(LanCerts, TwoRegenerationsAtOnceLeaveMatchingPairs) {
  test::LanEnv env;
  for (int round = 0; round < 3; ++round) {
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i) threads.emplace_back([&] { EXPECT_TRUE(handle_lan_regenerate(env.db_path())); });
    for (auto& t : threads) t.join();
    expect_consistent(env);
    EXPECT_TRUE(read_lan_cert_info(env.db_path())->cert_current);
    // The stored files must also load as a TLS configuration, not just match each other.
    EXPECT_TRUE(lan_tls_config());
  }
}

TEST(LanTls, RealClientsTrustTheRootOnBothVersions) {
  test::LanEnv env;
  // The clients below connect to "localhost", so the certificate is issued under that host name.
  setenv("COMPUTERNAME", "localhost", 1);
  const std::uint16_t port = vorn::test::free_port();
  env.lan(true, port);
  env.pass();
  ASSERT_TRUE(lan_state_snapshot().running) << lan_state_snapshot().last_error;
  const std::string der = env.file("ca.der"), pem = env.file("ca.pem");
  {
    // The inner scope closes the stream, so the bytes are on disk before openssl opens the file.
    std::ofstream(der, std::ios::binary) << env.cert_file("ca.der");
  }
  // The root is stored as DER, while --cacert and -CAfile are given PEM here.
  tool("openssl", {"x509", "-inform", "DER", "-in", der, "-out", pem});

  auto curl = tool("curl", {"-sS", "--cacert", pem, "https://localhost:" + std::to_string(port) + "/api/health"});
  EXPECT_EQ(curl.exit_code, 0) << curl.err;
  EXPECT_TRUE(curl.out.starts_with("{\"ok\":true,")) << curl.out;

  for (const char* version : {"-tls1_2", "-tls1_3"}) {
    // Each protocol version is forced in turn. With -verify_return_error a failed check ends the
    // connection instead of only being printed.
    auto s = tool("openssl", {"s_client", version, "-CAfile", pem, "-servername", "localhost", "-verify_return_error",
                              "-connect", "127.0.0.1:" + std::to_string(port)});
    EXPECT_NE(s.out.find("Verify return code: 0 (ok)"), std::string::npos) << version << "\n" << s.out << s.err;
  }

  auto x = tool("openssl", {"x509", "-inform", "DER", "-in", der, "-noout", "-subject", "-issuer", "-dates", "-ext",
                            "basicConstraints,keyUsage", "-fingerprint", "-sha256", "-nameopt", "utf8,sep_comma_plus"});
  EXPECT_NE(x.out.find("subject=CN=Vorn Access 本機根憑證,O=Vorn Access"), std::string::npos) << x.out;
  EXPECT_NE(x.out.find("notBefore=Jan  1 00:00:00 2025 GMT"), std::string::npos) << x.out;
  EXPECT_NE(x.out.find("notAfter=Dec 31 00:00:00 2035 GMT"), std::string::npos) << x.out;
  // A path length of 0 lets the root sign server certificates but no further CA below it.
  EXPECT_NE(x.out.find("CA:TRUE, pathlen:0"), std::string::npos) << x.out;
  EXPECT_NE(x.out.find("Certificate Sign, CRL Sign"), std::string::npos) << x.out;
  auto info = read_lan_cert_info(env.db_path());
  ASSERT_TRUE(info);
  // The stored fingerprint has the form openssl prints, so a person can compare the two by eye.
  EXPECT_NE(x.out.find("sha256 Fingerprint=" + info->ca_sha256), std::string::npos) << x.out;
}

}  // namespace
}  // namespace vorn::service
