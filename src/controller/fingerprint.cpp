/*
 * Reads, writes and copies the fingerprint templates of one user position with long-frame
 * commands. A sequence first has check_fingerprint_mode confirm the controller's mode and the
 * template count, then pauses the sensor, moves the blocks and resumes it, even after a failed
 * block. A write deletes the position before sending and is judged by reading the templates back,
 * not by its acknowledgements. The helpers named locked rely on the public functions to hold the
 * address's lock around the whole sequence.
 */
#include "controller/fingerprint.h"

#include <mutex>

#include "controller/bytes.h"
#include "controller/device_lock.h"
#include "controller/exchange.h"
#include "controller/option_block.h"
#include "controller/param_read.h"

namespace vorn::controller {

namespace {

// The first DATA byte of a long frame, which selects the fingerprint operation.
constexpr std::uint8_t kSubCount = 0x21;
constexpr std::uint8_t kSubDelete = 0x22;
constexpr std::uint8_t kSubRead = 0x23;
constexpr std::uint8_t kSubWrite = 0x24;
constexpr std::uint8_t kSubSensor = 0x25;

// Template frames stay far below the long frame's limit.
Bytes long_frame(std::uint8_t node, const Bytes& data) { return encode_long_frame(node, data).value(); }

// Drops a buffer that held template bytes.
void wipe(Bytes& b) {
  // Wiped before the clear, because clear() only sets the size to zero and leaves the bytes in
  // memory.
  wipe_bytes(b);
  b.clear();
}

// A decodable acknowledgement of the station: node 0, FUNC 0x04, DATA[0] = station.
bool station_ack(const DeviceFrame& f, std::uint8_t node) {
  return f.node == 0 && f.func == kFuncAck && !f.data.empty() && f.data[0] == node;
}

// Keeps the kind of the first error under a new text, so callers that test the kind still see the
// cause.
Error with_text(const Error& kind_of, std::string text) { return link_error(link_kind(kind_of), std::move(text)); }

// One template block of position p, checked and appended to the set.
Result<void> read_block(std::string_view address, std::uint8_t node, std::uint32_t p, std::size_t i,
                        TemplateSet& set) {
  const Bytes request =
      build_fingerprint_read_frame(node, p, static_cast<std::uint16_t>(kTemplateBlock * i), kTemplateBlock);
  // The raw exchange hands the bytes over unchecked, so they can be wiped here even when the
  // length or the decoding is wrong.
  Bytes reply = TRY(exchange_raw(address, request));
  auto len = frame_length(reply);
  if (!len || *len != reply.size()) {
    wipe(reply);
    return link_fail(LinkKind::invalid_data, "指紋範本回應封包長度無效");
  }
  auto frame = decode_frame(reply);
  // The decoded frame has its own copy of the data, so the raw reply can go before the result is
  // examined.
  wipe(reply);
  if (!frame) return std::unexpected(wrap_frame_error(LinkKind::invalid_data, frame.error()));
  Bytes& d = frame->data;
  Result<void> outcome;
  // The data must be the station byte and one whole block, even when the record inside is shorter.
  if (frame->node != 0 || frame->func != kFuncDataReply || d.size() != kTemplateBlock + 1 || d[0] != node) {
    outcome = link_fail(LinkKind::invalid_data, "8F23 回應來源、種類或資料長度不符");
  } else if (auto record = fmr_record_length(ByteView(d).subspan(1)); !record) {
    outcome = link_fail(LinkKind::invalid_data, "8F23 範本格式標記不符，已丟棄資料");
  } else if (*record < 12 || *record > kTemplateBlock) {
    outcome = link_fail(LinkKind::invalid_data, "8F23 FMR 記錄長度超出 384-byte 區塊");
  } else {
    // The length is that of the record, but the whole block is stored with its trailing bytes, so
    // block i stays at kTemplateBlock * i in the set.
    set.lengths.push_back(*record);
    set.data.insert(set.data.end(), d.begin() + 1, d.end());
  }
  wipe(d);
  return outcome;
}

// The read sequence with the lock held.
Result<TemplateSet> read_templates_locked(std::string_view address, std::uint8_t node, std::uint32_t p) {
  FingerprintCount count = TRY(check_fingerprint_mode(address, node, p));
  const std::size_t n = count.position_count;
  if (n > kMaxTemplatesPerPosition) return link_fail(LinkKind::invalid_data, "每人範本數超過已驗證上限 2，停止讀取");
  // A position without templates is a success with an empty set, and the sensor is not touched.
  if (n == 0) return TemplateSet({}, {}, p);

  // A pause without its acknowledgement may still have taken effect, so a resume is sent before
  // giving up; the error says whether that was confirmed.
  if (auto paused = read_sensor_status(address, node, kSensorPause); !paused) {
    auto resumed = read_sensor_status(address, node, kSensorResume);
    if (!resumed) {
      return std::unexpected(with_text(paused.error(), "暫停掃描與恢復掃描均未確認：" + paused.error().message + "; " +
                                                           resumed.error().message));
    }
    return std::unexpected(with_text(paused.error(), "暫停掃描未確認；已送恢復命令：" + paused.error().message));
  }

  TemplateSet set({}, {}, p);
  Result<void> read;
  // The loop stops at the first block that fails, as read then tests false.
  for (std::size_t i = 0; i < n && read; ++i) read = read_block(address, node, p, i, set);
  // Sent before the outcome is looked at, so that a failed block does not leave the scanner
  // paused.
  auto resumed = read_sensor_status(address, node, kSensorResume);

  if (!read) {
    // Blocks read before the failure are already in the set and must be released too.
    release_template(set);
    if (!resumed) {
      return std::unexpected(with_text(read.error(), "範本讀取失敗：" + read.error().message +
                                                          "; 感測器恢復掃描未確認：" + resumed.error().message));
    }
    return std::unexpected(read.error());
  }
  if (!resumed) {
    // Even a complete set is given up here: the caller gets an error that says the sensor may
    // still be paused, and no templates.
    release_template(set);
    return std::unexpected(
        with_text(resumed.error(), "範本已讀入記憶體，但感測器恢復掃描未確認：" + resumed.error().message));
  }
  return set;
}

// Carries a failed delete or block as a value rather than an error, so that the caller still goes
// on to the read-back.
struct WriteSteps {
  std::optional<Error> failure;  // of the delete or a block write
};

// Pause, delete, write the blocks and resume, with the lock held. An error means the read-back must not run.
Result<WriteSteps> write_sequence_locked(std::string_view address, std::uint8_t node, std::uint32_t p,
                                         const TemplateSet& s) {
  FingerprintCount count = TRY(check_fingerprint_mode(address, node, p));
  // Counted again because the caller's earlier check ran under a separate hold of the lock, and
  // templates may have been stored in between.
  if (count.position_count != 0) return link_fail(LinkKind::already_exists, "目標位置在確認後已有範本；未寫入");

  if (auto paused = read_sensor_status(address, node, kSensorPause); !paused) {
    auto resumed = read_sensor_status(address, node, kSensorResume);
    if (!resumed) {
      return std::unexpected(with_text(paused.error(), "目標感測器暫停／恢復均未確認：" + paused.error().message +
                                                           "; " + resumed.error().message));
    }
    return std::unexpected(with_text(paused.error(), "目標感測器暫停未確認；已送恢復命令：" + paused.error().message));
  }

  WriteSteps steps;
  auto deleted = exchange_decoded_frame(address, build_fingerprint_delete_frame(node, p));
  // Either failure skips the blocks but still runs on to the resume below.
  if (!deleted) {
    steps.failure = deleted.error();
  } else if (!station_ack(*deleted, node)) {
    steps.failure = link_error(LinkKind::invalid_data, "8F22 刪除確認未核對；停止寫入");
  }
  if (!steps.failure) {
    // Blocks go out only after the position is proven empty; a block without its acknowledgement ends the write,
    // and nothing is sent a second time.
    const auto total = static_cast<std::uint16_t>(s.data.size());
    for (std::size_t k = 0; k * kTemplateBlock < s.data.size(); ++k) {
      std::size_t from = k * kTemplateBlock;
      // The last block may be shorter. With 384-byte blocks, 768 bytes go out as offsets 0 and
      // 384, 384 bytes each.
      std::size_t size = std::min(kTemplateBlock, s.data.size() - from);
      Bytes request = build_fingerprint_write_frame(node, p, total, static_cast<std::uint16_t>(from),
                                                    ByteView(s.data).subspan(from, size));
      auto ack = exchange_decoded_frame(address, request);
      // The request holds template bytes, so it is wiped before the acknowledgement is judged.
      wipe(request);
      if (!ack || !station_ack(*ack, node)) {
        steps.failure = link_error(LinkKind::invalid_data,
                                   "8F24 區塊 " + std::to_string(k + 1) + " 的 ACK 未核對；停止，不重送");
        // Leaves the loop rather than the function, so the sensor is still resumed.
        break;
      }
    }
  }

  // An unconfirmed resume outranks a failed block: it is returned as an error, and the first
  // failure is dropped.
  if (auto resumed = read_sensor_status(address, node, kSensorResume); !resumed) {
    return std::unexpected(with_text(resumed.error(), "目標感測器恢復掃描未確認：" + resumed.error().message));
  }
  return steps;
}

}  // namespace

Bytes build_fingerprint_count_frame(std::uint8_t node, std::uint32_t position) {
  Bytes data{kSubCount};
  put_be32(data, position);
  return long_frame(node, data);
}

Bytes build_fingerprint_delete_frame(std::uint8_t node, std::uint32_t position) {
  Bytes data{kSubDelete};
  put_be32(data, position);
  // The position goes in twice, as first and last, so the range covers just this one.
  put_be32(data, position);
  return long_frame(node, data);
}

Bytes build_fingerprint_read_frame(std::uint8_t node, std::uint32_t position, std::uint16_t offset,
                                   std::uint16_t length) {
  Bytes data{kSubRead};
  put_be32(data, position);
  put_be16(data, offset);
  put_be16(data, length);
  return long_frame(node, data);
}

Bytes build_fingerprint_write_frame(std::uint8_t node, std::uint32_t position, std::uint16_t total,
                                    std::uint16_t offset, ByteView block) {
  Bytes data{kSubWrite};
  put_be32(data, position);
  put_be16(data, total);
  put_be16(data, offset);
  put_be16(data, static_cast<std::uint16_t>(block.size()));
  data.insert(data.end(), block.begin(), block.end());
  Bytes frame = long_frame(node, data);
  // This is a second copy of the template bytes; the returned frame is the caller's to wipe.
  wipe(data);
  return frame;
}

Bytes build_sensor_frame(std::uint8_t node, std::uint8_t code) { return long_frame(node, Bytes{kSubSensor, code}); }

// Takes no lock, so the sequences can call it inside their own hold. The mode is checked first, so
// a controller in another mode is not sent a fingerprint command.
Result<FingerprintCount> check_fingerprint_mode(std::string_view address, std::uint8_t node, std::uint32_t p) {
  DeviceFrame block_reply = TRY(fetch_param_reply(address, node, kOptionSelector));
  auto block = decode_option_block(block_reply.data);
  if (!block) return link_fail(LinkKind::invalid_data, "選項參數讀回長度不足");
  if (block->biometric_mode != 1) {
    return link_fail(LinkKind::unsupported, "控制器未設定為 Fingerprint 9000；未送出 8F 指令");
  }
  // The all-positions value is no real position and skips the capacity test.
  if (p != kAllPositions) {
    auto capacity = capacity_of_mode(block->capacity_mode);
    if (!capacity) return link_fail(LinkKind::invalid_data, "無法確認用戶容量");
    // Positions count from 0: with a capacity of 1,000 the last one accepted is 999.
    if (p >= *capacity) return link_fail(LinkKind::invalid_input, "用戶位置超出卡機容量；未送出 8F 指令");
  }
  DeviceFrame frame = TRY(exchange_decoded_frame(address, build_fingerprint_count_frame(node, p)));
  const Bytes& d = frame.data;
  if (frame.node != 0 || frame.func != kFuncDataReply || d.size() != 5 || d[0] != node) {
    return link_fail(LinkKind::invalid_data, "8F21 回應來源、種類或長度不符");
  }
  // The data after the station byte is two big-endian numbers: 00 02 01 2C gives 2 and 300, in
  // that order.
  return FingerprintCount{be16(d, 1), be16(d, 3)};
}

Result<FingerprintCount> read_fingerprint_count(std::string_view address, std::uint8_t node, std::uint32_t position) {
  auto lock = device_lock(address);
  std::lock_guard guard(*lock);
  return check_fingerprint_mode(address, node, position);
}

Result<void> read_sensor_status(std::string_view address, std::uint8_t node, std::uint8_t code) {
  // The code is a command as well as a query: the pause and the resume both go through here, and
  // only the station's acknowledgement counts as success.
  DeviceFrame f = TRY(exchange_decoded_frame(address, build_sensor_frame(node, code)));
  if (f.node != 0 || f.func != kFuncAck || f.data.empty() || f.data[0] != node) {
    return link_fail(LinkKind::invalid_data, "8F25 感測器狀態回應未核對");
  }
  return {};
}

Result<TemplateSet> read_fingerprint_templates(std::string_view address, std::uint8_t node, std::uint32_t position) {
  auto lock = device_lock(address);
  std::lock_guard guard(*lock);
  return read_templates_locked(address, node, position);
}

Result<std::vector<std::uint32_t>> write_fingerprint_template(std::string_view address, std::uint8_t node,
                                                              std::uint32_t p, const TemplateSet& s) {
  // The tests that need no traffic come first. The mode and count tests that follow refuse early,
  // and are repeated under the lock before anything is deleted.
  if (p != s.position) return link_fail(LinkKind::invalid_input, "範本用戶位置與目標位置不同");
  if (s.lengths.empty() || s.data.empty()) return link_fail(LinkKind::invalid_input, "來源位置沒有指紋範本");
  OptionBlock block = TRY(read_device_params(address, node));
  if (block.biometric_mode != 1) return link_fail(LinkKind::unsupported, "目標卡機不是 Fingerprint 9000；未寫入");
  FingerprintCount count = TRY(read_fingerprint_count(address, node, p));
  if (count.position_count != 0) return link_fail(LinkKind::already_exists, "目標位置已有指紋範本；預設拒絕覆寫");

  WriteSteps steps;
  {
    auto lock = device_lock(address);
    std::lock_guard guard(*lock);
    steps = TRY(write_sequence_locked(address, node, p, s));
  }

  // Whatever the acknowledgements said, only the read-back tells what the reader now holds.
  TemplateSet back = TRY(read_fingerprint_templates(address, node, p));
  bool same = back.data == s.data && back.lengths == s.lengths;
  release_template(back);
  // A match is a success even if a step failed, for example when only an acknowledgement was lost.
  if (same) return s.lengths;
  if (steps.failure) {
    return link_fail(LinkKind::invalid_data,
                     "寫入未完整確認（" + steps.failure->message + "），讀回內容不符；未重送");
  }
  return link_fail(LinkKind::invalid_data, "目標指紋讀回與來源不符；未重送");
}

Result<std::vector<std::uint32_t>> copy_fingerprints(std::string_view source_address, std::uint8_t source_node,
                                                     std::uint32_t source_position, std::string_view target_address,
                                                     std::uint8_t target_node, std::uint32_t target_position) {
  // The source's lock is released once the set is in memory, before the target is contacted, so
  // the two addresses are not locked together.
  TemplateSet set = TRY(read_fingerprint_templates(source_address, source_node, source_position));
  // Kept as a value instead of returned early on error, so the set is released after a failed
  // write too.
  auto written = write_fingerprint_template(target_address, target_node, target_position, set);
  release_template(set);
  return written;
}

}  // namespace vorn::controller
