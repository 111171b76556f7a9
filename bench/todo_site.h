#pragma once
// The large site of the to-do and overview benchmarks: people (every 50th pair sharing a door PIN), controllers,
// open apply items in ten jobs in every state, and pending leave, overtime and correction requests, all created
// long enough ago to be overdue. And a counter of the SQL statements a connection runs.
#include <sqlite3.h>

#include <string>

#include "bench_support.h"
#include "core/database.h"

namespace vorn::bench {

// The database file of the site (made once per size of a run).
inline std::string build_todo_site(int people, int controllers, int items, int requests) {
  const std::string file = (bench_dir() / ("todos-" + std::to_string(people) + ".db")).string();
  core::Db db = must(core::open_database(file));
  must(db.exec("BEGIN"));
  for (int u = 1; u <= people; ++u)  // every 50th pair of people shares a PIN
    must(db.run("INSERT INTO users(user_no,name,pin) VALUES(?1,?2,?3)", u, "員工" + std::to_string(u),
                u % 50 == 0 || u % 50 == 1 ? 100000 + u / 50 : 200000 + u));
  for (int c = 1; c <= controllers; ++c)
    must(db.run("INSERT INTO configured_devices(device_key,address,node,name) VALUES(?1,?2,?3,?4)",
                "10.0." + std::to_string(c / 200) + "." + std::to_string(c % 200) + ":1621@1",
                "10.0." + std::to_string(c / 200) + "." + std::to_string(c % 200) + ":1621", 1,
                "門" + std::to_string(c)));
  for (int j = 1; j <= 10; ++j) must(db.run("INSERT INTO apply_jobs(id,label) VALUES(?1,'套用')", j));
  static const char* kStates[] = {"queued", "review", "failed", "paused", "skipped"};
  for (int i = 0; i < items; ++i)
    must(db.run("INSERT INTO apply_items(job_id,user_no,device_key,fingerprint,state,msg) VALUES(?1,?2,?3,'f',?4,?5)",
                1 + i % 10, 1 + i % people,
                "10.0." + std::to_string((1 + i % controllers) / 200) + "." +
                    std::to_string((1 + i % controllers) % 200) + ":1621@1",
                kStates[i % 5], i % 10 == 4 ? "卡機離線" : ""));
  for (int r = 0; r < requests; ++r) {
    const int user = 1 + r % people;
    switch (r % 3) {
      case 0:
        must(
            db.run("INSERT INTO attendance_leave_requests(user_no,start_date,end_date,leave_type,reason,requested_by,"
                   "created_at) VALUES(?1,'2026-01-05','2026-01-05','annual','休假',1,'2025-12-01 09:00:00')",
                   user));
        break;
      case 1:
        must(
            db.run("INSERT INTO attendance_overtime_requests(user_no,work_date,start_time,end_time,reason,"
                   "requested_by,created_at) VALUES(?1,'2026-01-05','18:00','20:00','趕工',1,'2025-12-01 09:00:00')",
                   user));
        break;
      default:
        must(
            db.run("INSERT INTO attendance_corrections(user_no,work_date,punch_date,punch_time,punch_kind,reason,"
                   "created_by,created_at) VALUES(?1,'2026-01-05','2026-01-05','09:00','in','忘打卡',1,"
                   "'2025-12-01 09:00:00')",
                   user));
    }
  }
  must(db.exec("COMMIT"));
  return file;
}

inline int count_statement(unsigned, void* counter, void*, void*) {
  ++*static_cast<long long*>(counter);
  return 0;
}
// Counts every statement the connection starts into *counter from now on.
inline void count_statements(core::Db& db, long long* counter) {
  sqlite3_trace_v2(db.raw(), SQLITE_TRACE_STMT, count_statement, counter);
}

}  // namespace vorn::bench
