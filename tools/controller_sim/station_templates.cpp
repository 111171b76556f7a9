/*
 * Answers the long frames that count, read, write and delete fingerprint and face templates of an
 * E-series station. A written block goes first into a pending buffer for its position and replaces
 * the stored template only when a piece reaches the announced total. Fingerprint commands need the
 * option block's mode code to be 3, and their block reads and writes also need the sensor paused
 * beforehand. Face commands depend on neither.
 */
#include "controller_sim/station_parts.h"

#include <algorithm>

namespace vorn::sim {

namespace {

constexpr std::size_t kBlock = 384;
constexpr std::size_t kFace = 784;
constexpr std::uint32_t kAll = 0xFFFFFFFF;

Bytes long_ack(const Station& st) {
  const std::uint8_t d[1] = {st.number};
  return long_frame(0, 0x04, d);
}
Bytes long_nack(const Station& st) {
  const std::uint8_t d[1] = {st.number};
  return long_frame(0, 0x05, d);
}
Bytes long_data(const Station& st, ByteView body) {
  Bytes d{st.number};
  d.insert(d.end(), body.begin(), body.end());
  return long_frame(0, 0x03, d);
}

bool fingerprint_mode(const Station& st) {
  auto it = st.param_blocks.find(0);
  // Only the low two bits hold the mode, so 0x07 passes as well as 0x03. The size check matters
  // because a parameter write can replace the block with one of another length.
  return it != st.param_blocks.end() && it->second.size() > 42 && (it->second[42] & 3) == 3;
}

std::uint32_t capacity(const Station& st) {
  auto it = st.param_blocks.find(0);
  std::uint8_t mode = it != st.param_blocks.end() && it->second.size() > 48 ? it->second[48] : 0;
  return mode == 0 ? 16384 : mode == 1 ? 32768 : 65536;
}

std::uint16_t templates_at(const Station& st, std::uint32_t p) {
  auto it = st.fingerprints.find(p);
  // Whole blocks are counted: 768 stored bytes are two templates, and a remainder below 384 bytes
  // adds none.
  return it == st.fingerprints.end() ? 0 : static_cast<std::uint16_t>(it->second.size() / kBlock);
}

// A block written into a pending buffer of `total` bytes; the buffer is committed once its last byte arrives.
bool write_piece(std::map<std::uint32_t, Bytes>& pending, std::map<std::uint32_t, Bytes>& store, std::uint32_t p,
                 std::size_t total, std::size_t offset, ByteView piece) {
  if (total == 0 || offset + piece.size() > total) return false;
  Bytes& buffer = pending[p];
  // A first piece, or one announcing a different total, starts again from zeros and drops what was
  // pending for this position.
  if (buffer.size() != total) buffer.assign(total, 0x00);
  std::copy(piece.begin(), piece.end(), buffer.begin() + static_cast<std::ptrdiff_t>(offset));
  // Completion is judged by where this piece ends, not by which bytes have arrived, so the piece
  // that reaches the end must be sent last. With total 768, the piece at offset 0 waits and the
  // one at 384 commits. Ranges never sent stay zero.
  if (offset + piece.size() == total) {
    store[p] = std::move(buffer);
    // Erasing the entry makes the next write to this position start from a fresh buffer; the
    // buffer reference is invalid from here on.
    pending.erase(p);
  }
  return true;
}

Bytes fingerprint(Station& st, const Bytes& d, bool apply) {
  if (!fingerprint_mode(st)) return long_nack(st);
  switch (d[0]) {
    case 0x21: {  // count: position
      if (d.size() != 5) return long_nack(st);
      std::uint32_t p = be32(d, 1);
      std::uint16_t all = 0;
      for (const auto& [pos, blocks] : st.fingerprints) all = static_cast<std::uint16_t>(all + blocks.size() / kBlock);
      if (p != kAll && p >= capacity(st)) return long_nack(st);
      // The reply pairs the position's count with the reader's total. With two templates at
      // position 5 and one at 9, asking for 5 gives 2 and 3, while the all-positions value gives 3
      // and 3.
      std::uint16_t here = p == kAll ? all : templates_at(st, p);
      const std::uint8_t body[4] = {static_cast<std::uint8_t>(here >> 8), static_cast<std::uint8_t>(here),
                                    static_cast<std::uint8_t>(all >> 8), static_cast<std::uint8_t>(all)};
      return long_data(st, body);
    }
    case 0x22: {  // delete: first, last
      if (d.size() != 9) return long_nack(st);
      std::uint32_t first = be32(d, 1), last = be32(d, 5);
      if (apply) {
        for (auto it = st.fingerprints.begin(); it != st.fingerprints.end();) {
          // Both ends are included, and first above last removes nothing. The iterator must come
          // from erase, since the erased one can't be advanced.
          it = it->first >= first && it->first <= last ? st.fingerprints.erase(it) : std::next(it);
        }
      }
      return long_ack(st);
    }
    case 0x23: {  // read block: position, offset, length (scanning must be paused)
      if (d.size() != 9 || !st.sensor_paused) return long_nack(st);
      std::uint32_t p = be32(d, 1);
      std::size_t offset = be16(d, 5), length = be16(d, 7);
      auto it = st.fingerprints.find(p);
      // Reads return exactly one whole block: with 768 bytes stored, offsets 0 and 384 are
      // accepted and 768 is refused.
      if (length != kBlock || offset % kBlock != 0 || it == st.fingerprints.end() ||
          offset + kBlock > it->second.size()) {
        return long_nack(st);
      }
      return long_data(st, ByteView(it->second).subspan(offset, kBlock));
    }
    case 0x24: {  // write block: position, total, offset, block length, block (scanning must be paused)
      if (d.size() < 11 || !st.sensor_paused) return long_nack(st);
      std::uint32_t p = be32(d, 1);
      std::size_t total = be16(d, 5), offset = be16(d, 7), length = be16(d, 9);
      // The header takes 11 bytes, so this size check guarantees that what follows is exactly the
      // piece. Unlike a read, a write may carry fewer than 384 bytes.
      if (length == 0 || length > kBlock || d.size() != 11 + length) return long_nack(st);
      if (!apply) return long_ack(st);
      if (!write_piece(st.fingerprint_pending, st.fingerprints, p, total, offset, ByteView(d).subspan(11))) {
        return long_nack(st);
      }
      return long_ack(st);
    }
    case 0x25:  // sensor: 0x30 pause, 0x31 resume
      if (d.size() != 2 || (d[1] != 0x30 && d[1] != 0x31)) return long_nack(st);
      if (apply) st.sensor_paused = d[1] == 0x30;
      return long_ack(st);
    default: return long_nack(st);
  }
}

Bytes face(Station& st, const Bytes& d, bool apply) {
  switch (d[0]) {
    case 0x33: {  // read block: position, offset, length; a position without a face is refused
      if (d.size() != 9) return long_nack(st);
      std::uint32_t p = be32(d, 1);
      std::size_t offset = be16(d, 5), length = be16(d, 7);
      auto it = st.faces.find(p);
      // Checking against the fixed size is enough because the write below accepts no other total.
      // Offset 400 with length 384 ends at 784 and passes.
      if (it == st.faces.end() || length == 0 || offset + length > kFace) return long_nack(st);
      return long_data(st, ByteView(it->second).subspan(offset, length));
    }
    case 0x34: {  // write block: position, total (784), offset, block length, block
      if (d.size() < 11) return long_nack(st);
      std::uint32_t p = be32(d, 1);
      std::size_t total = be16(d, 5), offset = be16(d, 7), length = be16(d, 9);
      if (total != kFace || length == 0 || d.size() != 11 + length) return long_nack(st);
      if (apply && !write_piece(st.face_pending, st.faces, p, total, offset, ByteView(d).subspan(11))) {
        return long_nack(st);
      }
      return long_ack(st);
    }
    case 0x32: {  // delete: first, last
      if (d.size() != 9) return long_nack(st);
      std::uint32_t first = be32(d, 1), last = be32(d, 5);
      if (apply) {
        for (auto it = st.faces.begin(); it != st.faces.end();) {
          it = it->first >= first && it->first <= last ? st.faces.erase(it) : std::next(it);
        }
      }
      return long_ack(st);
    }
    default: return long_nack(st);
  }
}

}  // namespace

Bytes answer_long(Station& st, const SimFrame& r, bool apply) {
  // The empty check must come before the dispatch, since both handlers read the sub-command from
  // the first byte unchecked. Codes outside the fingerprint range go to the face handler, which
  // refuses those it doesn't know.
  if (st.series != Series::E || r.func != 0x8F || r.data.empty()) return long_nack(st);
  if (r.data[0] >= 0x21 && r.data[0] <= 0x25) return fingerprint(st, r.data, apply);
  return face(st, r.data, apply);
}

}  // namespace vorn::sim
