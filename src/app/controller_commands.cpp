// The controller subcommands that send one request and print the raw exchange: poll, events, status. They never
// touch the database and never advance a controller's event queue.
#include <fmt/format.h>

#include "app/commands.h"
#include "app/test_commands.h"
#include "controller/event.h"
#include "controller/exchange.h"
#include "controller/protocol.h"
#include "devices/event_line.h"
#include "platform/console.h"

namespace vorn::app {

using controller::Bytes;

// Sends function 0x18 without data and prints the raw exchange. The request is printed before the
// exchange starts, so the TX line is already visible when the exchange fails. Only a bad target or
// a failed exchange makes the command fail; a reply that does not decode is reported as text and
// still counts as success.
Result<void> cmd_poll(Args args) {
  ControllerTarget t = TRY(read_controller_target(args));
  Bytes request = controller::encode_frame(t.station, 0x18);
  platform::write_stdout("TX poll  : " + controller::hex_dump(request) + "\n");
  Bytes reply = TRY(controller::with_device_exchange(t.address, request));
  platform::write_stdout("RX       : " + controller::hex_dump(reply) + "\n");
  auto frame = controller::decode_short_frame(reply);
  if (!frame) {
    platform::write_stdout("  解析失敗: " + frame.error().message() + "\n");
    return {};
  }
  // A reply without data would have no byte 0 to read, so it prints as source node 0.
  unsigned source = frame->data.empty() ? 0 : frame->data[0];
  platform::write_stdout(fmt::format("  echo func=0x{:02X}  source-node={}\n", frame->func, source));
  return {};
}

// Sends the event read without data, which leaves the event in the controller's queue. An
// undecodable reply and a valid frame holding no event both end in the same message and in
// success; the raw RX line tells them apart.
Result<void> cmd_events(Args args) {
  ControllerTarget t = TRY(read_controller_target(args));
  Bytes request = controller::encode_frame(t.station, controller::kFuncEventRead);
  Bytes reply = TRY(controller::with_device_exchange(t.address, request));
  platform::write_stdout("RX: " + controller::hex_dump(reply) + "\n");
  auto frame = controller::decode_short_frame(reply);
  std::optional<controller::EventRecord> event;
  if (frame) event = controller::decode_event_record(*frame);
  if (!event) {
    platform::write_stdout("  無事件可解（ACK / 無紀錄）\n");
    return {};
  }
  platform::write_stdout("  " + devices::format_event_line(*event) + "\n");
  return {};
}

Result<void> cmd_status(Args args) {
  ControllerTarget t = TRY(read_controller_target(args));
  // These three bytes are the only difference from the request of cmd_events: with them the same
  // function code is answered with the queue's counters instead of an event.
  const std::uint8_t data[3] = {0xFF, 0xFF, 0xFF};
  Bytes request = controller::encode_frame(t.station, controller::kFuncEventRead, data);
  Bytes reply = TRY(controller::with_device_exchange(t.address, request));
  platform::write_stdout("RX: " + controller::hex_dump(reply) + "\n");
  auto frame = controller::decode_short_frame(reply);
  // An undecodable reply ends the command quietly, since its raw bytes are already printed and the
  // branches below need a decoded frame.
  if (!frame) return {};
  if (auto status = controller::decode_queue_status_reply(*frame)) {
    platform::write_stdout(fmt::format("  事件數={}  inPtr={}  outPtr={}\n", status->event_count, status->in_ptr,
                                       status->out_ptr));
  } else {
    platform::write_stdout(fmt::format("  非佇列狀態回應 (func=0x{:02X})\n", frame->func));
  }
  return {};
}

}  // namespace vorn::app
