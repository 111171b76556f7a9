#pragma once
// The operator's resolution of a held controller: every unresolved advance of the controller is abandoned, its
// open sessions are closed and its hold is deleted. Nothing is sent to the controller; the next collection pass
// reads its oldest event again, and an event that was stored already is not stored twice (the receipt and the
// access event's unique key catch the repeat).
#include <string_view>

#include "core/db.h"

namespace vorn::events {

inline constexpr std::string_view kResolvedText = "已恢復收取：下一輪會重新讀取最舊事件；重複讀到的事件不會重複入庫";

// Resolves the device in one transaction; "此設備目前沒有暫停" (and nothing changed) when it is not held.
Result<void> resolve_queue(core::Db& db, std::string_view device);

}  // namespace vorn::events
