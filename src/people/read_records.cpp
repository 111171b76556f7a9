/*
 * Builds the JSON text for the people read routes straight from SQL. The readers prepare a
 * statement, bind its limits and let json_rows turn the rows into an array through a lambda that
 * formats one row. Text columns go through quoted, while numbers and the words true, false and
 * null are written bare. The two readers that show a card equal to its position share
 * placeholder_card_text, so both give the same text for it.
 */
#include "people/read_records.h"

#include <fmt/format.h>

#include "people/json_rows.h"
#include "web/handler_helpers.h"
#include "web/reply.h"

namespace vorn::people {

namespace {

constexpr auto quoted = json_text;

}  // namespace

// The stored display may be empty or belong to another number, so it is parsed and kept only when
// it gives user_no back. At position 12 a display that parses to 13 is dropped for the text
// format_card_text makes of 12.
std::string placeholder_card_text(std::uint32_t user_no, std::string_view card_display) {
  return web::parse_card_text(card_display) == user_no ? std::string(card_display) : web::format_card_text(user_no);
}

Result<std::string> enroll_card_reads_json(core::Db& db, std::string_view device_key, std::optional<std::int64_t> since) {
  // A first call only learns where the log ends: with newest id 840 it gets since 840 and no
  // cards, so earlier reads are not taken for new ones. An empty table gives 0.
  if (!since) {
    const auto newest = TRY(db.query_int("SELECT COALESCE(MAX(id),0) FROM access_events")).value_or(0);
    return fmt::format("{{\"ok\":true,\"since\":{},\"cards\":[]}}", newest);
  }
  // The holder comes from subselects instead of a join, so an event stays one row even if two
  // users rows carry its card, and user_no is null when nobody holds it. Because the oldest ids
  // come first, a caller that continues from the last id it got skips nothing when more than 200
  // reads are waiting.
  auto stmt = TRY(db.prepare(
      "SELECT e.id,e.event_time,e.card_tag,e.card_display,e.event_name,(SELECT u.user_no FROM users u WHERE "
      "u.card_tag=e.card_tag LIMIT 1),(SELECT u.name FROM users u WHERE u.card_tag=e.card_tag LIMIT 1) FROM "
      "access_events e WHERE e.id>?1 AND e.source_device=?2 AND e.card_tag NOT IN (0,4294967295) ORDER BY e.id "
      "LIMIT 200"));
  TRY(stmt.bind_all(*since, device_key));
  const std::string cards = TRY(json_rows(stmt, [](const core::Stmt& s) {
    return fmt::format("{{\"id\":{},\"time\":{},\"card_tag\":{},\"card\":{},\"event\":{},\"user_no\":{},"
                       "\"user_name\":{}}}",
                       s.int64(0), quoted(s, 1), s.int64(2), quoted(s, 3), quoted(s, 4),
                       json_int_or_null(s, 5), quoted(s, 6));
  }));
  // since goes back unchanged; to move on, a caller takes the id of the last card in the array.
  return fmt::format("{{\"ok\":true,\"since\":{},\"cards\":{}}}", *since, cards);
}

Result<std::string> enroll_positions_json(core::Db& db, std::uint32_t capacity) {
  auto stmt = TRY(db.prepare(
      "SELECT u.user_no, COALESCE(u.name,''), COALESCE(u.alias,''), COALESCE(u.card_tag,0),\n"
      "COALESCE(u.card_display,''),p.id FROM users u JOIN person_identity p\n"
      "ON p.user_no=u.user_no AND p.retired_at IS NULL\n"
      "WHERE u.user_no BETWEEN 1 AND ?1 ORDER BY u.user_no"));
  TRY(stmt.bind(1, capacity));
  return json_rows(stmt, [](const core::Stmt& s) {
    const auto user_no = static_cast<std::uint32_t>(s.int64(0));
    const std::int64_t card = s.int64(3);
    // A null tells the reader that a card is there without giving its number. At position 12,
    // card_tag 0 gives an empty text, 12 the placeholder text and 90001 null.
    const std::string text = card == 0         ? "\"\""
                             : card == user_no ? web::json_quoted(placeholder_card_text(user_no, s.text(4)))
                                               : "null";
    return fmt::format("{{\"user_no\":{},\"person_id\":{},\"name\":{},\"alias\":{},\"card\":{}}}", user_no,
                       s.int64(5), quoted(s, 1), quoted(s, 2), text);
  });
}

Result<std::string> reserved_cards_json(core::Db& db) {
  // Starting at position 1 keeps out card_tag 0, which means no card here.
  auto stmt = TRY(db.prepare(
      "SELECT user_no, COALESCE(name,''), COALESCE(alias,''), COALESCE(card_display,'')\n"
      "FROM users WHERE card_tag=user_no AND user_no BETWEEN 1 AND 65535 ORDER BY user_no"));
  return json_rows(stmt, [](const core::Stmt& s) {
    const auto user_no = static_cast<std::uint32_t>(s.int64(0));
    return fmt::format("{{\"user_no\":{},\"name\":{},\"alias\":{},\"card\":{}}}", user_no, quoted(s, 1), quoted(s, 2),
                       web::json_quoted(placeholder_card_text(user_no, s.text(3))));
  });
}

Result<std::string> unregistered_cards_json(core::Db& db) {
  // The window is counted in ids: with newest id 12000 only events above 7000 are grouped, which
  // bounds the work on a long log. The inner query finds each card's newest event that has a
  // display text and keeps ten; the join then fetches that event's own columns, and the order is
  // stated again because a join does not promise to keep it. An empty device name falls back to
  // the device key.
  auto stmt = TRY(db.prepare(
      "WITH latest AS (\n"
      "SELECT MAX(e.id) id FROM access_events e\n"
      "WHERE e.id > (SELECT COALESCE(MAX(id),0)-5000 FROM access_events)\n"
      "AND e.card_tag NOT IN (0,4294967295) AND COALESCE(e.card_display,'')<>''\n"
      "AND NOT EXISTS(SELECT 1 FROM users u WHERE u.card_tag=e.card_tag)\n"
      "GROUP BY e.card_tag ORDER BY MAX(e.id) DESC LIMIT 10)\n"
      "SELECT x.card_display, COALESCE(x.event_time,''), COALESCE(NULLIF(x.device_name_snapshot,''), x.source_device, '')\n"
      "FROM latest JOIN access_events x ON x.id=latest.id ORDER BY x.id DESC"));
  return json_rows(stmt, [](const core::Stmt& s) {
    return fmt::format("{{\"card\":{},\"time\":{},\"device\":{}}}", quoted(s, 0), quoted(s, 1), quoted(s, 2));
  });
}

Result<std::string> employment_history_json(core::Db& db, std::uint32_t user_no) {
  // The id decides what is newest, so changes stamped with the same time still keep their order.
  auto stmt = TRY(db.prepare(
      "SELECT old_status,new_status,COALESCE(old_start,''),COALESCE(new_start,''),COALESCE(old_end,''),"
      "COALESCE(new_end,''),changed_by,changed_at FROM employment_history WHERE user_no=?1 ORDER BY id DESC LIMIT 50"));
  TRY(stmt.bind(1, user_no));
  const std::string rows = TRY(json_rows(stmt, [](const core::Stmt& s) {
    return fmt::format("{{\"old_status\":{},\"new_status\":{},\"old_start\":{},\"new_start\":{},\"old_end\":{},"
                       "\"new_end\":{},\"actor\":{},\"at\":{}}}",
                       quoted(s, 0), quoted(s, 1), quoted(s, 2), quoted(s, 3), quoted(s, 4), quoted(s, 5),
                       quoted(s, 6), quoted(s, 7));
  }));
  return "{\"ok\":true,\"history\":" + rows + "}";
}

Result<std::string> last_uploads_json(core::Db& db, std::uint32_t user_no) {
  // The inner MAX picks one attempt per controller. Without an active identity the person_id
  // subselect is null, which equals nothing, so the result is an empty array and not the uploads
  // of a former holder.
  auto stmt = TRY(db.prepare(
      "SELECT a.device_key,a.state,a.allowed,a.door_bits,a.started_at,a.operation FROM device_upload_attempts a "
      "WHERE a.user_no=?1 AND a.person_id=(SELECT id FROM person_identity WHERE user_no=?1 AND retired_at IS NULL) "
      "AND a.id=(SELECT MAX(b.id) FROM device_upload_attempts b WHERE b.person_id=a.person_id AND "
      "b.device_key=a.device_key) ORDER BY a.device_key"));
  TRY(stmt.bind(1, user_no));
  return json_rows(stmt, [](const core::Stmt& s) {
    // Only the low 16 door bits go out: 65535 stays as it is, 65539 would give 3.
    return fmt::format("{{\"device\":{},\"state\":{},\"allowed\":{},\"doors\":{},\"started_at\":{},\"operation\":{}}}",
                       quoted(s, 0), quoted(s, 1), s.int64(2) != 0 ? "true" : "false", s.int64(3) & 0xFFFF,
                       quoted(s, 4), quoted(s, 5));
  });
}

}  // namespace vorn::people
