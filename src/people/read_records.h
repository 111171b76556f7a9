#pragma once
// The JSON records of the people read routes: card reads for enrolment, the occupied and the reserved positions,
// the latest unregistered cards, a person's employment history and the latest upload per controller. Each gives
// the array (or the whole reply where so noted) as text; members come in the order the screens read them.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/db.h"

namespace vorn::people {

inline constexpr int kEnrolReadsPerCall = 200;

// {"ok":true,"since":n,"cards":[...]}: up to 200 card reads at the controller after since, oldest first; without
// since no reads and n the newest event id, where polling starts.
Result<std::string> enroll_card_reads_json(core::Db& db, std::string_view device_key, std::optional<std::int64_t> since);
// The occupied positions from 1 to capacity with their card: "" none, the placeholder text for a card equal to the
// position, null for a real card.
Result<std::string> enroll_positions_json(core::Db& db, std::uint32_t capacity);
// The people whose card number is their own position.
Result<std::string> reserved_cards_json(core::Db& db);
// The ten newest card numbers no person holds among the last 5,000 events, newest first.
Result<std::string> unregistered_cards_json(core::Db& db);
// {"ok":true,"history":[...]}: the newest 50 employment changes of the position.
Result<std::string> employment_history_json(core::Db& db, std::uint32_t user_no);
// The latest upload attempt of the position's active identity at each controller, by device key.
Result<std::string> last_uploads_json(core::Db& db, std::uint32_t user_no);

// The card text of a person whose card number equals the position: the stored display when it reads back as
// the position, else the position's own card text.
std::string placeholder_card_text(std::uint32_t user_no, std::string_view card_display);

}  // namespace vorn::people
