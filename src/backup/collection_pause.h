#pragma once
// Setting and lifting the event-collection hold (collection_hold.h holds its record and flag). A legacy install
// import pauses collection first, and only an operator lifts a hold: from the import page once the legacy server
// has stopped (reason legacy_install), from the backup page after a restore (any other reason). Each change of the
// stored hold commits together with its audit row (target "global"), and the process-wide flag follows it after
// the commit.
#include <cstdint>
#include <string>

#include "backup/outcome.h"
#include "core/db.h"

namespace vorn::backup {

// Before a legacy install import, under the maintenance flag: refuses while maintenance runs ("目前有更新或維護作業
// 進行中，請稍後再匯入。") or a hold is stored ("事件收取已有待確認的暫停，請先完成該項處理。"), else stores the
// hold with the reason legacy_install and the audit row legacy_install_collection_pause. Once the maintenance flag
// was taken, collection stays paused in memory whatever the outcome.
Result<void> pause_collection_for_legacy(core::Db& db, std::int64_t account_id);

// The backup page's confirmation after a restore: lifts a stored hold whose reason is not legacy_install, with the
// audit row database_restore_collection_resume. Takes no maintenance flag (its route holds the request gate).
Outcome confirm_restore_collection(core::Db& db, std::int64_t account_id);

// The import page's confirmation, once the legacy server is known to be stopped: under the maintenance flag, lifts
// a stored hold whose reason is exactly legacy_install, with the audit row legacy_install_collection_resume.
Outcome resume_collection_after_legacy(core::Db& db, std::int64_t account_id);

// {"ok":true,"collection_paused":B}: B is true exactly while a hold with the reason legacy_install is stored.
Result<std::string> legacy_collection_status_json(core::Db& db);

}  // namespace vorn::backup
