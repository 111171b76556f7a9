// A fingerprint worker process for the crash tests: it starts as the service does (the restart recovery), then
// works every waiting item of one address and exits 0. The tests start it with VORN_CRASH_POINT set, so that it
// kills itself right after a template write, and start it again on the same file.
//   fingerprint_child <db> <address>
#include <cstdio>
#include <string>

#include "core/database.h"
#include "sync/fingerprint_worker.h"

using namespace vorn;

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "用法: fingerprint_child <db> <address>\n");
    return 2;
  }
  const std::string path = argv[1], address = argv[2];
  {
    auto db = core::open_database(path);
    if (!db) {
      std::fprintf(stderr, "%s\n", db.error().message.c_str());
      return 1;
    }
    if (auto r = sync::recover_fingerprint_items(*db); !r) std::fprintf(stderr, "%s\n", r.error().message.c_str());
  }
  sync::BusyAddresses busy;
  busy.addresses.insert(address);
  sync::run_fingerprint_address_worker(path, address, busy);
  return 0;
}
