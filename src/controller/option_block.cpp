#include "controller/option_block.h"

#include <mutex>

#include "controller/bytes.h"
#include "controller/device_lock.h"
#include "controller/exchange.h"
#include "controller/param_read.h"

namespace vorn::controller {

namespace {

constexpr const char* kShortOptionText = "選項參數讀回長度不足";

bool bit(std::uint8_t v, int n) { return (v >> n) & 1; }

// A decoded block holds more than the 46 bytes the door options need.
DoorOptions door_options_of(const OptionBlock& block) { return *decode_door_options(block.q); }

}  // namespace

std::optional<OptionBlock> decode_option_block(ByteView d) {
  if (d.size() <= 50) return std::nullopt;
  ByteView q = d.subspan(1);
  OptionBlock o;
  o.q.assign(q.begin(), q.end());
  o.ctrl_type = q[0];
  o.main_door = q[1];
  o.wg_door = q[2];
  o.edit_password = be32(q, 3);
  o.general_password = be16(q, 15);
  o.relay_main = be16(q, 25);
  o.relay_wg = be16(q, 27);
  o.relay_alarm = be16(q, 29);
  o.main_flags_a = q[31];
  o.wg_flags_a = q[32];
  o.main_close_delay = q[35];
  o.wg_close_delay = q[36];
  o.access_mode = q[38];
  static constexpr std::uint8_t kBiometric[4] = {0, 3, 2, 1};  // by the low two bits of q[42]
  o.biometric_mode = kBiometric[q[42] & 3];
  o.capacity_mode = q[48];
  return o;
}

DoorFlags decode_door_flags(std::uint8_t a, std::uint8_t b) {
  return DoorFlags{bit(a, 7), bit(a, 6), bit(a, 5), bit(a, 4), bit(a, 3),
                   bit(a, 1), bit(a, 0), bit(b, 2), bit(b, 1), bit(b, 0)};
}

std::optional<DoorOptions> decode_door_options(ByteView q) {
  if (q.size() < 46) return std::nullopt;
  DoorOptions o;
  o.main = decode_door_flags(q[31], q[33]);
  o.wg = decode_door_flags(q[32], q[34]);
  o.duress_code = be16(q, 17);
  o.main_close_delay = q[35];
  o.wg_close_delay = q[36];
  o.arm_delay = q[40];
  o.alarm_delay = q[41];
  o.max_error_lock = q[45];
  return o;
}

FlagBytes encode_door_flags(const DoorFlags& f, std::uint8_t old_a, std::uint8_t old_b) {
  unsigned a = f.antipassback * 128u + f.entry * 64u + f.force_open_alarm * 32u + f.egress_button * 16u +
               f.skip_pin * 8u + (old_a & 4u) + f.auto_lock * 2u + f.attendance * 1u;
  unsigned b = (old_b & 0xF8u) + f.inhibit_keypad * 4u + f.fp_only * 2u + f.egress_beep * 1u;
  return {static_cast<std::uint8_t>(a), static_cast<std::uint8_t>(b)};
}

Bytes build_option_write_frame(std::uint8_t node, ByteView q) {
  Bytes data{kOptionSelector, node};
  if (q.size() > 1) data.insert(data.end(), q.begin() + 1, q.end());
  return encode_frame(node, kFuncParamWrite, data);
}

std::string_view biometric_mode_name(std::uint8_t mode) {
  switch (mode) {
    case 0: return "Fingerprint 3DO-1500";
    case 1: return "Fingerprint 9000";
    case 2: return "保留的 UART2 模式";
    default: return "其他 UART2 功能";
  }
}

std::optional<std::uint32_t> capacity_of_mode(std::uint8_t capacity_mode) {
  switch (capacity_mode) {
    case 0: return 16384;
    case 1: return 32768;
    case 2: return 65536;
    default: return std::nullopt;
  }
}

Result<DoorOptions> read_option_block(std::string_view address, std::uint8_t node) {
  DeviceFrame frame = TRY(read_param_block(address, node, kOptionSelector));
  auto block = decode_option_block(frame.data);
  if (!block) return link_fail(LinkKind::invalid_data, kShortOptionText);
  return door_options_of(*block);
}

Result<OptionBlock> read_device_params(std::string_view address, std::uint8_t station) {
  DeviceFrame frame = TRY(read_param_block(address, station, kOptionSelector));
  auto block = decode_option_block(frame.data);
  if (!block) return link_fail(LinkKind::invalid_data, kShortOptionText);
  return std::move(*block);
}

Result<WriteCheck> write_door_params_verified(std::string_view address, std::uint8_t node, const DoorOptions& o) {
  auto lock = device_lock(address);
  std::lock_guard guard(*lock);

  // The write sends back the whole block, so it must rest on the block as the controller holds it now: without
  // a fresh read nothing is sent at all.
  auto before = fetch_param_reply(address, node, kOptionSelector);
  std::optional<OptionBlock> block;
  if (before) block = decode_option_block(before->data);
  if (!block) {
    std::string why = before ? kShortOptionText : before.error().message;
    LinkKind kind = before ? LinkKind::invalid_data : link_kind(before.error());
    return link_fail(kind, "無法先讀取選項參數，未傳送：" + why);
  }

  Bytes q = block->q;
  FlagBytes main = encode_door_flags(o.main, q[31], q[33]);
  FlagBytes wg = encode_door_flags(o.wg, q[32], q[34]);
  q[31] = main.a, q[33] = main.b;
  q[32] = wg.a, q[34] = wg.b;
  q[35] = o.main_close_delay;
  q[36] = o.wg_close_delay;
  q[40] = o.arm_delay;
  q[41] = o.alarm_delay;
  q[17] = static_cast<std::uint8_t>(o.duress_code >> 8);
  q[18] = static_cast<std::uint8_t>(o.duress_code);
  q[45] = o.max_error_lock;

  auto ack = exchange_frame(address, build_option_write_frame(node, q));
  if (!ack || !is_ack_reply(*ack)) return WriteCheck::NoAck;

  auto after = fetch_param_reply(address, node, kOptionSelector);
  if (!after) return WriteCheck::ReadFailed;
  auto back_block = decode_option_block(after->data);
  if (!back_block) return WriteCheck::ReadFailed;
  return door_options_of(*back_block) == o ? WriteCheck::Matches : WriteCheck::Differs;
}

}  // namespace vorn::controller
