#include "app/collection_wiring.h"

#include <fmt/format.h>

#include <mutex>

#include "controller/clock.h"
#include "controller/device_lock.h"
#include "controller/exchange.h"
#include "controller/param_read.h"
#include "controller/protocol.h"

namespace vorn::app {

namespace {

// Stand-in for the registry's device_model: the configured model, "E" when the controller has no row.
Result<std::string> device_model(core::Db& db, std::string_view device_key) {
  auto model = TRY(db.query_text("SELECT model FROM configured_devices WHERE device_key=?1", device_key));
  return model.value_or("E");
}

// A whole short frame exactly as long as its length byte says.
bool whole_short_reply(const controller::Bytes& r) {
  return r.size() >= 4 && r[0] == 0x7E && r.size() == static_cast<std::size_t>(r[1]) + 2;
}

// Stand-in for the registry's model detection: the E-series option block read, then the H-series memory read,
// both read-only, under the address's lock; none when neither answers as its family does.
std::optional<std::string> detect_device_model(std::string_view address, std::uint8_t node, std::int64_t timeout_ms) {
  auto lock = controller::device_lock(address);
  std::lock_guard guard(*lock);
  const std::uint8_t option_block[1] = {0x00};
  auto e = controller::exchange_raw_short(address, controller::encode_frame(node, controller::kFuncParamRead, option_block),
                                          timeout_ms);
  if (e && whole_short_reply(*e)) {
    if (auto frame = controller::check_param_reply(*e);
        frame && frame->data.size() > 50 && (frame->data[1] & 0xFC) == 0xC0 && frame->data[0] == node) {
      static constexpr const char* kNames[] = {"VK-310E", "VK-320Ev2", "VK-330Ev5/340E", "VK-340-EF/350EFv5"};
      std::uint8_t type = frame->data[1];
      return fmt::format("{}（型別 0x{:02X}）", kNames[type & 0x03], type);
    }
  }
  const std::uint8_t memory[3] = {0x00, 0x00, 0x08};
  auto h = controller::exchange_raw_short(address, controller::encode_frame(node, controller::kFuncParamRead, memory),
                                          timeout_ms);
  if (h && whole_short_reply(*h)) {
    auto frame = controller::decode_short_frame(*h);
    if (frame && frame->node == 0 && frame->func == controller::kFuncDataReply && frame->data.size() == 9 &&
        frame->data[0] == node)
      return std::string("VK-110H／120H（H 系列）");
  }
  return std::nullopt;
}

// Stand-in for the registry's record_probe_health.
Result<void> record_probe_health(core::Db& db, std::string_view device_key, bool answered, std::string_view detail) {
  TRY(db.run("INSERT INTO device_probe_health(device_key,state,detail) VALUES(?1,?2,?3) ON CONFLICT(device_key) DO "
             "UPDATE SET state=?2,detail=?3,checked_at=strftime('%Y-%m-%d %H:%M:%f','now')",
             device_key, std::string_view(answered ? "response" : "transport_error"), detail));
  return {};
}

// Stand-in for the registry's read_device_clock: the clock read under the address's lock.
Result<controller::ClockRecord> read_device_clock(std::string_view address, std::uint8_t node) {
  auto lock = controller::device_lock(address);
  std::lock_guard guard(*lock);
  return controller::read_clock(address, node);
}

// Stand-in for the registry's record_device_clock.
Result<void> record_device_clock(core::Db& db, std::string_view device_key, std::optional<std::int64_t> drift,
                                 std::string_view device_time) {
  TRY(db.run("INSERT INTO device_clock(device_key,drift,device_time) VALUES(?1,?2,?3) ON CONFLICT(device_key) DO "
             "UPDATE SET drift=?2,device_time=?3,read_at=datetime('now')",
             device_key, drift, device_time));
  return {};
}

}  // namespace

events::CollectionHooks collection_hooks() {
  return {device_model, detect_device_model, record_probe_health, read_device_clock, record_device_clock};
}

events::RecoveryWorkers recovery_workers() {
  return {
      [](const std::string&) {},  // stand-in for recover_apply_jobs and the apply worker
      [](const std::string&) {},  // stand-in for run_fingerprint_worker
      [](const std::string&) {},  // stand-in for run_daily_scheduler
  };
}

}  // namespace vorn::app
