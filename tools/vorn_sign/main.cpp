// vorn_sign update|connector SEED_FILE MANIFEST_FILE: prints the manifest's signature (hexadecimal) on standard
// output. The seed file holds 64 hexadecimal digits; the development seed lives in the test tree only.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "vorn_sign/sign.h"

namespace {

bool read_all(const char* path, std::string& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream text;
  text << in.rdbuf();
  out = text.str();
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4 || (std::string(argv[1]) != "update" && std::string(argv[1]) != "connector")) {
    std::cerr << "用法：vorn_sign update|connector 金鑰種子檔 清單檔\n";
    return 2;
  }
  std::string seed_text, manifest;
  if (!read_all(argv[2], seed_text) || !read_all(argv[3], manifest)) {
    std::cerr << "無法讀取檔案\n";
    return 1;
  }
  auto seed = vorn::sign::seed_from_hex(seed_text);
  if (!seed) {
    std::cerr << "金鑰種子須為 64 個十六進位數字\n";
    return 1;
  }
  const bool update = std::string(argv[1]) == "update";
  std::cout << (update ? vorn::sign::sign_update_manifest(*seed, manifest)
                       : vorn::sign::sign_connector_manifest(*seed, manifest))
            << "\n";
  return 0;
}
