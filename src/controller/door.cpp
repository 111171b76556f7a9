/*
 * Builds door command frames, decodes the two kinds of status reply and judges what a door pulse
 * achieved. Status reads go through with_read_retries, because asking again changes nothing at the
 * door. The pulse is sent once, and its result separates a confirmed pulse from one that went out
 * without proof and one that failed.
 */
#include "controller/door.h"

#include <fmt/format.h>

#include "controller/retry.h"

namespace vorn::controller {

namespace {

const char* tf(bool v) { return v ? "true" : "false"; }

}  // namespace

Bytes build_door_command_frame(std::uint8_t node, std::uint8_t command, std::uint8_t argument) {
  const std::uint8_t data[2] = {command, argument};
  return encode_frame(node, kFuncDoor, data);
}

Bytes build_door_command_short_frame(std::uint8_t node, std::uint8_t command) {
  const std::uint8_t data[1] = {command};
  return encode_frame(node, kFuncDoor, data);
}

std::optional<IoStatus> decode_io_status(const DeviceFrame& f, std::uint8_t node) {
  // At least 8 bytes are required here because DATA[7] is read below without another check.
  if (f.node != 0 || f.func != kFuncDataReply || f.data.size() < 8 || f.data[0] != node) return std::nullopt;
  const std::uint8_t in = f.data[2], relays = f.data[3], armed = f.data[7];
  IoStatus s;
  s.fw = f.data[1];
  // Inputs are active low, unlike the relay and armed bits below: with in = 0x0E only bit 0 is
  // clear, so main_egress is true and the other three inputs are false.
  s.main_egress = (in & 0x01) == 0;
  s.main_sensor = (in & 0x02) == 0;
  s.wg_egress = (in & 0x04) == 0;
  s.wg_sensor = (in & 0x08) == 0;
  s.main_relay = (relays & 0x01) != 0;
  s.wg_relay = (relays & 0x10) != 0;
  s.alarm_relay = (relays & 0x80) != 0;
  s.main_armed = (armed & 0x01) != 0;
  s.wg_armed = (armed & 0x02) != 0;
  return s;
}

std::string io_status_json(const IoStatus& s) {
  // Doubled braces are fmt's escape for literal ones; fmt prints the uint8_t fw as a number, not a
  // character.
  return fmt::format(
      "{{\"fw\":{},\"main_egress\":{},\"main_sensor\":{},\"wg_egress\":{},\"wg_sensor\":{},\"main_relay\":{},"
      "\"wg_relay\":{},\"alarm_relay\":{},\"main_armed\":{},\"wg_armed\":{}}}",
      s.fw, tf(s.main_egress), tf(s.main_sensor), tf(s.wg_egress), tf(s.wg_sensor), tf(s.main_relay),
      tf(s.wg_relay), tf(s.alarm_relay), tf(s.main_armed), tf(s.wg_armed));
}

std::string h_status_json(std::uint8_t status) {
  // For example, 0x50 gives raw 80 with latched and armed both true, while 0x40 gives raw 64 and
  // latched only.
  return fmt::format("{{\"h\":true,\"raw\":{},\"latched\":{},\"armed\":{}}}", status, tf(status & 0x40),
                     tf(status & 0x10));
}

Result<IoStatus> read_io_status(std::string_view address, std::uint8_t node) {
  const Bytes request = build_door_command_frame(node, 0x00, 0x00);
  return with_read_retries([&]() -> Result<IoStatus> {
    Bytes reply = TRY(exchange_frame(address, request));
    DeviceFrame frame = TRY(check_param_reply(reply));
    auto status = decode_io_status(frame, node);
    if (!status) return link_fail(LinkKind::invalid_data, "I/O 狀態回應長度或來源不符");
    return *status;
  });
}

Result<std::uint8_t> read_h_series_status(std::string_view address, std::uint8_t node) {
  const Bytes request = build_door_command_short_frame(node, 0x00);
  return with_read_retries([&]() -> Result<std::uint8_t> {
    RawExchange raw = TRY(route_device_exchange(address, request, link_timings().exchange_timeout_ms,
                                                ReplyMode::h_open(node)));
    // Only a failure without any bytes ends the attempt here. If some bytes arrived before the
    // failure, the station's reply may already be among them, so they are still searched.
    if (raw.end == ExchangeEnd::failed && raw.bytes.empty() && raw.failure) return std::unexpected(*raw.failure);
    auto frame = find_station_reply(raw.bytes, node);
    if (!frame || frame->data.size() < 5) return link_fail(LinkKind::invalid_data, "H 系列狀態回應長度或來源不符");
    return frame->data[2];
  });
}

HPulseOutcome h_pulse_outcome(const Result<RawExchange>& exchange, std::uint8_t node) {
  using K = HPulseOutcome::Kind;
  // An error in place of an exchange is the one case reported as failed; every path below assumes
  // the pulse went out.
  if (!exchange) return {K::failed, exchange.error().message};
  // Searched before looking at how the exchange ended, so a reply that arrived before a timeout,
  // overflow or read failure still confirms the pulse.
  if (find_station_reply(exchange->bytes, node)) return {K::confirmed, ""};
  switch (exchange->end) {
    case ExchangeEnd::eof:
      return {K::sent_unconfirmed, "H 系列開門命令已送出，但連線結束前未收到可核對的回覆；不可自動重送"};
    case ExchangeEnd::overflow:
      // The pulse went out; a stream too long to search proves nothing either way, so it is not a failure.
      return {K::sent_unconfirmed, "H 系列開門命令已送出，但回覆串流超過安全上限；開門結果不明，不可自動重送"};
    case ExchangeEnd::failed:
      return {K::sent_unconfirmed, "H 系列開門命令已送出，但讀取回覆失敗；結果不明，不可自動重送：" +
                                       (exchange->failure ? exchange->failure->message : std::string())};
    // An exchange that completed without a matching reply is worded like a timeout by the final
    // return.
    case ExchangeEnd::done:
    case ExchangeEnd::timeout:
      break;
  }
  return {K::sent_unconfirmed, "H 系列開門命令已送出，但逾時未收到可核對的回覆；結果不明，不可自動重送"};
}

HPulseOutcome send_h_door_pulse(std::string_view address, std::uint8_t node) {
  // Deliberately outside with_read_retries: a lost reply does not mean a lost command, and sending
  // again could open the door a second time.
  const Bytes request = build_door_command_short_frame(node, static_cast<std::uint8_t>(DoorCommand::pulse));
  return h_pulse_outcome(
      route_device_exchange(address, request, link_timings().exchange_timeout_ms, ReplyMode::h_open(node)), node);
}

}  // namespace vorn::controller
