/*
 * Builds the face template requests and checks the read replies, refusing a bad range before a
 * frame exists and leaving the sending to the caller.
 */
#include "controller/face.h"

#include "controller/bytes.h"
#include "controller/template_set.h"

namespace vorn::controller {

Result<void> check_face_block(std::uint16_t offset, std::uint16_t length) {
  // Offset 600 with length 184 ends exactly at 784 and passes; length 185 is refused.
  if (length < 1 || length > kFaceBlockMax || static_cast<std::size_t>(offset) + length > kFaceTemplate) {
    return link_fail(LinkKind::invalid_input, "EA 臉部資料區塊須為 1～200 bytes，且不得超出 784-byte 範本");
  }
  return {};
}

Result<Bytes> build_face_read_frame(std::uint8_t node, std::uint32_t position, std::uint16_t offset,
                                    std::uint16_t length) {
  TRY(check_face_block(offset, length));
  Bytes data{0x33};
  put_be32(data, position);
  put_be16(data, offset);
  put_be16(data, length);
  return encode_long_frame(node, data).value();
}

Result<Bytes> check_face_read_reply(ByteView reply, std::uint8_t node, std::uint16_t length) {
  auto f = decode_frame(reply);
  if (!f) return std::unexpected(wrap_frame_error(LinkKind::invalid_data, f.error()));
  Result<Bytes> out;
  // One byte more than the block, for the station; the size is tested before data[0] is read.
  if (f->node != 0 || f->func != kFuncDataReply || f->data.size() != static_cast<std::size_t>(length) + 1 ||
      f->data[0] != node) {
    out = link_fail(LinkKind::invalid_data, "EA 8F33 回應來源、種類或長度不符");
  } else {
    out = Bytes(f->data.begin() + 1, f->data.end());
  }
  // Both outcomes meet here, so a refused reply is wiped as well.
  wipe_bytes(f->data);
  return out;
}

Result<Bytes> build_face_delete_frame(std::uint8_t node, std::uint32_t position) {
  if (position == 0xFFFFFFFF) return link_fail(LinkKind::invalid_input, "臉部刪除範圍不可使用全機刪除位址");
  Bytes data{0x32};
  // First and last are the same position, which limits the delete to one user.
  put_be32(data, position);
  put_be32(data, position);
  return encode_long_frame(node, data).value();
}

}  // namespace vorn::controller
