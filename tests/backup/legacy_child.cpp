// The process that the kill test of the legacy install import ends at its crash point:
//   legacy_child <db> <fingerprint>     the default folders, keep mode, account 1
#include <cstdio>
#include <string>

#include "backup/collection_pause.h"
#include "backup/legacy_apply.h"
#include "core/database.h"

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  auto db = vorn::core::open_database(argv[1]);
  if (!db) {
    std::fprintf(stderr, "%s\n", db.error().message.c_str());
    return 1;
  }
  if (auto paused = vorn::backup::pause_collection_for_legacy(*db, 1); !paused) {
    std::fprintf(stderr, "%s\n", paused.error().message.c_str());
    return 1;
  }
  vorn::backup::LegacyScanRequest request;
  request.client_dir = std::string(vorn::backup::kDefaultClientDir);
  request.server_dir = std::string(vorn::backup::kDefaultServerDir);
  auto out = vorn::backup::apply_legacy_install(*db, request, argv[2], false, 1);
  std::fprintf(stderr, "%s\n", out ? out->c_str() : out.error().message.c_str());
  return out ? 0 : 1;
}
