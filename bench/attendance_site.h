#pragma once
// What the attendance benchmarks share: the office day shift (08:00 to 17:00 with a lunch break from 12:00) as
// a workbench plan and as the weekly roster's shift, for the sites they build.
#include <cstdint>

#include "attendance/workbench_records.h"
#include "bench_support.h"
#include "core/db.h"

namespace vorn::bench {

// The day shift as a workbench plan version, working Monday to Friday (every day when weekends_off is false);
// gives the version's id.
inline std::int64_t add_office_plan(core::Db& db, bool weekends_off = true) {
  namespace att = vorn::attendance;
  att::Shift day;
  day.name = "日班";
  day.segments = {{480, 1020}};
  day.breaks = {{720, 780}};
  day.color = "blue";
  const att::Arrangement office{"work", {day}, ""};
  const att::Arrangement off = weekends_off ? att::Arrangement{"rest", {}, ""} : office;
  att::Plan plan{"行政", "fixed", {office, office, office, office, office, off, off}, "", "follow"};
  must(db.run("INSERT INTO attendance_wb_versions(family,kind,name,payload,created_by) VALUES(0,'plan','行政',?1,1)",
              att::write_plan_json(plan)));
  return db.last_insert_rowid();
}

// The same shift as weekly-roster shift 1 in roster 1, Monday to Friday.
inline void add_office_roster(core::Db& db) {
  must(db.exec("INSERT INTO attendance_shifts(id,name,start_minute,end_minute,break_start_minute,break_end_minute,"
               "late_grace,early_grace) VALUES(1,'日班',480,1020,720,780,0,0);"
               "INSERT INTO attendance_rosters(id,name) VALUES(1,'週班');"
               "INSERT INTO attendance_roster_days VALUES(1,0,NULL,'same',NULL),(1,1,1,'same',NULL),"
               "(1,2,1,'same',NULL),(1,3,1,'same',NULL),(1,4,1,'same',NULL),(1,5,1,'same',NULL),"
               "(1,6,NULL,'same',NULL)"));
}

}  // namespace vorn::bench
