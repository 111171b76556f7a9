#pragma once
// Shift and plan versions and the workbench revision. Every shift and plan ever saved is kept as an immutable
// row of attendance_wb_versions; the versions of one shift or plan form a family, whose id is the id of its first
// version (family = id exactly there), and its latest version is the highest id of the family and kind. What
// refers to a version names one exact id, so a new version takes effect only where it is assigned or named.
//
// The revision (setting attendance_workbench_revision, integer text) guards every workbench write: the writer
// checks the revision its screen last read, makes its change and raises the revision, which also writes the
// change's audit row, all inside one transaction. Writers begin that transaction IMMEDIATE (in_workbench_write):
// they read (the revision, month locks, neighbouring days) before they write, and a deferred transaction would
// fail at once with "database is locked" when event collection commits in between, instead of waiting for the
// busy timeout.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/db.h"

namespace vorn::attendance {

inline constexpr std::string_view kStaleRevisionText =
    "班表已被其他操作更新。請重新載入後核對，再儲存；本次沒有覆寫資料。";
inline constexpr std::string_view kVersionFamilyMissingText = "找不到原設定版本";

inline constexpr std::string_view kAuditWbVersion = "attendance_workbench_version";
inline constexpr std::string_view kAuditWbDraft = "attendance_workbench_draft";
inline constexpr std::string_view kAuditWbPublish = "attendance_workbench_publish";
inline constexpr std::string_view kAuditWbAssign = "attendance_workbench_assign";
inline constexpr std::string_view kAuditWbConfirm = "attendance_workbench_confirm";

// The revision (a stored text that is no number reads as 0); the no-row text when the setting is missing.
Result<std::int64_t> read_wb_revision(core::Db& db);
// Nothing when `revision` is the current one, else kStaleRevisionText. Reads only.
Result<void> check_wb_revision(core::Db& db, std::int64_t revision);
// Raises the revision by one, writes the audit row (actor, action, target, outcome "saved") and gives the new
// revision. Runs in the caller's transaction, which a failure leaves to be rolled back.
Result<std::int64_t> bump_wb_revision(core::Db& db, std::int64_t account_id, std::string_view action,
                                      std::string_view target);

struct WbVersion {
  std::int64_t id = 0;
  std::int64_t family = 0;
  std::string kind;  // "shift" or "plan"
  std::string name;
  std::string payload;
};

struct SavedWbVersion {
  std::int64_t id = 0;
  std::int64_t revision = 0;
};

// Saves a checked payload (its written form) as a new version of `kind`, in the caller's transaction: the
// revision must be current (none never is), a given family must exist for this kind (kVersionFamilyMissingText),
// and without a family the version starts its own; then the revision is raised with the audit target
// "kind=<kind>;version=<id>".
Result<SavedWbVersion> save_wb_version_row(core::Db& db, std::string_view kind, std::string_view name,
                                           std::string_view payload, std::optional<std::int64_t> family,
                                           std::optional<std::int64_t> revision, std::int64_t account_id);

// The latest version of every family, ordered by kind, then id.
Result<std::vector<WbVersion>> latest_wb_versions(core::Db& db);

// Runs `work` (returning a Result) inside one BEGIN IMMEDIATE transaction, committed only when it succeeds.
template <typename F>
auto in_workbench_write(core::Db& db, F&& work) -> decltype(work()) {
  auto tx = TRY(core::Transaction::begin(db, core::Transaction::Kind::immediate));
  auto out = work();
  if (!out) return out;
  TRY(tx.commit());
  return out;
}

}  // namespace vorn::attendance
