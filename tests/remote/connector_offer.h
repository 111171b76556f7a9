#pragma once
// The fake connector as the fake cloud service offers it: its bytes served at /files/cloudflared, a connector
// manifest naming them, signed with the development key whose seed only the test tree holds.
#include <openssl/sha.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "cloud/manifest.h"
#include "fake_cloud/fake_cloud.h"
#include "support/run_program.h"
#include "vorn_sign/sign.h"

namespace vorn::remote_test {

inline std::string read_bytes(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

#ifdef _WIN32
inline constexpr const char* kFakeConnectorFile = "vorn_fake_connector.exe";
#else
inline constexpr const char* kFakeConnectorFile = "vorn_fake_connector";
#endif

inline const std::string& fake_connector_bytes() {
  static const std::string bytes = read_bytes(std::filesystem::path(test::bin_dir()) / kFakeConnectorFile);
  return bytes;
}

inline std::string connector_manifest(const std::string& url, const std::string& bytes) {
  unsigned char d[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), d);
  return "format=1\nproduct=cloudflared-windows-amd64\nversion=2026.1.0\nurl=" + url + "\nsha256=" +
         cloud::hex_encode(d) + "\nsize=" + std::to_string(bytes.size()) + "\n";
}

inline std::string dev_connector_signature(const std::string& manifest) {
  const auto seed = sign::seed_from_hex(read_bytes(VORN_DEV_SEED_FILE)).value();
  return sign::sign_connector_manifest(seed, manifest);
}

// Serves the fake connector and hands its signed manifest out with every granted tunnel; gives the manifest.
inline std::string offer_fake_connector(fake_cloud::FakeCloud& fake) {
  fake.set_file("/files/cloudflared", std::make_shared<const std::string>(fake_connector_bytes()));
  const std::string manifest = connector_manifest(fake.base() + "/files/cloudflared", fake_connector_bytes());
  fake.set_connector_offer(std::pair{manifest, dev_connector_signature(manifest)});
  return manifest;
}

}  // namespace vorn::remote_test
