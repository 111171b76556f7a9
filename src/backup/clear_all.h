#pragma once
// Clear-all: the system back to a fresh installation without losing the way back. A verified point of the live
// data is made first; an empty database built by open_database (".fresh-<micros>.sqlite" in the backup folder)
// receives the whole point list and the database_reset audit row before it is checked, so one commit of the
// online copy into the live connection brings the empty data with every point listed. A failed copy or check is
// rolled back to the point.
#include <string_view>

#include "backup/outcome.h"
#include "core/db.h"

namespace vorn::backup {

// The confirmation text must equal the trimmed company name, or "清空" without one ("請輸入「…」確認清空").
// Takes the maintenance flag ("系統已有更新或維護作業，請完成後再清空") and refuses open controller work. On every
// way out after the flag was taken, the collection-hold flag follows the stored hold of the data left in place
// (set after a critical failure, whose message begins "嚴重錯誤"), and the maintenance flag is released.
Outcome clear_all_data(core::Db& live, std::string_view confirmation);

}  // namespace vorn::backup
