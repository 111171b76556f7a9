// Face template blocks read from and deleted on a simulated reader with the request builders and the reply check.
#include <gtest/gtest.h>

#include "controller/exchange.h"
#include "controller/face.h"
#include "support/sim_harness.h"

namespace vorn::controller {
namespace {

using test::SimHarness;

TEST(FaceTemplates, BlocksReadBackAndADeletedFaceIsRefused) {
  SimHarness h({1}, sim::Series::E, 100);
  Bytes face(kFaceTemplate);
  for (std::size_t i = 0; i < face.size(); ++i) face[i] = static_cast<std::uint8_t>(i * 7);
  h.sim().with_station(1, [&](sim::Station& s) { s.faces[7] = face; });

  Bytes read;
  for (std::uint16_t offset = 0; offset < kFaceTemplate; offset += 200) {
    auto length = static_cast<std::uint16_t>(std::min<std::size_t>(200, kFaceTemplate - offset));
    auto reply = with_device_exchange(h.address(), build_face_read_frame(1, 7, offset, length).value());
    ASSERT_TRUE(reply) << reply.error().message;
    auto block = check_face_read_reply(*reply, 1, length);
    ASSERT_TRUE(block) << block.error().message;
    read.insert(read.end(), block->begin(), block->end());
  }
  EXPECT_EQ(read, face);

  auto deleted = with_device_exchange(h.address(), build_face_delete_frame(1, 7).value());
  ASSERT_TRUE(deleted);
  EXPECT_EQ((*deleted)[7], 0x04);  // acknowledged in long form
  auto gone = with_device_exchange(h.address(), build_face_read_frame(1, 7, 0, 200).value());
  ASSERT_TRUE(gone);
  EXPECT_EQ((*gone)[7], 0x05);  // the reader's refusal: no face at the position
  EXPECT_EQ(check_face_read_reply(*gone, 1, 200).error().message, "EA 8F33 回應來源、種類或長度不符");
}

}  // namespace
}  // namespace vorn::controller
