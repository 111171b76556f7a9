#include "events/receipts.h"

#include "controller/address.h"
#include "controller/change_seq.h"
#include "events/access_events.h"
#include "events/event_text.h"
#include "events/punches.h"
#include "platform/crash_point.h"

namespace vorn::events {

namespace {

using controller::ByteView;

constexpr std::string_view kParsed = "parsed";
constexpr std::string_view kCollision = "collision";
constexpr std::string_view kNonEvent = "non_event";
constexpr std::string_view kRejected = "rejected";

ReplyReading rejected(std::string_view why) { return {kRejected, why, std::nullopt}; }

int month_length(int month, int year_byte) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month == 2 && year_byte % 4 == 0) return 29;  // 2000 to 2099: every fourth year, 2000 included
  return kDays[month - 1];
}

// The database layer's own refusal of a call it cannot serve.
Error misuse() { return Error(sqlite3_errstr(SQLITE_MISUSE), SQLITE_MISUSE); }

}  // namespace

bool valid_event_time(const controller::EventRecord& e) {
  if (e.year > 99 || e.month < 1 || e.month > 12) return false;
  if (e.day < 1 || e.day > month_length(e.month, e.year)) return false;
  return e.hour <= 23 && e.minute <= 59 && e.second <= 59;
}

ReplyReading read_event_reply(ByteView raw, std::int64_t parser_version, std::int64_t requested_node) {
  if (parser_version != kParserVersion) return rejected("parser_version_unknown");
  // A short frame is exactly its length byte plus 2 bytes long; trailing bytes would be a second reply.
  if (raw.size() < 2 || raw.size() != static_cast<std::size_t>(raw[1]) + 2) return rejected("frame_length");
  auto frame = controller::decode_short_frame(raw);
  if (!frame) return rejected("frame_invalid");
  if (frame->node != 0) return rejected("response_destination");
  bool status_function = frame->func == 3 || frame->func == 4 || frame->func == 5;
  if (status_function && frame->data.size() <= 20) return {kNonEvent, "not_event", std::nullopt};
  auto event = controller::decode_event_record(*frame);
  if (!event) return rejected("event_length");
  if (event->node != requested_node) return rejected("source_mismatch");
  if (!valid_event_time(*event)) return rejected("event_time_invalid");
  return {kParsed, "", event};
}

Result<bool> store_event_receipt(core::Db& db, std::string_view address, std::uint8_t node, ByteView raw) {
  StoredReceipt receipt = TRY(store_event_receipt_row(db, address, node, raw));
  return receipt.stored;
}

Result<StoredReceipt> store_event_receipt_row(core::Db& db, std::string_view address, std::uint8_t node,
                                              ByteView raw) {
  // Outside a transaction the insert commits on its own, so the reply is kept whatever parsing then does.
  if (db.in_transaction() || raw.size() > kMaxReceiptBytes || address.empty() || node == 0 || node == 255)
    return std::unexpected(misuse());
  std::string device = controller::format_device_key(address, node);
  core::Blob bytes(raw.data(), raw.size());
  {
    // A transaction of its own rather than autocommit, so that it takes the writers' turn (see Transaction): a bare
    // write would meet them in SQLite's busy handler, and one that caught the lock between two turns would send
    // the next holder of the turn into a nap there too.
    auto tx = TRY(core::Transaction::begin(db, core::Transaction::Kind::immediate));
    TRY(db.run("INSERT INTO event_receipts(source_device,requested_node,raw_frame,parser_version) VALUES(?1,?2,?3,?4) "
               "ON CONFLICT(source_device,raw_frame,parser_version) DO UPDATE SET seen_count=seen_count+1,"
               "last_seen=datetime('now')",
               device, static_cast<int>(node), bytes, kParserVersion));
    TRY(tx.commit());
  }
  auto id = TRY(db.query_int("SELECT id FROM event_receipts WHERE source_device=?1 AND raw_frame=?2 AND "
                             "parser_version=?3",
                             device, bytes, kParserVersion));
  if (!id) return fail("Query returned no rows");
  platform::crash_point("after_receipt");
  bool stored = TRY(parse_event_receipt(db, *id));
  // Read first: a delete takes the write lock even when it finds nothing, as it does for almost every event. Only
  // this device's own collection thread writes its notice.
  if (TRY(db.query_int("SELECT EXISTS(SELECT 1 FROM event_collection_notices WHERE source_device=?1 AND "
                       "kind='save_failed')",
                       device))
          .value_or(0) != 0)
    TRY(db.run("DELETE FROM event_collection_notices WHERE source_device=?1 AND kind='save_failed'", device));
  return StoredReceipt{*id, stored};
}

Result<bool> parse_event_receipt(core::Db& db, std::int64_t receipt_id) {
  // The write lock is taken up front: a read-then-write transaction that starts deferred fails at once, without
  // waiting, when another connection commits between its read and its first write.
  auto tx = TRY(core::Transaction::begin(db, core::Transaction::Kind::immediate));
  std::string source;
  std::int64_t requested_node = 0;
  std::vector<std::uint8_t> raw;
  std::int64_t version = 0;
  {
    auto stmt = TRY(db.prepare(
        "SELECT source_device,requested_node,raw_frame,state,parser_version FROM event_receipts WHERE id=?1"));
    TRY(stmt.bind(1, receipt_id));
    if (!TRY(stmt.step())) return fail("Query returned no rows");
    if (stmt.text(3) != "received") return false;
    source = stmt.text(0);
    requested_node = stmt.int64(1);
    raw = stmt.blob(2);
    version = stmt.int64(4);
  }

  ReplyReading reading = read_event_reply(raw, version, requested_node);
  if (!reading.event) {
    TRY(db.run("UPDATE event_receipts SET state=?1,detail=?2 WHERE id=?3", reading.state, reading.detail,
               receipt_id));
    TRY(tx.commit());
    return false;
  }

  const controller::EventRecord& event = *reading.event;
  bool inserted = TRY(insert_access_event(db, event, std::string_view(source), kPunchSourceLive));
  // Written in the terms of the unique key so that its index serves the lookup; the device index alone would
  // read every event of the device with this function code.
  auto event_id = TRY(db.query_int("SELECT id FROM access_events WHERE COALESCE(source_device,'')=?1 AND node=?2 AND "
                                   "event_time=?3 AND user_no=?4 AND card_tag=?5 AND func_code=?6 AND "
                                   "COALESCE(port,-1)=?7",
                                   source, requested_node, format_event_time(event), static_cast<int>(event.user_no),
                                   static_cast<std::int64_t>(event.card_tag), static_cast<int>(event.func_code),
                                   static_cast<int>(event.port)));
  if (!event_id) return fail("Query returned no rows");
  TRY(db.run("UPDATE event_receipts SET state=?1,event_id=?2,detail=?3 WHERE id=?4", inserted ? kParsed : kCollision,
             *event_id, std::string_view(inserted ? "" : "different_raw_same_fields"), receipt_id));
  TRY(tx.commit());
  // After the commit, so that a woken reader finds the row.
  if (inserted && event.func_code == kFuncPowerSaver) controller::bump_change_seq();
  return inserted;
}

}  // namespace vorn::events
