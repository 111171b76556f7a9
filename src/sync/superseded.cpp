/*
 * Marks older unsuccessful items as resolved in two steps. kSuperseding picks verified items that
 * may have something older to settle, using a coarse test that ignores some kind rules; kResolve
 * then applies the exact rules to the rows it updates. A selected item may therefore change
 * nothing.
 */
#include "sync/superseded.h"

#include <string>
#include <vector>

#include "sync/jobs.h"

namespace vorn::sync {

namespace {

// An older item of the same controller may be settled by s: the same position, or inside s's range.
#define VORN_COVERED_BY_S(o)                                                                                          \
  "(EXISTS(SELECT 1 FROM apply_items " o " WHERE " o ".device_key=s.device_key AND " o ".user_no=s.user_no AND " o  \
  ".id<s.id AND " o ".state IN ('failed','skipped','review','paused')) OR (s.kind IN ('lift','purge') AND "         \
  "s.lift_to IS NOT NULL AND s.lift_users IS NULL AND EXISTS(SELECT 1 FROM apply_items " o " WHERE " o              \
  ".device_key=s.device_key AND " o ".kind=s.kind AND " o ".id<s.id AND " o ".user_no>=s.user_no AND " o            \
  ".lift_to<=s.lift_to AND " o ".state IN ('failed','skipped','review','paused'))))"

// Only the newest verified item of a target is picked: with clock items 4 and 8 verified and 2
// failed, 8 alone is returned and covers 2. IS is used for the lift columns because it treats two
// NULLs as equal.
constexpr std::string_view kSuperseding =
    "SELECT s.id,s.job_id,s.device_key,s.user_no,s.kind,s.lift_to,s.lift_users FROM apply_items s "
    "WHERE s.state='verified' AND (?1 IS NULL OR s.id=?1) "
    "AND s.kind IN ('person','clear','clock','timezones','holidays','lift','purge') AND " VORN_COVERED_BY_S("o") " "
    "AND NOT EXISTS(SELECT 1 FROM apply_items n WHERE n.device_key=s.device_key AND n.user_no=s.user_no AND "
    "n.id>s.id AND n.state='verified' AND n.kind=s.kind AND n.lift_to IS s.lift_to AND n.lift_users IS s.lift_users) "
    "ORDER BY s.id DESC";

// ?1 s.id, ?2 s.job_id, ?3 s.device_key, ?4 s.user_no, ?5 s.kind, ?6 s.lift_to, ?7 s.lift_users.
constexpr std::string_view kResolve =
    "UPDATE apply_items SET msg='已由同步工作 #'||?2||' 讀回核對解除。先前狀態：'||state||'；'||msg,"
    "state='resolved',updated_at=datetime('now') "
    "WHERE id<?1 AND device_key=?3 AND state IN ('failed','skipped','review','paused') "
    "AND (user_no=?4 OR (kind=?5 AND kind IN ('lift','purge') AND ?6 IS NOT NULL AND ?7 IS NULL AND user_no>=?4 AND "
    "lift_to<=?6)) "
    "AND (kind=?5 OR (?5 IN ('person','clear') AND kind IN ('person','clear'))) "
    "AND (kind NOT IN ('lift','purge') OR (user_no=?4 AND lift_to IS ?6 AND lift_users IS ?7) OR (kind=?5 AND ?6 IS "
    "NOT NULL AND ?7 IS NULL AND user_no>=?4 AND lift_to<=?6)) "
    "AND (kind<>'clear' OR ?5<>'person' OR NOT EXISTS(SELECT 1 FROM pending_clear p WHERE p.device_key=?3 AND "
    "p.user_no=?4 AND p.state<>'verified'))";

// The lift columns stay optional because kResolve distinguishes NULL from a value.
struct Superseding {
  std::int64_t id = 0, job_id = 0;
  std::string device_key;
  std::int64_t user_no = 0;
  std::string kind;
  std::optional<std::int64_t> lift_to;
  std::optional<std::string> lift_users;
};

}  // namespace

Result<void> resolve_superseded_items(core::Db& db, std::optional<std::int64_t> verified_item_id) {
  // Read out in full first, since the updates below change the table being selected from.
  std::vector<Superseding> items;
  {
    auto stmt = TRY(db.prepare(kSuperseding));
    TRY(stmt.bind(1, verified_item_id));
    while (TRY(stmt.step()))
      items.push_back({stmt.int64(0), stmt.int64(1), stmt.text(2), stmt.int64(3), stmt.text(4), stmt.opt_int64(5),
                       stmt.opt_text(6)});
  }
  // Newest first, so an item covered by two verified ones names the newer job in its message; it
  // is then 'resolved' and the later pass skips it. A verified lift range 1 to 100 settles an
  // older 20 to 50, but not 90 to 120.
  for (const Superseding& s : items) {
    TRY(db.run(kResolve, s.id, s.job_id, s.device_key, s.user_no, s.kind, s.lift_to, s.lift_users));
    TRY(resume_paused_items(db, s.device_key));
  }
  return {};
}

}  // namespace vorn::sync
