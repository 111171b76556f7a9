#pragma once
// Face templates (784 bytes per user position) in long frames (FUNC 0x8F):
//   0x33 read block  position (4), offset (2), length (2)  -> data reply: station, then exactly `length` bytes
//   0x32 delete      first (4), last (4)                   -> acknowledgement, which the caller tests
// A block is 1 to 200 bytes within the template. The delete always names one position; FF FF FF FF, the
// controller's delete-everything address, is never sent. Pure functions: the caller sends the frames under the
// controller's lock.
#include <cstdint>
#include <string>

#include "controller/protocol.h"

namespace vorn::controller {

inline constexpr std::size_t kFaceTemplate = 784;
inline constexpr std::size_t kFaceBlockMax = 200;

// Nothing when 1 <= length <= 200 and offset + length <= 784, else the refusal text.
Result<void> check_face_block(std::uint16_t offset, std::uint16_t length);
Result<Bytes> build_face_read_frame(std::uint8_t node, std::uint32_t position, std::uint16_t offset,
                                    std::uint16_t length);
// The `length` template bytes of a read block reply; the decoded copy is wiped either way.
Result<Bytes> check_face_read_reply(ByteView reply, std::uint8_t node, std::uint16_t length);
Result<Bytes> build_face_delete_frame(std::uint8_t node, std::uint32_t position);

}  // namespace vorn::controller
