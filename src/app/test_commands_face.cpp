// Controller test subcommands over face templates: face-check (read one position and compare it with a file of
// the older management software), face-copy (one position into an empty one, block by block) and face-delete.
// Every block request waits 600 ms first; no block is ever sent twice.
#include <fmt/format.h>

#include <algorithm>

#include "app/face_block_link.h"
#include "app/test_commands.h"
#include "controller/bytes.h"
#include "controller/exchange.h"
#include "controller/face.h"
#include "controller/template_set.h"
#include "core/parse.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/files.h"
#include "platform/read_file.h"

namespace vorn::app {

namespace {

using controller::Bytes;
using controller::ByteView;
using controller::kFaceTemplate;

std::size_t nonzero(ByteView bytes) {
  return static_cast<std::size_t>(std::count_if(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b != 0; }));
}
std::size_t equal_bytes(ByteView a, ByteView b) {
  std::size_t n = std::min(a.size(), b.size()), same = 0;
  for (std::size_t i = 0; i < n; ++i) same += a[i] == b[i];
  return same;
}

std::string head_dump(ByteView reply) { return controller::hex_dump(reply.first(std::min<std::size_t>(12, reply.size()))); }

// Byte 7 of a long-frame reply is its FUNC; 0 for a reply too short to have one.
unsigned reply_func(ByteView reply) { return reply.size() >= 8 ? reply[7] : 0; }

// A template held in memory, wiped when it goes out of scope.
struct Held {
  Bytes bytes;
  ~Held() { controller::wipe_bytes(bytes); }
};

void print_file_comparison(ByteView face, ByteView file) {
  std::optional<std::size_t> found;
  if (file.size() >= face.size()) {
    auto it = std::search(file.begin(), file.end(), face.begin(), face.end());
    if (it != file.end()) found = static_cast<std::size_t>(it - file.begin());
  }
  ByteView tail = file.last(std::min(file.size(), kFaceTemplate));
  print_line(fmt::format("FxL {} bytes；整段出現在檔案位移：{}；與檔案尾端 784 bytes 相同位元組數 {}", file.size(),
                         found ? fmt::format("Some({})", *found) : std::string("None"), equal_bytes(face, tail)));
  const std::size_t segments = std::min<std::size_t>(4, (tail.size() + 199) / 200);
  for (std::size_t s = 0; s < segments; ++s) {
    std::size_t from = 200 * s;
    ByteView mine = face.subspan(from, std::min<std::size_t>(200, face.size() - from));
    ByteView theirs = tail.subspan(from, std::min<std::size_t>(200, tail.size() - from));
    print_line(fmt::format("  第 {} 段：讀回非零 {}，檔案非零 {}，相同 {}", s + 1, nonzero(mine), nonzero(theirs),
                           equal_bytes(mine, theirs)));
  }
}

Result<Bytes> face_write_frame(std::uint8_t station, std::uint32_t position, std::uint16_t offset, ByteView block) {
  Bytes data{0x34};
  controller::put_be32(data, position);
  controller::put_be16(data, static_cast<std::uint16_t>(kFaceTemplate));
  controller::put_be16(data, offset);
  controller::put_be16(data, static_cast<std::uint16_t>(block.size()));
  data.insert(data.end(), block.begin(), block.end());
  auto frame = controller::encode_long_frame(station, data);
  controller::wipe_bytes(data);
  if (!frame) return fail(fmt::format("EA 長封包資料過長：{} bytes", frame.error()));
  return std::move(*frame);
}

}  // namespace

Result<void> cmd_face_check(Args args) {
  ControllerTarget t = TRY(read_controller_target(args));
  auto position = TRY(core::parse_int<std::uint32_t>(args[2]));

  Bytes info{0x31};
  controller::put_be32(info, position);
  Bytes reply = TRY(controller::with_device_exchange(t.address, controller::encode_long_frame(t.station, info).value()));
  print_line(fmt::format("8F31 回應 {} bytes：{}", reply.size(), controller::hex_dump(reply)));
  auto f = controller::decode_frame(reply);
  if (!f) {
    print_line("8F31 解析失敗：" + f.error().message());
  } else if (f->node != 0 || f->func != controller::kFuncDataReply || f->data.size() != 5 || f->data[0] != t.station) {
    print_line("8F31 解析失敗：EA 8F31 回應來源、種類或長度不符");
  } else {
    print_line(fmt::format("8F31 解析：欄位1={} 欄位2={}", controller::be16(f->data, 1), controller::be16(f->data, 3)));
  }

  Held face;
  for (std::uint16_t offset = 0; offset < kFaceTemplate; offset = static_cast<std::uint16_t>(offset + 200)) {
    platform::sleep_ms(kFaceBlockPaceMs);
    const auto length = static_cast<std::uint16_t>(std::min<std::size_t>(200, kFaceTemplate - offset));
    Bytes request = TRY(controller::build_face_read_frame(t.station, position, offset, length));
    Bytes block_reply = TRY(controller::with_device_exchange(t.address, request));
    auto block = controller::check_face_read_reply(block_reply, t.station, length);
    if (!block) {
      // The refused block is shown as found; the check itself failed, so a script running it sees exit 1.
      print_line(fmt::format("8F33 offset {} 失敗：{}（回應 {} bytes，前 12：{}）", offset, block.error().message,
                             block_reply.size(), head_dump(block_reply)));
      return fail(fmt::format("無法讀出位置 {} 的臉部資料", position));
    }
    face.bytes.insert(face.bytes.end(), block->begin(), block->end());
    controller::wipe_bytes(*block);
    controller::wipe_bytes(block_reply);
  }
  print_line(fmt::format("8F33 讀出 {} bytes，非零 {}", face.bytes.size(), nonzero(face.bytes)));
  if (args.size() <= 3) return {};
  Held file;
  const std::string text = TRY(platform::read_file(platform::utf8_path(args[3])));
  file.bytes.assign(text.begin(), text.end());
  print_file_comparison(face.bytes, file.bytes);
  return {};
}

Result<void> cmd_face_copy(Args args) {
  ControllerTarget t = TRY(read_controller_target(args));
  auto source_position = TRY(core::parse_int<std::uint32_t>(args[2]));
  auto target_position = TRY(core::parse_int<std::uint32_t>(args[3]));

  auto read = TRY(read_face_template_blocks(t.address, t.station, source_position));
  if (!read) return fail("來源位置沒有臉部資料");
  Held source{std::move(*read)};
  print_line(fmt::format("讀出 #{}：{} bytes", source_position, source.bytes.size()));

  auto present = TRY(read_face_template_blocks(t.address, t.station, target_position));
  if (present) {
    controller::wipe_bytes(*present);
    return fail(fmt::format("#{} 已有臉部資料，不覆寫", target_position));
  }
  print_line(fmt::format("#{} 目前沒有臉部資料", target_position));

  platform::sleep_ms(kFaceBlockPaceMs);
  Bytes del = TRY(controller::build_face_delete_frame(t.station, target_position));
  Bytes del_reply = TRY(controller::with_device_exchange(t.address, del));
  print_line(fmt::format("8F32 刪除 #{} 回應 func 0x{:02X}（{} bytes）", target_position, reply_func(del_reply),
                         del_reply.size()));

  if (source.bytes.size() != kFaceTemplate) return fail("EA 臉部範本長度不是 784 bytes；已丟棄資料");
  for (std::uint16_t offset = 0; offset < kFaceTemplate; offset = static_cast<std::uint16_t>(offset + 200)) {
    const auto length = static_cast<std::uint16_t>(std::min<std::size_t>(200, kFaceTemplate - offset));
    platform::sleep_ms(kFaceBlockPaceMs);
    TRY(controller::check_face_block(offset, length));
    Held frame;
    frame.bytes = TRY(face_write_frame(t.station, target_position, offset, ByteView(source.bytes).subspan(offset, length)));
    const std::int64_t started = platform::steady_ms();
    Bytes reply = TRY(send_face_block_frame(t.address, frame.bytes));
    print_line(fmt::format("  回覆 {} ms", platform::steady_ms() - started));
    auto f = controller::decode_frame(reply);
    if (f && f->node == 0 && f->func == controller::kFuncAck && !f->data.empty() && f->data[0] == t.station) {
      print_line(fmt::format("8F34 offset {} 長度 {}：ACK", offset, length));
      continue;
    }
    // An unconfirmed block may still have been taken: it is reported and never sent again.
    return fail(fmt::format("8F34 offset {} 未確認（不重送）：{}；回應 {}", offset,
                            f ? std::string("EA 8F34 回應不是指定卡機的 ACK") : f.error().message(), head_dump(reply)));
  }

  auto back = TRY(read_face_template_blocks(t.address, t.station, target_position));
  if (!back) {
    print_line(fmt::format("讀回 #{}：沒有臉部資料", target_position));
  } else {
    Held copy{std::move(*back)};
    if (copy.bytes == source.bytes) {
      print_line(fmt::format("讀回 #{}：784 bytes 與來源相同 ✔", target_position));
    } else {
      print_line(fmt::format("讀回 #{}：不同（相同位元組 {}）", target_position, equal_bytes(copy.bytes, source.bytes)));
    }
  }
  return {};
}

Result<void> cmd_face_delete(Args args) {
  ControllerTarget t = TRY(read_controller_target(args));
  auto position = TRY(core::parse_int<std::uint32_t>(args[2]));
  Bytes frame = TRY(controller::build_face_delete_frame(t.station, position));
  Bytes reply = TRY(controller::with_device_exchange(t.address, frame));
  print_line(fmt::format("8F32 刪除 #{} 回應 func 0x{:02X}", position, reply_func(reply)));
  auto back = TRY(read_face_template_blocks(t.address, t.station, position));
  if (back) {
    controller::wipe_bytes(*back);
    print_line(fmt::format("讀回 #{}：仍有臉部資料", position));
  } else {
    print_line(fmt::format("讀回 #{}：已沒有臉部資料 ✔", position));
  }
  return {};
}

}  // namespace vorn::app
