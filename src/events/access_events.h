#pragma once
// The one writer of stored controller events. Each access_events row keeps, beside the event itself, what the
// person, card, department, position, controller and door were at the moment it was stored, so the access log
// reads the same after people move or controllers are renamed or deleted. A card pass (function code 11) also
// makes the person's punch for that minute, tied to the event by an event_punch_links row.
#include <optional>
#include <string_view>

#include "controller/event.h"
#include "core/db.h"

namespace vorn::events {

inline constexpr std::uint8_t kFuncCardMismatch = 0;  // 拒絕｜卡片代碼不符: names the card, not a person
inline constexpr std::uint8_t kFuncCardInvalid = 3;   // 拒絕｜卡片無效: names the card, not a person
inline constexpr std::uint8_t kFuncCardPass = 11;     // 允許｜刷卡: the one code that counts as a punch
inline constexpr std::uint8_t kFuncExitButton = 16;   // 出門｜按鈕已按下: nobody
inline constexpr std::uint8_t kFuncPowerSaver = 49;   // 節電器: a room's power switched by a card slot

// The deny reason stored for a card-invalid event that in truth is a missing door right (see below).
inline constexpr std::string_view kDenyNoDoor = "no_door";

// Stores the event with its snapshots. source_device is the controller's device key (none for imported legacy
// events); punch_source is the source of the punch a card pass makes. True when a new row was stored; false when
// an event with the same device key, node, time, user number, card, function code and port is stored already,
// and then nothing else is written. Opens no transaction: the caller's transaction keeps the event, its punch and
// its link together. A new power-saver event advances the change sequence.
Result<bool> insert_access_event(core::Db& db, const controller::EventRecord& event,
                                 std::optional<std::string_view> source_device, std::string_view punch_source);

// The person an event names: the lowest user number holding the card for the card codes 0 and 3 (none for card
// 0 and 4294967295), nobody for the exit button, else the reported user number unless it is 0 or 65535. 0 means
// nobody.
Result<std::int64_t> resolve_event_person(core::Db& db, const controller::EventRecord& event);

}  // namespace vorn::events
