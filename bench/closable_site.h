#pragma once
// A site whose last month can be closed: people 1..N on the office plan with four punches on every weekday of
// last month, served by the program's HTTP server in this process. Shared by the benchmarks of closing a month
// and of reading a closed one.
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <functional>
#include <string>

#include "attendance_site.h"
#include "bench_server.h"
#include "platform/clock.h"

namespace vorn::bench {

// Last month as "YYYY-MM": the latest month a close accepts.
inline std::string last_month() {
  const std::tm t = platform::local_tm(platform::unix_ms() / 1000);
  const int year = t.tm_mon == 0 ? t.tm_year + 1899 : t.tm_year + 1900;
  const int month = t.tm_mon == 0 ? 12 : t.tm_mon;
  char out[32];
  std::snprintf(out, sizeof out, "%04d-%02d", year, month);
  return out;
}

struct Site {
  ProgramServer server;
  BenchSession session;
  std::string month;
  std::int64_t close_id = 0;
  std::size_t snapshot_bytes = 0;
  std::string digest;
};

// People 1..N on the office plan (Monday to Friday), four punches on every weekday of last month, written with
// set-based statements.
inline void fill_site(core::Db& db, int people, const std::string& month) {
  must(db.exec("BEGIN"));
  const std::string n = std::to_string(people);
  must(db.exec("WITH RECURSIVE k(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM k WHERE i<" + n +
               ") INSERT INTO users(user_no,name,employment_status) SELECT i,printf('員工%06d',i),'active' FROM k;"
               "INSERT INTO person_identity(user_no) SELECT user_no FROM users;"));
  const std::int64_t plan = add_office_plan(db);
  must(db.run("INSERT INTO attendance_wb_assignments(person_id,plan_id,starts_on,created_by) "
              "SELECT id,?1,'2024-01-01',1 FROM person_identity",
              plan));
  must(db.run(R"(
WITH RECURSIVE d(day) AS (SELECT date(?1||'-01') UNION ALL SELECT date(day,'+1 day') FROM d
                          WHERE date(day,'+1 day')<date(?1||'-01','+1 month')),
     t(time) AS (VALUES('08:00'),('12:00'),('13:00'),('17:00'))
INSERT INTO punches(user_no,date,time,source)
  SELECT u.user_no,d.day,t.time,'live' FROM users u,d,t WHERE strftime('%w',d.day) NOT IN ('0','6')
  ORDER BY d.day,t.time,u.user_no)",
              month));
  must(db.exec("COMMIT"));
  must(db.exec("PRAGMA wal_checkpoint(TRUNCATE)"));
}

// The closable site of N people in the benchmark folder's file <stem>-<N>.db, served by the program's HTTP server
// in this process, with the bench account signed in for attendance; `also` adds to the site before it is served.
inline Site start_closable_site(int people, const std::string& stem,
                                const std::function<void(core::Db&)>& also = {}) {
  Site s;
  s.month = last_month();
  s.server = start_program_server(
      [&](core::Db& db) {
        fill_site(db, people, s.month);
        s.session = sign_in_bench(db, {"attendance"});
        if (also) also(db);
      },
      (bench_dir() / (stem + "-" + std::to_string(people) + ".db")).string());
  return s;
}

// The request that closes the site's month, signed in as the bench account.
inline std::string period_close_request(const Site& s) {
  const std::string host = loopback_host(s.server.port);
  const std::string body = "month=" + s.month;
  return "POST /api/attendance/period-close HTTP/1.1\r\nHost: " + host + "\r\nOrigin: http://" + host +
         "\r\nCookie: " + s.session.cookie + "\r\nX-CSRF-Token: " + s.session.csrf +
         "\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\n\r\n" + body;
}

// Takes the site's close, just made, into s: its id, the stored snapshot's size and its digest.
inline void note_close(Site& s) {
  core::Db db = must(core::open_database(s.server.db_path));
  s.close_id = must(db.query_int("SELECT MAX(id) FROM attendance_period_closes")).value_or(0);
  s.snapshot_bytes = static_cast<std::size_t>(
      must(db.query_int("SELECT length(CAST(snapshot_json AS BLOB)) FROM attendance_period_closes WHERE id=?1",
                        s.close_id))
          .value_or(0));
  s.digest =
      must(db.query_text("SELECT snapshot_sha256 FROM attendance_period_closes WHERE id=?1", s.close_id)).value_or("");
}

}  // namespace vorn::bench
