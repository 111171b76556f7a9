// The whole output of the Windows ping program, as English and Traditional Chinese Windows print it (already
// read in its code page), and what the reachability check takes from it.
#include <gtest/gtest.h>

#include "controller/ping.h"

namespace vorn::controller {
namespace {

// A round trip counts only when the output has a reply line with a TTL. The unreachable samples
// also say "Reply from" or its Chinese form, but name a router and carry no TTL, so they give no
// value. The wording before the number differs between the languages, so the parser cannot depend
// on the word "time".
TEST(PingSamples, WholeOutputsOfEnglishAndChineseWindows) {
  const struct {
    const char* output;
    // No value means no reply. Zero is a real answer: Windows prints "<1ms" for a round trip under
    // a millisecond, and that becomes 0, not 1.
    std::optional<std::uint32_t> want;
  } cases[] = {
      {"\r\nPinging 192.168.1.20 with 32 bytes of data:\r\n"
       "Reply from 192.168.1.20: bytes=32 time=3ms TTL=64\r\n\r\n"
       "Ping statistics for 192.168.1.20:\r\n"
       "    Packets: Sent = 1, Received = 1, Lost = 0 (0% loss),\r\n"
       "Approximate round trip times in milli-seconds:\r\n"
       "    Minimum = 3ms, Maximum = 3ms, Average = 3ms\r\n",
       3},
      {"\r\nPinging 127.0.0.1 with 32 bytes of data:\r\nReply from 127.0.0.1: bytes=32 time<1ms TTL=128\r\n", 0},
      {"\r\nPinging 192.168.1.99 with 32 bytes of data:\r\nRequest timed out.\r\n\r\n"
       "Ping statistics for 192.168.1.99:\r\n    Packets: Sent = 1, Received = 0, Lost = 1 (100% loss),\r\n",
       std::nullopt},
      {"\r\nPinging 192.168.1.50 with 32 bytes of data:\r\n"
       "Reply from 192.168.1.1: Destination host unreachable.\r\n",
       std::nullopt},
      {"\r\nPing 192.168.1.20 (使用 32 位元組的資料):\r\n"
       "回覆自 192.168.1.20: 位元組=32 時間=3ms TTL=64\r\n\r\n"
       "192.168.1.20 的 Ping 統計資料:\r\n"
       "    封包: 已傳送 = 1，已收到 = 1, 已遺失 = 0 (0% 遺失)，\r\n"
       "大約的來回時間 (毫秒):\r\n"
       "    最小值 = 3ms，最大值 = 3ms，平均 = 3ms\r\n",
       3},
      {"\r\nPing 10.0.0.9 (使用 32 位元組的資料):\r\n回覆自 10.0.0.9: 位元組=32 時間=147ms TTL=57\r\n", 147},
      {"\r\nPing 127.0.0.1 (使用 32 位元組的資料):\r\n回覆自 127.0.0.1: 位元組=32 時間<1ms TTL=128\r\n", 0},
      {"\r\nPing 192.168.1.99 (使用 32 位元組的資料):\r\n要求等候逾時。\r\n\r\n"
       "192.168.1.99 的 Ping 統計資料:\r\n    封包: 已傳送 = 1，已收到 = 0, 已遺失 = 1 (100% 遺失)，\r\n",
       std::nullopt},
      {"\r\nPing 192.168.1.50 (使用 32 位元組的資料):\r\n回覆自 192.168.1.1: 目的地主機無法連線。\r\n", std::nullopt},
  };
  // The output is printed on failure, since the cases carry no names.
  for (const auto& c : cases) EXPECT_EQ(parse_ping_output(c.output), c.want) << c.output;
}

}  // namespace
}  // namespace vorn::controller
