// ingest: collects events from one controller into the database without ever removing them from the controller.
// It sends only the head request (0x25 without data), so the controller keeps its events and repeated polls
// normally store at most one new event. It runs beside a server through SQLite's own locking; the per-controller
// lock it takes exists only in this process.
#include <mutex>

#include "app/commands.h"
#include "controller/address.h"
#include "controller/device_lock.h"
#include "controller/event.h"
#include "controller/exchange.h"
#include "core/cli.h"
#include "core/database.h"
#include "core/parse.h"
#include "events/receipts.h"
#include "events/transport_health.h"
#include "platform/console.h"

namespace vorn::app {

namespace {
constexpr std::uint32_t kDefaultPolls = 5;
}  // namespace

Result<void> cmd_ingest(Args args) {
  std::uint32_t polls = kDefaultPolls;
  if (args.size() > 3) {
    if (auto n = core::parse_int<std::uint32_t>(args[3])) polls = *n;
  }
  std::string address = controller::normalize_device_address(args[1]);
  std::uint8_t node = TRY(core::parse_node_arg(args[2]));
  auto db = TRY(core::open_database(args[0]));

  const std::string device = controller::format_device_key(address, node);
  const controller::Bytes request = controller::encode_frame(node, controller::kFuncEventRead);
  std::uint32_t stored = 0;
  for (std::uint32_t i = 0; i < polls; ++i) {
    bool is_new = false;
    {
      auto lock = controller::device_lock(address);
      std::lock_guard guard(*lock);
      auto reply = controller::exchange_raw(address, request);
      if (!reply) {
        TRY(events::record_transport_health(db, device, false, reply.error().message));
        return std::unexpected(reply.error());
      }
      is_new = TRY(events::store_event_receipt(db, address, node, *reply));
      TRY(events::record_poll_failure(db, device, !reply->empty()));
    }
    if (is_new) {
      platform::write_stdout("  + " + device + " 事件已落盤\n");
      ++stored;
    }
  }
  platform::write_stdout("輪詢 " + std::to_string(polls) + " 次，新增 " + std::to_string(stored) +
                         " 筆事件（唯讀；未移除控制器緩衝）\n");
  return {};
}

}  // namespace vorn::app
