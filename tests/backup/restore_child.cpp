// The process that the kill tests of the restore and of clear-all end at their crash points:
//   restore_child restore <db> <point id> [busy]
//   restore_child reset <db> <confirmation>
// As in the server, a connection kept for reuse and the file's change watch hold the file while it runs. With
// "busy", another connection holds the write lock through the first copy into the live database, so that the
// restore rolls back; it lets go as the roll-back's copy starts. The words are read as UTF-8 on every system (the
// confirmation is Chinese).
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "backup/clear_all.h"
#include "backup/full_restore.h"
#include "core/change_watch.h"
#include "core/connection_pool.h"
#include "core/database.h"
#include "platform/cmdline.h"

int main(int argc, char** argv) {
  auto words = vorn::platform::command_line_words(argc, argv);
  if (!words || (words->size() != 4 && words->size() != 5)) return 2;
  const std::vector<std::string>& arg = *words;
  auto db = vorn::core::open_database(arg[2]);
  if (!db) {
    std::fprintf(stderr, "%s\n", db.error().message.c_str());
    return 1;
  }
  if (auto kept = vorn::core::take_database(arg[2])) vorn::core::give_back_database(arg[2], std::move(*kept));
  auto watched = vorn::core::watch_database(sqlite3_db_filename(db->raw(), "main"), [](const vorn::core::CommitChanges&) {});
  if (!watched || vorn::core::kept_connections(arg[2]) != 1) {
    std::fprintf(stderr, "nothing kept\n");
    return 1;
  }
  const std::string& mode = arg[1];
  std::optional<vorn::core::Db> writer;
  int copies = 0;
  if (arg.size() == 5 && arg[4] == "busy") {
    vorn::backup::set_live_copy_hook([&] {
      if (++copies == 1) {
        auto w = vorn::core::open_database(arg[2]);
        if (w && w->exec("BEGIN IMMEDIATE")) writer.emplace(std::move(*w));
      } else if (writer) {
        (void)writer->exec("ROLLBACK");
        writer.reset();
      }
    });
  }
  const vorn::backup::Outcome out = mode == "restore"
                                        ? vorn::backup::restore_backup_point(*db, std::stoll(arg[3]), 7)
                                        : vorn::backup::clear_all_data(*db, arg[3]);
  std::fprintf(stderr, "%s\n", out.message.c_str());
  return out.failed ? 1 : 0;
}
