// The process that the kill tests of the restore and of clear-all end at their crash points:
//   restore_child restore <db> <point id>
//   restore_child reset <db> <confirmation>
#include <cstdio>
#include <string>

#include "backup/clear_all.h"
#include "backup/full_restore.h"
#include "core/database.h"

int main(int argc, char** argv) {
  if (argc != 4) return 2;
  auto db = vorn::core::open_database(argv[2]);
  if (!db) {
    std::fprintf(stderr, "%s\n", db.error().message.c_str());
    return 1;
  }
  const std::string mode = argv[1];
  const vorn::backup::Outcome out = mode == "restore"
                                        ? vorn::backup::restore_backup_point(*db, std::stoll(argv[3]), 7)
                                        : vorn::backup::clear_all_data(*db, argv[3]);
  std::fprintf(stderr, "%s\n", out.message.c_str());
  return out.failed ? 1 : 0;
}
