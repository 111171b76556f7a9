#pragma once
// The large site of the screen benchmarks, at a size of the caller's choice (1,000 and 16,000 people): people
// with Chinese names in 24 departments (every 40th one inactive), the office plan for everyone, a punch in and
// out on every work day of the last 60 days ending today (some late, some without the out punch), the same
// swipes as access events at five controllers (about a million at 16,000 people), a few hundred leave,
// overtime and correction requests, one door group for everyone (never written to the controllers, so everyone
// waits to be synced), a pay profile for everyone and one lift car. Written straight into the
// file with set-based statements, since the routes that would write it take minutes at this size; made once
// per size of a run.
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "attendance_site.h"
#include "bench_support.h"
#include "core/database.h"
#include "platform/clock.h"

namespace vorn::bench {

inline constexpr int kLargeSiteDays = 60;

inline std::string build_large_site(int people) {
  const std::string file = (bench_dir() / ("large-site-" + std::to_string(people) + ".db")).string();
  core::Db db = must(core::open_database(file));
  const std::string n = std::to_string(people);
  must(db.exec("BEGIN"));
  must(db.exec(R"(
CREATE TEMP TABLE surnames(i INTEGER PRIMARY KEY, s TEXT);
INSERT INTO surnames(s) VALUES('陳'),('林'),('黃'),('張'),('李'),('王'),('吳'),('劉'),('蔡'),('楊'),('許'),('鄭'),
  ('謝'),('郭'),('洪'),('曾'),('邱'),('廖'),('賴'),('周'),('徐'),('蘇'),('葉'),('莊'),('呂'),('江'),('何'),('蕭');
CREATE TEMP TABLE given(i INTEGER PRIMARY KEY, g TEXT);
INSERT INTO given(g) VALUES('志'),('明'),('美'),('玲'),('家'),('豪'),('俊'),('宏'),('淑'),('芬'),('雅'),('婷'),
  ('怡'),('君'),('建'),('國'),('文'),('華'),('欣'),('穎'),('佳'),('慧'),('偉'),('傑'),('瑋'),('筑'),('翔'),('庭');
WITH RECURSIVE d(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM d WHERE i<24)
INSERT INTO hr_departments(name) SELECT printf('部門%02d',i) FROM d;
INSERT INTO hr_positions(name) VALUES('專員'),('組長'),('經理');
)"));
  must(db.exec("WITH RECURSIVE n(k) AS (SELECT 1 UNION ALL SELECT k+1 FROM n WHERE k<" + n + R"()
INSERT INTO users(user_no,card_tag,card_display,emp_id,name,pin,employment_status,employment_start)
SELECT k, 100000+k*7, printf('%d:%05d',(100000+k*7)>>16,(100000+k*7)&65535), printf('E%05d',k),
       (SELECT s FROM surnames WHERE surnames.i=1+k%28)||(SELECT g FROM given WHERE given.i=1+(k*7)%28)||
       (SELECT g FROM given WHERE given.i=1+(k*13/28)%28),
       100000+k, CASE WHEN k%40=0 THEN 'inactive' ELSE 'active' END, printf('20%02d-03-01',10+k%15) FROM n;
INSERT INTO person_identity(user_no) SELECT user_no FROM users;
INSERT INTO hr_person_assignments(person_id,department_id,position_id,effective_from)
  SELECT id, 1+user_no%24, 1+(user_no%10=0)+(user_no%100=0), '2024-01-01' FROM person_identity;
WITH RECURSIVE c(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM c WHERE i<5)
INSERT INTO configured_devices(device_key,address,node,name,area,door_name,direction)
  SELECT '10.0.0.'||i||':1621@1','10.0.0.'||i||':1621',1,'卡機'||i,CASE WHEN i<=3 THEN '一樓' ELSE '二樓' END,
         '門'||i,CASE i%2 WHEN 0 THEN 'out' ELSE 'in' END FROM c;
INSERT INTO access_groups(name) VALUES('員工');
INSERT INTO user_access(user_no,mode,zone,group_id) SELECT user_no,1,0,(SELECT id FROM access_groups WHERE name='員工')
  FROM users;
INSERT INTO payroll_profiles(user_no,effective_from,base_salary,labor_wage,health_wage,pension_wage,created_by)
  SELECT user_no,'2024-01-01',30000+user_no%20*1000,30300,30300,30300,1 FROM users;
)"));
  const std::int64_t plan = add_office_plan(db);
  must(db.run("INSERT INTO attendance_wb_assignments(person_id,plan_id,starts_on,created_by) "
              "SELECT id,?1,'2024-01-01',1 FROM person_identity",
              plan));
  // Work days of the last 60 days ending today: arrival 07:45 to 08:14 (a late one in six), leaving 17:00 to
  // 17:29; every 23rd person-day has no out punch. Today's out punches are those already past.
  must(db.exec(R"(
CREATE TEMP TABLE work_days AS
  WITH RECURSIVE d(i) AS (SELECT 0 UNION ALL SELECT i+1 FROM d WHERE i<)" + std::to_string(kLargeSiteDays - 1) + R"()
  SELECT date('now','localtime','-'||i||' days') AS day, i FROM d
  WHERE strftime('%w',date('now','localtime','-'||i||' days')) NOT IN ('0','6');
CREATE TEMP TABLE swipes AS
  SELECT u.user_no, w.day, printf('%02d:%02d',7+(45+(u.user_no*7+w.i)%30)/60,(45+(u.user_no*7+w.i)%30)%60) AS t,
         1+(u.user_no+w.i)%5 AS dev
  FROM users u, work_days w WHERE u.employment_status='active'
  UNION ALL
  SELECT u.user_no, w.day, printf('17:%02d',(u.user_no*3+w.i)%30), 1+(u.user_no+w.i+1)%5
  FROM users u, work_days w WHERE u.employment_status='active' AND (u.user_no+w.i)%23<>0
    AND w.day||' 17:'||printf('%02d',(u.user_no*3+w.i)%30)<=datetime('now','localtime');
INSERT OR IGNORE INTO punches(user_no,date,time,source) SELECT user_no,day,t,'live' FROM swipes;
INSERT INTO access_events(node,event_time,func_code,event_name,user_no,card_tag,card_display,name_snapshot,
    device_name_snapshot,device_node_snapshot,port,created_at,source_device,device_direction_snapshot,
    person_no_snapshot,dept_id_snapshot,dept_name_snapshot,door_name_snapshot,area_snapshot)
  SELECT 1,s.day||' '||s.t||':'||printf('%02d',s.user_no%60),11,'允許｜刷卡',u.user_no,u.card_tag,u.card_display,u.name,
         '卡機'||s.dev,1,1,s.day||' '||s.t||':59','10.0.0.'||s.dev||':1621@1',CASE s.dev%2 WHEN 0 THEN 'out' ELSE 'in' END,
         u.user_no,1+u.user_no%24,printf('部門%02d',1+u.user_no%24),'門'||s.dev,CASE WHEN s.dev<=3 THEN '一樓' ELSE '二樓' END
  FROM swipes s JOIN users u ON u.user_no=s.user_no ORDER BY s.day,s.t,s.user_no;
INSERT INTO attendance_leave_requests(user_no,start_date,end_date,leave_type,reason,status,requested_by)
  SELECT user_no,day,day,'annual','休假',CASE WHEN user_no%2=0 THEN 'approved' ELSE 'pending' END,1
  FROM (SELECT user_no,day FROM swipes WHERE t<'12:00' AND (user_no*31+julianday(day))%211=0);
INSERT INTO attendance_leave_days(request_id,user_no,leave_type,work_date,units)
  SELECT id,user_no,leave_type,start_date,1 FROM attendance_leave_requests;
INSERT INTO attendance_overtime_requests(user_no,work_date,start_time,end_time,reason,status,requested_by)
  SELECT user_no,day,'18:00','20:00','趕工',CASE WHEN user_no%3=0 THEN 'pending' ELSE 'approved' END,1
  FROM (SELECT user_no,day FROM swipes WHERE t<'12:00' AND (user_no*17+julianday(day))%199=0);
INSERT INTO attendance_corrections(user_no,work_date,punch_date,punch_time,punch_kind,reason,created_by)
  SELECT user_no,day,day,'17:30','out','忘記打卡',1
  FROM (SELECT u.user_no,w.day FROM users u,work_days w WHERE u.employment_status='active'
        AND (u.user_no+w.i)%23=0 AND (u.user_no*13+w.i)%9=0);
INSERT INTO lift_cars(name,device_key) VALUES('客梯','10.0.0.5:1621@1');
DROP TABLE swipes; DROP TABLE work_days; DROP TABLE surnames; DROP TABLE given;
)"));
  must(db.exec("COMMIT"));
  must(db.exec("PRAGMA wal_checkpoint(TRUNCATE)"));
  return file;
}

// The permission words of the signed-in account its routes are asked as.
inline const std::vector<std::string> kLargeSiteWords = {"system", "people", "attendance", "access", "payroll"};

// The local date `days_back` days before today, as "2026-05-01".
inline std::string local_date(int days_back) {
  const std::tm t = platform::local_tm(platform::unix_ms() / 1000 - std::int64_t{86400} * days_back);
  char out[16];
  std::strftime(out, sizeof out, "%Y-%m-%d", &t);
  return out;
}

// The site's routes as its screens ask them.
struct LargeSiteRoute {
  const char* name;
  std::string (*target)();
};
inline const LargeSiteRoute kLargeSiteRoutes[] = {
    {"month_matrix", [] { return "/api/attendance/month-matrix?month=" + local_date(0).substr(0, 7) + "&q=&page=1"; }},
    {"month_matrix_last_month",
     [] { return "/api/attendance/month-matrix?month=" + local_date(31).substr(0, 7) + "&q=&page=1"; }},
    {"workbench_daily",
     [] { return "/api/attendance/workbench/daily?date=" + local_date(0) + "&q=&department=&filter=all&page=1"; }},
    {"workbench_daily_late",
     [] { return "/api/attendance/workbench/daily?date=" + local_date(7) + "&q=&department=&filter=late&page=1"; }},
    {"overview", [] { return std::string("/api/overview"); }},
    {"access_log_by_name",
     [] { return "/api/access/log?from=" + local_date(59) + "&to=" + local_date(0) + "&order=name&page=1"; }},
    {"access_log_day", [] { return "/api/access/log?from=" + local_date(0) + "&to=" + local_date(0) + "&page=1"; }},
    {"access_log_options", [] { return std::string("/api/access/log/options"); }},
    {"sync", [] { return std::string("/api/sync"); }},
    {"lifts", [] { return std::string("/api/lifts"); }},
    {"payroll_setup", [] { return "/api/payroll/setup?month=" + local_date(0).substr(0, 7); }},
    {"people_page", [] { return std::string("/api/users/page?page=1&page_size=100"); }},
    {"month_report", [] { return "/api/attendance/month?month=" + local_date(0).substr(0, 7) + "&q=&page=1"; }},
};

// The route of kLargeSiteRoutes with this name.
inline const LargeSiteRoute& large_site_route(std::string_view name) {
  for (const LargeSiteRoute& r : kLargeSiteRoutes)
    if (name == r.name) return r;
  std::fprintf(stderr, "no large-site route %.*s\n", static_cast<int>(name.size()), name.data());
  std::abort();
}

}  // namespace vorn::bench
