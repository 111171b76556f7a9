/*
 * Issues a root certificate and a server certificate signed by it, stores them with their keys as
 * DER files, and builds the listener's TLS configuration from those files. A regeneration keeps a
 * usable stored root but makes a new server key and certificate each time. server-names.txt is
 * removed before the server pair is replaced and written after it, so its presence marks a
 * finished pair. read_lan_cert_info takes no lock, which lets handle_lan_regenerate call it while
 * holding cert_mutex.
 */
#include "service/lan_certs.h"

#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <memory>
#include <mutex>

#include "platform/clock.h"
#include "platform/file_errors.h"
#include "platform/files.h"
#include "platform/read_file.h"
#include "service/lan_addresses.h"
#include "service/lan_tls.h"
#include "web/lan_settings.h"

namespace vorn::service {

namespace {

namespace fs = std::filesystem;

// Held for a whole regeneration and for every TLS configuration build, so two regenerations (the listener's and
// an operator's) never interleave their files.
std::mutex cert_mutex;

constexpr std::int64_t kRootNotBefore = 1735689600;   // 2025-01-01 00:00:00 UTC
constexpr std::int64_t kRootNotAfter = 2082672000;    // 2035-12-31 00:00:00 UTC
constexpr std::int64_t kDaySeconds = 86400;
constexpr std::int64_t kMaxServerDays = 825;          // the longest server certificate Apple devices accept
// server_cert_lasts uses this as its horizon, so a certificate with 30 days or less left reads as
// not current.
constexpr std::int64_t kRenewBeforeSeconds = 30 * kDaySeconds;
constexpr const char* kParseKeyPair = "Could not parse key pair";

// These deleters let the early returns, those inside TRY included, free the OpenSSL objects.
struct X509Free { void operator()(X509* p) const { X509_free(p); } };
struct KeyFree { void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); } };
using Cert = std::unique_ptr<X509, X509Free>;
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;

std::int64_t now_seconds() { return platform::unix_ms() / 1000; }

const unsigned char* bytes_of(const std::string& s) { return reinterpret_cast<const unsigned char*>(s.data()); }

// d2i_X509 advances the pointer it is given, hence the local p. Bytes that do not parse give a
// null Cert, which the callers must test.
Cert parse_cert(const std::string& der) {
  const unsigned char* p = bytes_of(der);
  return Cert(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
}

Key parse_pkcs8(const std::string& der) {
  const unsigned char* p = bytes_of(der);
  PKCS8_PRIV_KEY_INFO* info = d2i_PKCS8_PRIV_KEY_INFO(nullptr, &p, static_cast<long>(der.size()));
  if (!info) return nullptr;
  // The key is built as an object of its own, so info is freed right after, whether or not the
  // conversion worked.
  Key key(EVP_PKCS82PKEY(info));
  PKCS8_PRIV_KEY_INFO_free(info);
  return key;
}

Result<std::string> pkcs8_der(EVP_PKEY* key) {
  PKCS8_PRIV_KEY_INFO* info = EVP_PKEY2PKCS8(key);
  if (!info) return fail(openssl_error_text("cannot encode the private key"));
  unsigned char* out = nullptr;
  // With out null the encoder allocates the buffer itself, so it must be released with
  // OPENSSL_free once copied.
  int n = i2d_PKCS8_PRIV_KEY_INFO(info, &out);
  PKCS8_PRIV_KEY_INFO_free(info);
  if (n <= 0) return fail(openssl_error_text("cannot encode the private key"));
  std::string der(reinterpret_cast<char*>(out), static_cast<std::size_t>(n));
  OPENSSL_free(out);
  return der;
}

Result<std::string> cert_der(X509* cert) {
  unsigned char* out = nullptr;
  int n = i2d_X509(cert, &out);
  if (n <= 0) return fail(openssl_error_text("cannot encode the certificate"));
  std::string der(reinterpret_cast<char*>(out), static_cast<std::size_t>(n));
  OPENSSL_free(out);
  return der;
}

Result<Key> new_p256_key() {
  Key key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
  if (!key) return fail(openssl_error_text("cannot generate a P-256 key"));
  return key;
}

// The length is passed along, so text need not end in a NUL. The -1 and 0 append the entry as a
// new element at the end of the name.
Result<void> add_name(X509_NAME* name, int nid, std::string_view text) {
  // UTF8String for every entry, ASCII ones included (the library would otherwise pick PrintableString).
  if (X509_NAME_add_entry_by_NID(name, nid, V_ASN1_UTF8STRING,
                                 reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()),
                                 -1, 0) != 1)
    return fail(openssl_error_text("cannot set the certificate name"));
  return {};
}

// The value is in OpenSSL's configuration syntax, where a comma separates parts and a leading
// "critical" marks the extension as one a client must understand.
Result<void> add_extension(X509* cert, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  // "hash" is computed from the public key of cert, and "keyid" is copied from the issuer's
  // subject key identifier, so both must be set before the extension is built.
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
  if (!ext) return fail(openssl_error_text("cannot build a certificate extension"));
  // X509_add_ext stores a copy, so ext is freed on success and failure alike.
  int ok = X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
  if (ok != 1) return fail(openssl_error_text("cannot add a certificate extension"));
  return {};
}

// A version 3 certificate with a random positive 128-bit serial, the validity and the subject's public key.
Result<Cert> new_cert(EVP_PKEY* subject_key, std::int64_t not_before, std::int64_t not_after) {
  Cert cert(X509_new());
  if (!cert || X509_set_version(cert.get(), X509_VERSION_3) != 1) return fail(openssl_error_text("cannot create a certificate"));
  unsigned char serial[16];
  if (RAND_bytes(serial, sizeof serial) != 1) return fail(openssl_error_text("無法取得安全亂數"));
  // DER integers are signed, so a set top bit would need an extra zero byte in front. Together
  // with the next line, a first byte of 0x80 becomes 0x01 and 0xFF becomes 0x7F.
  serial[0] &= 0x7f;
  serial[0] |= 0x01;  // never a shorter encoding than 16 bytes, never zero
  BIGNUM* bn = BN_bin2bn(serial, sizeof serial, nullptr);
  bool set = bn && BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert.get()));
  BN_free(bn);
  // X509_set_pubkey takes its own reference, so the caller keeps ownership of subject_key.
  if (!set || !ASN1_TIME_set(X509_getm_notBefore(cert.get()), static_cast<time_t>(not_before)) ||
      !ASN1_TIME_set(X509_getm_notAfter(cert.get()), static_cast<time_t>(not_after)) ||
      X509_set_pubkey(cert.get(), subject_key) != 1)
    return fail(openssl_error_text("cannot fill the certificate"));
  return cert;
}

// Self-signed: the subject is also the issuer, and the key signs its own certificate. The
// signature covers the fields and extensions, so signing has to stay the last step.
Result<Cert> issue_root(EVP_PKEY* key) {
  Cert cert = TRY(new_cert(key, kRootNotBefore, kRootNotAfter));
  X509_NAME* name = X509_get_subject_name(cert.get());
  TRY(add_name(name, NID_commonName, "Vorn Access 本機根憑證"));
  TRY(add_name(name, NID_organizationName, "Vorn Access"));
  if (X509_set_issuer_name(cert.get(), name) != 1) return fail(openssl_error_text("cannot set the issuer"));
  // pathlen:0 lets this root sign server certificates but no further certificate authority below
  // it.
  TRY(add_extension(cert.get(), cert.get(), NID_basic_constraints, "critical,CA:TRUE,pathlen:0"));
  TRY(add_extension(cert.get(), cert.get(), NID_key_usage, "critical,keyCertSign,cRLSign"));
  TRY(add_extension(cert.get(), cert.get(), NID_subject_key_identifier, "hash"));
  if (X509_sign(cert.get(), key, EVP_sha256()) <= 0) return fail(openssl_error_text("cannot sign the root certificate"));
  return cert;
}

// 00:00:00 UTC on the first day of the current UTC month two years later.
std::int64_t two_years_on_month_start(std::int64_t now) {
  std::tm t = platform::utc_tm(now);
  t.tm_year += 2;
  t.tm_mday = 1;
  t.tm_hour = t.tm_min = t.tm_sec = 0;
  return platform::utc_to_unix(t);
}

Result<Cert> issue_server(EVP_PKEY* key, X509* root, EVP_PKEY* root_key, const LanHostAddresses& names,
                          std::int64_t now) {
  // Starting one day back keeps the certificate valid for a device whose clock is up to a day
  // slow.
  const std::int64_t not_before = now - kDaySeconds;
  // The earlier end wins. Issued on 2025-03-31, the month start gives 2027-03-01, 700 days ahead,
  // while the cap lies 824 days ahead. The month start is at most 731 days away, so the cap
  // matters only if that term grows.
  const std::int64_t not_after = std::min(two_years_on_month_start(now), not_before + kMaxServerDays * kDaySeconds);
  Cert cert = TRY(new_cert(key, not_before, not_after));
  TRY(add_name(X509_get_subject_name(cert.get()), NID_commonName, names.host));
  if (X509_set_issuer_name(cert.get(), X509_get_subject_name(root)) != 1)
    return fail(openssl_error_text("cannot set the issuer"));
  std::string san;
  if (is_dns_host_name(names.host)) san = "DNS:" + names.host + ",";
  san += "DNS:localhost";
  for (const Ipv4& a : names.addresses) san += ",IP:" + ipv4_text(a);
  TRY(add_extension(cert.get(), root, NID_basic_constraints, "critical,CA:FALSE"));
  TRY(add_extension(cert.get(), root, NID_key_usage, "critical,digitalSignature"));
  TRY(add_extension(cert.get(), root, NID_ext_key_usage, "serverAuth"));
  TRY(add_extension(cert.get(), root, NID_subject_alt_name, san));
  // "always" makes this fail when the root has no subject key identifier, which issue_root adds.
  TRY(add_extension(cert.get(), root, NID_authority_key_identifier, "keyid:always"));
  if (X509_sign(cert.get(), root_key, EVP_sha256()) <= 0)
    return fail(openssl_error_text("cannot sign the server certificate"));
  return cert;
}

// Writes each digest byte as two upper-case digits, high half first, with colons between: 0x0A
// 0xFF reads "0A:FF".
std::string sha256_pairs(const std::string& bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &n, EVP_sha256(), nullptr);
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (unsigned int i = 0; i < n; ++i) {
    if (i) out += ':';
    out += hex[digest[i] >> 4];
    out += hex[digest[i] & 15];
  }
  return out;
}

// Whether server.der parses and is still valid 30 days from now.
bool server_cert_lasts(const fs::path& path) {
  auto der = platform::read_file(path);
  if (!der) return false;
  Cert cert = parse_cert(*der);
  if (!cert) return false;
  time_t horizon = static_cast<time_t>(now_seconds() + kRenewBeforeSeconds);
  // The comparison returns 0 for a time it cannot read, which counts as not lasting.
  return X509_cmp_time(X509_get0_notAfter(cert.get()), &horizon) > 0;
}

// The caller must hold cert_mutex. When a file is missing or make_tls_config refuses the three, an
// empty configuration is stored in place of the previous one.
void build_tls_config_locked(const std::string& db_path) {
  const fs::path folder = web::lan_cert_folder(db_path);
  auto server = platform::read_file(folder / "server.der");
  auto ca = platform::read_file(folder / "ca.der");
  auto key = platform::read_file(folder / "server-key.der");
  TlsConfig config;
  if (server && ca && key) {
    if (auto built = make_tls_config(*server, *ca, *key)) config = std::move(*built);
  }
  store_lan_tls_config(std::move(config));
}

struct Root {
  Cert cert;
  Key key;
  // Set when both stored files are there but the certificate does not parse or does not belong to
  // the key.
  bool reissued = false;
};

// The root to sign with: the stored pair when it belongs together, else a new pair written to the folder.
Result<Root> load_or_issue_root(const fs::path& folder) {
  std::error_code ec;
  auto key_der = platform::read_file(folder / "ca-key.der");
  Root root;
  if (fs::exists(folder / "ca.der", ec) && key_der) {
    root.key = parse_pkcs8(*key_der);
    // A key file that does not parse ends the regeneration with an error and leaves both root
    // files as they are.
    if (!root.key) return fail(kParseKeyPair);
    if (auto ca_der = platform::read_file(folder / "ca.der")) root.cert = parse_cert(*ca_der);
    if (root.cert && X509_check_private_key(root.cert.get(), root.key.get()) == 1) return root;
    root.reissued = true;
  }
  root.key = TRY(new_p256_key());
  root.cert = TRY(issue_root(root.key.get()));
  // The key is written first. If the certificate write then fails, ca.der is absent or does not
  // match the new key, and the next call issues a fresh pair.
  TRY(write_cert_file(folder / "ca-key.der", TRY(pkcs8_der(root.key.get()))));
  TRY(write_cert_file(folder / "ca.der", TRY(cert_der(root.cert.get()))));
  return root;
}

}  // namespace

Result<void> write_cert_file(const fs::path& path, std::string_view bytes) {
  auto written = platform::write_file_atomic(path, bytes, platform::FileAccess::owner_only);
  if (!written) return fail("無法寫入 " + platform::path_utf8(path) + "：" + written.error().message, written.error().code);
  return {};
}

Result<LanCertInfo> read_lan_cert_info(const std::string& db_path) {
  const fs::path folder = web::lan_cert_folder(db_path);
  auto ca = platform::read_file(folder / "ca.der");
  if (!ca) return fail(kNoCertificateYet);
  LanCertInfo info;
  // A missing names file, as after an interrupted regeneration, reads as empty text and so does
  // not match a host that has a name.
  info.cert_names = platform::read_file(folder / "server-names.txt").value_or("");
  LanHostAddresses now = lan_host_addresses();
  info.ca_sha256 = sha256_pairs(*ca);
  info.cert_current = lan_names_text(now.host, now.addresses) == info.cert_names && server_cert_lasts(folder / "server.der");
  return info;
}

Result<LanRegenerated> handle_lan_regenerate(const std::string& db_path) {
  std::lock_guard lock(cert_mutex);
  const fs::path folder = web::lan_cert_folder(db_path);
  if (auto made = platform::create_folders(folder); !made)
    return fail("無法建立憑證資料夾：" + made.error().message, made.error().code);
  std::error_code ec;
  fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace, ec);

  Root root = TRY(load_or_issue_root(folder));
  LanHostAddresses names = lan_host_addresses();
  // The server key and certificate are made and encoded in memory first, so a failure up to that
  // point leaves the server files on disk untouched.
  Key server_key = TRY(new_p256_key());
  Cert server = TRY(issue_server(server_key.get(), root.cert.get(), root.key.get(), names, now_seconds()));
  std::string key_der = TRY(pkcs8_der(server_key.get()));
  std::string server_der = TRY(cert_der(server.get()));

  // Until the new names are written, the pair on disk reads as not current.
  fs::remove(folder / "server-names.txt", ec);
  TRY(write_cert_file(folder / "server-key.der", key_der));
  TRY(write_cert_file(folder / "server.der", server_der));
  if (auto w = platform::write_file_atomic(folder / "server-names.txt", lan_names_text(names.host, names.addresses),
                                           platform::FileAccess::owner_only);
      !w)
    return fail(w.error());
  // The lock is already held and std::mutex is not recursive, so build_lan_tls_config must not be
  // called here.
  build_tls_config_locked(db_path);
  LanRegenerated out;
  // Read back from the folder, so the answer describes what was stored.
  out.info = TRY(read_lan_cert_info(db_path));
  out.root_reissued = root.reissued;
  return out;
}

// Taking the lock keeps the three files from being read halfway through a regeneration, with a new
// key beside an old certificate.
void build_lan_tls_config(const std::string& db_path) {
  std::lock_guard lock(cert_mutex);
  build_tls_config_locked(db_path);
}

}  // namespace vorn::service
