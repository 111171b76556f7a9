#pragma once
// The people of the benchmarks that read the people's per-controller sync state: `people` persons with a card, an
// alias on every third, a PIN and an access row in one of four groups (the built-in one and the three the
// benchmark gives doors), and one upload attempt per controller of their plan: 90 % verified with the current
// fingerprint, 5 % verified before a change, 5 % unverified. The controllers must be in place; runs in the
// caller's transaction.
#include <string>

#include "bench_support.h"
#include "controller/device_addresses.h"
#include "core/db.h"
#include "sync/plan.h"

namespace vorn::bench {

inline void add_people_with_attempts(core::Db& db, int people) {
  must(db.run(R"(
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<?1)
INSERT INTO users(user_no,card_tag,name,alias,pin) SELECT i, 200000+i*13, '人員'||i, CASE WHEN i%3=0 THEN 'A'||i ELSE '' END,
  i%5000 FROM n)",
              people));
  must(db.exec("INSERT INTO person_identity(user_no) SELECT user_no FROM users;"
               "INSERT INTO user_access(user_no,mode,zone,group_id) SELECT user_no,1+user_no%3,0,1+user_no%4 FROM users"));
  const auto list = must(controller::list_device_addresses(db));
  for (int p = 1; p <= people; ++p) {
    auto plan = must(sync::build_ctrl_user(db, list, static_cast<std::uint32_t>(p)));
    for (std::size_t e = 0; e < plan.entries.size(); ++e) {
      const int pick = (p * 31 + static_cast<int>(e) * 7) % 20;
      const std::string fp =
          pick == 0 ? "0123456789abcdef01234567" : sync::compute_apply_fingerprint(plan, plan.entries[e]);
      must(db.run("INSERT INTO device_upload_attempts(device_key,user_no,preview_token,allowed,door_bits,state,"
                  "person_id,fingerprint,finished_at) VALUES(?1,?2,?3,?4,?5,?6,?7,?8,datetime('now'))",
                  sync::entry_device_key(plan.entries[e]), p, plan.preview_token, plan.entries[e].allowed,
                  static_cast<int>(plan.entries[e].ctrl.doors), pick == 1 ? "unverified" : "verified", p, fp));
    }
  }
}

}  // namespace vorn::bench
