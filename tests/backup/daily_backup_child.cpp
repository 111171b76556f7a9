// The process that the kill tests of the daily backup end at their crash points: one run of the date.
//   daily_backup_child <db> <date>
#include <cstdio>

#include "backup/scheduled_backup.h"

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  auto r = vorn::backup::run_scheduled_backup(argv[1], argv[2]);
  if (!r) std::fprintf(stderr, "%s\n", r.error().message.c_str());
  return r ? 0 : 1;
}
