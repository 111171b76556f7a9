// The websocket layer: frames of every length form, masked both ways, partial buffers and refused first bytes;
// the accept key; header lookup; the head reader's limit over a real socket.
#include <gtest/gtest.h>

#include <string_view>
#include <thread>

#include "branch/ws.h"
#include "controller/link_error.h"
#include "loopback_pair.h"
#include "platform/socket.h"

namespace vorn::branch {
namespace {

using controller::LinkKind;

// XOR masking repeats this key every four bytes. Its four bytes all differ, so starting at a wrong
// offset in the key would show up as a payload mismatch.
const WsMaskKey kKey = {0x37, 0xFA, 0x21, 0x3D};

TEST(WsFrameTest, EveryLengthFormRoundTripsMaskedAndUnmasked) {
  struct Case {
    std::size_t length;
    std::string header;  // the bytes after the first one, unmasked
  };
  // The lengths stand on both sides of each change of form: 125 is the last that fits the single
  // byte, 126 the first to need 0x7E and two big-endian bytes, 65536 the first to need 0x7F and
  // eight. 262144 (0x40000) is the largest payload accepted. Texts holding zero bytes are built
  // with an explicit size, since a bare literal would end at the first zero.
  const Case cases[] = {
      {0, std::string("\x00", 1)},
      {125, "\x7D"},
      {126, std::string("\x7E\x00\x7E", 3)},
      {65535, "\x7E\xFF\xFF"},
      {65536, std::string("\x7F\x00\x00\x00\x00\x00\x01\x00\x00", 9)},
      {262144, std::string("\x7F\x00\x00\x00\x00\x00\x04\x00\x00", 9)},
  };
  for (const auto& c : cases) {
    std::string payload(c.length, '\0');
    // Neighbouring bytes differ and the pattern repeats only every 256 bytes, so a shifted payload
    // does not compare equal. The longer cases are not valid UTF-8 although the opcode is text, so
    // the round trip also shows that the encoding goes unchecked.
    for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<char>(i * 7);
    for (bool masked : {false, true}) {
      SCOPED_TRACE(std::to_string(c.length) + (masked ? " masked" : ""));
      std::string wire = masked ? encode_ws_frame(kWsText, payload, kKey) : encode_ws_frame(kWsText, payload);
      EXPECT_EQ(static_cast<std::uint8_t>(wire[0]), 0x81);
      std::string header = c.header;
      // The mask bit shares a byte with the short length, so 0x7D becomes 0xFD; any extended
      // length bytes stay as they are.
      if (masked) header[0] = static_cast<char>(header[0] | 0x80);
      EXPECT_EQ(wire.substr(1, header.size()), header);
      EXPECT_EQ(wire.size(), 1 + header.size() + (masked ? 4 : 0) + c.length);
      auto parsed = parse_ws_frame(wire);
      // The result has two layers: a failed outer one means a refused frame, an empty inner one
      // means more bytes are needed.
      ASSERT_TRUE(parsed && *parsed);
      EXPECT_EQ((*parsed)->opcode, kWsText);
      EXPECT_TRUE((*parsed)->payload == payload);
      EXPECT_TRUE(wire.empty());
    }
  }
}

TEST(WsFrameTest, OverTheCapAndFragmentsAreRefusedLeavingTheBuffer) {
  std::string over = encode_ws_frame(kWsText, std::string(262145, 'a'));
  const std::string before = over;
  auto r = parse_ws_frame(over);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "訊框過大");
  EXPECT_EQ(controller::link_kind(r.error()), LinkKind::invalid_data);
  EXPECT_TRUE(over == before);
  // 0x01 is a text frame without the final bit, and 0xC1 is a final text frame with a reserved bit
  // set.
  for (char first : {'\x01', '\xC1'}) {
    std::string b = std::string(1, first) + "\x02hi";
    auto f = parse_ws_frame(b);
    ASSERT_FALSE(f);
    EXPECT_EQ(f.error().message, "不支援分段或擴充的訊框");
    EXPECT_EQ(b.size(), 4u);
  }
  // A longer length form than needed is accepted.
  std::string longer = std::string("\x81\x7F\x00\x00\x00\x00\x00\x00\x00\x02", 10) + "hi";
  auto ok = parse_ws_frame(longer);
  ASSERT_TRUE(ok && *ok);
  EXPECT_EQ((*ok)->payload, "hi");
}

TEST(WsFrameTest, PartialBuffersAreIncompleteAndUntouched) {
  std::string two = encode_ws_frame(kWsPing, "hb", kKey) + encode_ws_frame(kWsText, std::string(300, 'x'));
  const std::size_t first_size = 2 + 4 + 2;
  // The ping takes 2 header, 4 key and 2 payload bytes. The second frame is 304 bytes long, so the
  // 150 kept here hold its 4-byte header and 146 of its 300 payload bytes.
  std::string buffer = two.substr(0, first_size + 150);  // one and a half frames
  auto first = parse_ws_frame(buffer);
  ASSERT_TRUE(first && *first);
  EXPECT_EQ((*first)->opcode, kWsPing);
  EXPECT_EQ((*first)->payload, "hb");
  EXPECT_EQ(buffer.size(), 150u);
  auto half = parse_ws_frame(buffer);
  ASSERT_TRUE(half);
  EXPECT_FALSE(*half);
  EXPECT_EQ(buffer.size(), 150u);
  buffer += two.substr(first_size + 150);
  auto second = parse_ws_frame(buffer);
  ASSERT_TRUE(second && *second);
  EXPECT_EQ((*second)->payload, std::string(300, 'x'));
  // Each buffer stops in a different part of the frame: after the first byte, between the two
  // extended length bytes, inside the mask key, and inside the payload.
  for (std::string partial : {std::string("\x81"), std::string("\x81\x7E\x01", 3), std::string("\x81\x85\x01\x02", 4),
                              std::string("\x81\x05he")}) {
    const std::string kept = partial;
    auto r = parse_ws_frame(partial);
    ASSERT_TRUE(r);
    EXPECT_FALSE(*r);
    EXPECT_TRUE(partial == kept);
  }
}

TEST(WsHandshakeTest, AcceptKeyAndHeaderLookup) {
  EXPECT_EQ(ws_accept_key(" dGhlIHNhbXBsZSBub25jZQ== "), "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
  // The request line holds "upgrade: x" to show that it is not searched as a header. The repeated
  // Host shows that the first one wins, and "nocolon" that a line without a colon is passed over.
  const std::string head =
      "GET /upgrade: x HTTP/1.1\r\nHost: a.example\r\nuPgRaDe :  websocket \r\nHost: b.example\r\nnocolon\r\n"
      "Empty:\r\n\r\n";
  EXPECT_EQ(http_header_value(head, "upgrade"), "websocket");
  EXPECT_EQ(http_header_value(head, "HOST"), "a.example");
  // A header that is present but empty gives an empty text, which callers can tell from the
  // nullopt of a missing one.
  EXPECT_EQ(http_header_value(head, "empty"), "");
  EXPECT_EQ(http_header_value(head, "GET /upgrade"), std::nullopt);
  EXPECT_EQ(http_header_value(head, "nocolon"), std::nullopt);
}

// Writes the bytes from a thread, then closes the writing end, and reads a head from the other end.
Result<HttpHead> head_from(const std::string& bytes) {
  const auto fds = testkit::loopback_pair();
  // Writing from a second thread lets the read below drain the socket meanwhile; a long head sent
  // from this thread could fill the socket's buffers and block before anything reads it.
  std::thread writer([&] {
    for (std::size_t at = 0; at < bytes.size(); at += 2048) {
      (void)platform::send_all(fds[1], std::string_view(bytes).substr(at, 2048));
    }
    // The reader then meets the end of the stream instead of waiting for more, which the cut-off
    // head in the next test needs.
    platform::shutdown_send(fds[1]);
  });
  auto r = read_http_head(fds[0]);
  // The writer uses fds[1] and refers to bytes, so it must finish before the sockets are closed
  // and the function returns.
  writer.join();
  platform::close_socket(fds[0]);
  platform::close_socket(fds[1]);
  return r;
}

TEST(WsHandshakeTest, HeadReaderLimitsAndRest) {
  auto small = head_from("GET / HTTP/1.1\r\nHost: x\r\n\r\n\x81\x02");
  ASSERT_TRUE(small);
  EXPECT_EQ(small->head, "GET / HTTP/1.1\r\nHost: x\r\n\r\n");
  // Bytes read beyond the blank line are handed back, since they may already be the start of the
  // first frame.
  EXPECT_EQ(small->rest, "\x81\x02");
  // The blank line arrives in the read that takes the buffer past the limit: still a head.
  std::string late = "GET / HTTP/1.1\r\nX: " + std::string(16371, 'a') + "\r\n\r\n";
  // The size is 16 + 3 + 16371 + 4 = 16394. Eight pieces of 2048 make exactly 16384, and the ninth
  // brings the last 10 bytes with the blank line.
  ASSERT_GT(late.size(), 16384u);
  auto accepted = head_from(late);
  ASSERT_TRUE(accepted);
  EXPECT_EQ(accepted->head.size(), late.size());
  auto long_head = head_from("GET / HTTP/1.1\r\nX: " + std::string(16385 + 2048, 'a'));
  ASSERT_FALSE(long_head);
  EXPECT_EQ(long_head.error().message, "標頭過長");
  auto cut = head_from("GET / HTTP/1.1\r\n");
  ASSERT_FALSE(cut);
  EXPECT_EQ(cut.error().message, "連線在標頭結束前中斷");
  EXPECT_EQ(controller::link_kind(cut.error()), LinkKind::eof);
}

TEST(WsHandshakeTest, ReadTimeoutsAreTicks) {
  EXPECT_TRUE(is_read_timeout(controller::os_link_error(platform::would_block_error())));
  // A receive that waits out its time-out, with the error number this system gives it.
  const auto fds = testkit::loopback_pair();
  ASSERT_TRUE(platform::set_receive_timeout(fds[0], 1));
  char byte = 0;
  // Nothing is written to fds[1] and it stays open, so neither data nor an end of stream can end
  // this wait.
  auto waited = platform::receive_some(fds[0], &byte, 1);
  platform::close_socket(fds[0]);
  platform::close_socket(fds[1]);
  ASSERT_FALSE(waited);
  EXPECT_TRUE(is_read_timeout(controller::os_link_error(waited.error().code))) << waited.error().message;
#ifndef _WIN32
  EXPECT_TRUE(is_read_timeout(controller::os_link_error(ETIMEDOUT)));
  EXPECT_FALSE(is_read_timeout(controller::os_link_error(ECONNRESET)));
#endif
}

}  // namespace
}  // namespace vorn::branch
