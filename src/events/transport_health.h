#pragma once
// The link health of each controller, recorded after every poll: its state ('response' or 'transport_error') and
// consecutive failures (event_transport_health), the text of the last failure (event_transport_detail), the
// moments it went offline and came back (device_link_log) and the poll counters (poll_stats.h).
//
// The offline rule: an answer resets the controller to 'response' with no failures. A controller that has
// answered before stays 'response' through two consecutive failures and becomes 'transport_error' at the third,
// which also logs it 'offline' (once); one that never answered is 'transport_error' from its first failure. The
// first answer after an 'offline' row logs 'online'. Link-log rows of a device therefore alternate, starting with
// 'offline'.
#include <string_view>

#include "core/db.h"

namespace vorn::events {

inline constexpr int kOfflineThreshold = 3;
inline constexpr std::string_view kGenericLinkFailure = "連線或回應失敗";

// Records one poll of the device: answered, or failed with failure_text (ignored when answered). Runs in a
// transaction of its own, so it must be called outside one. A change of the stored state (a first poll counts as
// one) advances the change sequence after the commit.
Result<void> record_transport_health(core::Db& db, std::string_view device_key, bool answered,
                                     std::string_view failure_text);

// record_transport_health with the generic failure text "連線或回應失敗" when the poll failed.
Result<void> record_poll_failure(core::Db& db, std::string_view device_key, bool answered);

}  // namespace vorn::events
