#pragma once
// What the self-update tests share: manifests of real files signed with the development key at test time
// (this test program trusts that key, as the update-test programs do), the staged files of an update folder, and
// the built update-test programs.
#include <openssl/sha.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "cloud/manifest.h"
#include "support/file_bytes.h"
#include "support/run_program.h"
#include "vorn_sign/sign.h"

namespace vorn::update_test {

namespace fs = std::filesystem;

inline std::string sha_hex(const std::string& bytes) {
  unsigned char d[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), d);
  return cloud::hex_encode(d);
}

inline std::string dev_signature(const std::string& manifest_text) {
  std::ifstream in(VORN_DEV_SEED_FILE);
  std::stringstream seed;
  seed << in.rdbuf();
  return sign::sign_update_manifest(sign::seed_from_hex(seed.str()).value(), manifest_text);
}

// The manifest text of a file offered at url as the version.
inline std::string manifest_text(const std::string& bytes, const std::string& url,
                                 const std::string& version = VORN_NEXT_VERSION, int rollout = 100) {
  return "format=1\nproduct=vorn-access\nversion=" + version + "\nurl=" + url + "\nsha256=" + sha_hex(bytes) +
         "\nsize=" + std::to_string(bytes.size()) + "\nrollout=" + std::to_string(rollout) + "\nnotes=測試版\n";
}

inline void write_file(const fs::path& path, const std::string& bytes, bool program = false) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
  if (program) fs::permissions(path, fs::perms(0755), fs::perm_options::replace);
}

// A built program's path and bytes (vorn_access, vorn_access_updtest, vorn_access_next, vorn_access_bad). The
// programs are large: the bytes are read once per test program, in big blocks.
#ifdef _WIN32
inline constexpr const char* kProgramSuffix = ".exe";
#else
inline constexpr const char* kProgramSuffix = "";
#endif
inline fs::path program_path(const std::string& name) { return fs::path(test::bin_dir()) / (name + kProgramSuffix); }
inline const std::string& program_bytes(const std::string& name) {
  static std::map<std::string, std::string> cache;
  auto [it, fresh] = cache.try_emplace(name);
  if (fresh) {
    std::ifstream in(program_path(name), std::ios::binary);
    it->second.resize(fs::file_size(program_path(name)));
    in.read(it->second.data(), static_cast<std::streamsize>(it->second.size()));
  }
  return it->second;
}
inline void install_program(const std::string& name, const fs::path& target) {
  fs::create_directories(target.parent_path());
  fs::copy_file(program_path(name), target, fs::copy_options::overwrite_existing);
  fs::permissions(target, fs::perms(0755), fs::perm_options::replace);
}
// Whether the file holds exactly the built program's bytes.
inline bool holds_program(const fs::path& file, const std::string& name) {
  const std::string& want = program_bytes(name);
  std::error_code ec;
  if (fs::file_size(file, ec) != want.size() || ec) return false;
  std::ifstream in(file, std::ios::binary);
  std::string block(1 << 20, '\0');
  for (std::size_t at = 0; at < want.size();) {
    in.read(block.data(), static_cast<std::streamsize>(block.size()));
    const auto n = static_cast<std::size_t>(in.gcount());
    if (n == 0 || std::string_view(want).substr(at, n) != std::string_view(block).substr(0, n)) return false;
    at += n;
  }
  return true;
}

// Stages bytes as the update folder's staged.exe with its signed manifest, as the install leaves them.
inline void stage_update(const fs::path& folder, const std::string& bytes, const std::string& version = VORN_NEXT_VERSION) {
  const std::string text = manifest_text(bytes, "https://cloud.example/files/next.exe", version);
  write_file(folder / "staged.exe", bytes, true);
  write_file(folder / "staged.manifest", text);
  write_file(folder / "staged.sig", dev_signature(text));
}

}  // namespace vorn::update_test
