// Fingerprint template transfer through a simulated reader: the requests each sequence sends, the reader paused
// only inside a sequence and resumed on every path that paused it, refusals that send no long frame, and writes
// that are proven by their read-back and never sent twice.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "controller/fingerprint.h"
#include "platform/clock.h"
#include "support/sim_harness.h"

namespace vorn::controller {
namespace {

using sim::Fault;
using sim::FaultKind;
using test::SimHarness;

Bytes fmr(std::uint32_t length, std::uint8_t fill) {
  Bytes b(kTemplateBlock, fill);
  b[0] = 0x46, b[1] = 0x4D, b[2] = 0x52, b[3] = 0x00;
  b[8] = 0, b[9] = 0;
  b[10] = static_cast<std::uint8_t>(length >> 8), b[11] = static_cast<std::uint8_t>(length);
  return b;
}

Bytes two_templates() {
  Bytes t = fmr(300, 0xA1);
  Bytes u = fmr(384, 0xB2);
  t.insert(t.end(), u.begin(), u.end());
  return t;
}

// The requests as a trace: "12" for a parameter read, "8F23" for a long frame's sub-command, "8F25:30" for the
// sensor switch.
std::string trace(const sim::Simulator& s) {
  std::string out;
  for (const auto& f : s.requests()) {
    if (!out.empty()) out += ' ';
    if (!f.long_form) {
      out += fmt::format("{:02X}", f.func);
    } else if (f.data.at(0) == 0x25) {
      out += fmt::format("8F25:{:02X}", f.data.at(1));
    } else {
      out += fmt::format("8F{:02X}", f.data.at(0));
    }
  }
  return out;
}

Fault on_sub(FaultKind kind, Bytes prefix, int times = 1, int skip = 0) {
  Fault f;
  f.kind = kind;
  f.func = 0x8F;
  f.data_prefix = std::move(prefix);
  f.times = times;
  f.skip = skip;
  return f;
}

class Fingerprints : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::set_clock(&clock_);
    for (std::uint8_t s : {1, 2}) {
      h_.sim().with_station(s, [](sim::Station& st) { st.set_reader_mode(3, 0); });
    }
    h_.sim().with_station(1, [](sim::Station& st) { st.fingerprints[7] = two_templates(); });
  }
  void TearDown() override { platform::set_clock(nullptr); }
  bool paused(std::uint8_t s) { return h_.sim().with_station(s, [](sim::Station& st) { return st.sensor_paused; }); }

  platform::ManualClock clock_;
  SimHarness h_{{1, 2}, sim::Series::E, 100};
};

TEST_F(Fingerprints, ReadsBothTemplatesBetweenPauseAndResume) {
  auto set = read_fingerprint_templates(h_.address(), 1, 7);
  ASSERT_TRUE(set) << set.error().message;
  EXPECT_EQ(set->position, 7u);
  EXPECT_EQ(set->lengths, (std::vector<std::uint32_t>{300, 384}));
  EXPECT_EQ(set->data, two_templates());
  EXPECT_EQ(trace(h_.sim()), "12 8F21 8F25:30 8F23 8F23 8F25:31");
  EXPECT_FALSE(paused(1));
  EXPECT_EQ(read_fingerprint_count(h_.address(), 1, kAllPositions).value(), (FingerprintCount{2, 2}));
}

TEST_F(Fingerprints, RefusalsSendNoLongFrame) {
  h_.sim().with_station(2, [](sim::Station& st) { st.set_reader_mode(0, 0); });
  EXPECT_EQ(read_fingerprint_templates(h_.address(), 2, 7).error().message,
            "控制器未設定為 Fingerprint 9000；未送出 8F 指令");
  EXPECT_EQ(link_kind(read_fingerprint_count(h_.address(), 2, 7).error()), LinkKind::unsupported);
  TemplateSet source({300, 384}, two_templates(), 7);
  EXPECT_EQ(write_fingerprint_template(h_.address(), 2, 7, source).error().message,
            "目標卡機不是 Fingerprint 9000；未寫入");
  EXPECT_EQ(trace(h_.sim()), "12 12 12");

  h_.sim().clear_log();
  EXPECT_EQ(write_fingerprint_template(h_.address(), 1, 8, source).error().message, "範本用戶位置與目標位置不同");
  TemplateSet empty({}, {}, 7);
  EXPECT_EQ(write_fingerprint_template(h_.address(), 1, 7, empty).error().message, "來源位置沒有指紋範本");
  EXPECT_EQ(trace(h_.sim()), "");

  // Capacity mode 0 holds positions 0 to 16,383; the all-positions value is never refused for capacity.
  EXPECT_TRUE(read_fingerprint_count(h_.address(), 1, 16383));
  auto beyond = read_fingerprint_count(h_.address(), 1, 16384);
  EXPECT_EQ(beyond.error().message, "用戶位置超出卡機容量；未送出 8F 指令");
  EXPECT_EQ(link_kind(beyond.error()), LinkKind::invalid_input);
  EXPECT_TRUE(read_fingerprint_count(h_.address(), 1, kAllPositions));
  h_.sim().with_station(1, [](sim::Station& st) { st.set_reader_mode(3, 3); });
  EXPECT_EQ(read_fingerprint_count(h_.address(), 1, 1).error().message, "無法確認用戶容量");
}

TEST_F(Fingerprints, CountsOutsideOneOrTwoNeverPauseTheReader) {
  auto none = read_fingerprint_templates(h_.address(), 1, 9);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->lengths.empty());
  EXPECT_EQ(trace(h_.sim()), "12 8F21");

  h_.sim().with_station(1, [](sim::Station& st) {
    Bytes three = two_templates();
    Bytes third = fmr(100, 0xC3);
    three.insert(three.end(), third.begin(), third.end());
    st.fingerprints[7] = three;
  });
  h_.sim().clear_log();
  EXPECT_EQ(read_fingerprint_templates(h_.address(), 1, 7).error().message, "每人範本數超過已驗證上限 2，停止讀取");
  EXPECT_EQ(trace(h_.sim()), "12 8F21");
}

TEST_F(Fingerprints, EveryFailedReadStillResumesTheReader) {
  const std::string nack_text = "8F25 感測器狀態回應未核對";
  Bytes too_long = fmr(400, 0xA1);
  const struct {
    const char* what;
    std::vector<Fault> faults;
    std::string error;
    const char* trace;
  } cases[] = {
      {"pause refused", {on_sub(FaultKind::Nack, {0x25, 0x30})}, "暫停掃描未確認；已送恢復命令：" + nack_text,
       "12 8F21 8F25:30 8F25:31"},
      {"pause and resume refused", {on_sub(FaultKind::Nack, {0x25}, 2)},
       "暫停掃描與恢復掃描均未確認：" + nack_text + "; " + nack_text, "12 8F21 8F25:30 8F25:31"},
      {"second block unmarked", {[] {
         Fault f = on_sub(FaultKind::ReadbackDiffers, {0x23}, 1, 1);
         f.offset = 1;  // the F of FMR
         return f;
       }()},
       "8F23 範本格式標記不符，已丟棄資料", "12 8F21 8F25:30 8F23 8F23 8F25:31"},
      {"first block silent", {on_sub(FaultKind::Silence, {0x23})}, "指紋範本回應封包長度無效",
       "12 8F21 8F25:30 8F23 8F25:31"},
      {"resume refused", {on_sub(FaultKind::Nack, {0x25, 0x31})},
       "範本已讀入記憶體，但感測器恢復掃描未確認：" + nack_text, "12 8F21 8F25:30 8F23 8F23 8F25:31"},
      {"block and resume refused", {on_sub(FaultKind::Nack, {0x23}), on_sub(FaultKind::Nack, {0x25, 0x31})},
       "範本讀取失敗：8F23 回應來源、種類或資料長度不符; 感測器恢復掃描未確認：" + nack_text,
       "12 8F21 8F25:30 8F23 8F25:31"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    h_.sim().clear_log();
    h_.sim().clear_faults();
    for (const Fault& f : c.faults) h_.sim().inject(f);
    auto set = read_fingerprint_templates(h_.address(), 1, 7);
    ASSERT_FALSE(set);
    EXPECT_EQ(set.error().message, c.error);
    EXPECT_EQ(trace(h_.sim()), c.trace);
    h_.sim().with_station(1, [](sim::Station& st) { st.sensor_paused = false; });
  }

  // A record longer than its block is refused and the reader resumed.
  h_.sim().clear_faults();
  h_.sim().with_station(1, [&](sim::Station& st) { st.fingerprints[7] = too_long; });
  h_.sim().clear_log();
  EXPECT_EQ(read_fingerprint_templates(h_.address(), 1, 7).error().message, "8F23 FMR 記錄長度超出 384-byte 區塊");
  EXPECT_EQ(trace(h_.sim()), "12 8F21 8F25:30 8F23 8F25:31");
  EXPECT_FALSE(paused(1));
}

TEST_F(Fingerprints, CopyWritesAnEmptyPositionAndProvesItByReadingBack) {
  auto copied = copy_fingerprints(h_.address(), 1, 7, h_.address(), 2, 7);
  ASSERT_TRUE(copied) << copied.error().message;
  EXPECT_EQ(*copied, (std::vector<std::uint32_t>{300, 384}));
  EXPECT_EQ(h_.sim().with_station(2, [](sim::Station& st) { return st.fingerprints[7]; }), two_templates());
  EXPECT_FALSE(paused(2));
  const char* read = "12 8F21 8F25:30 8F23 8F23 8F25:31";
  EXPECT_EQ(trace(h_.sim()), std::string(read) + " 12 12 8F21 12 8F21 8F25:30 8F22 8F24 8F24 8F25:31 " + read);

  // Writing there again is refused before anything is deleted.
  TemplateSet source({300, 384}, two_templates(), 7);
  h_.sim().clear_log();
  auto again = write_fingerprint_template(h_.address(), 2, 7, source);
  EXPECT_EQ(again.error().message, "目標位置已有指紋範本；預設拒絕覆寫");
  EXPECT_EQ(link_kind(again.error()), LinkKind::already_exists);
  EXPECT_EQ(trace(h_.sim()), "12 12 8F21");
}

TEST_F(Fingerprints, WriteFailuresAreSettledByTheReadBackAndNeverResent) {
  const char* head = "12 12 8F21 12 8F21 8F25:30";
  const char* readback = "12 8F21";  // the read-back of an empty position ends at its count
  const struct {
    const char* what;
    Fault fault;
    std::string error;  // empty: proven
    std::string trace;
  } cases[] = {
      {"block 2 applied but its acknowledgement lost", on_sub(FaultKind::AppliedNotAcked, {0x24}, 1, 1), "",
       std::string(head) + " 8F22 8F24 8F24 8F25:31 12 8F21 8F25:30 8F23 8F23 8F25:31"},
      {"block 2 refused", on_sub(FaultKind::Nack, {0x24}, 1, 1),
       "寫入未完整確認（8F24 區塊 2 的 ACK 未核對；停止，不重送），讀回內容不符；未重送",
       std::string(head) + " 8F22 8F24 8F24 8F25:31 " + readback},
      {"delete unconfirmed", on_sub(FaultKind::Nack, {0x22}),
       "寫入未完整確認（8F22 刪除確認未核對；停止寫入），讀回內容不符；未重送",
       std::string(head) + " 8F22 8F25:31 " + readback},
      {"resume refused after the write", on_sub(FaultKind::Nack, {0x25, 0x31}),
       "目標感測器恢復掃描未確認：8F25 感測器狀態回應未核對", std::string(head) + " 8F22 8F24 8F24 8F25:31"},
      {"target pause refused", on_sub(FaultKind::Nack, {0x25, 0x30}),
       "目標感測器暫停未確認；已送恢復命令：8F25 感測器狀態回應未核對", std::string(head) + " 8F25:31"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    h_.sim().with_station(2, [](sim::Station& st) {
      st.fingerprints.clear();
      st.fingerprint_pending.clear();
      st.sensor_paused = false;
    });
    h_.sim().clear_faults();
    h_.sim().clear_log();
    h_.sim().inject(c.fault);
    TemplateSet source({300, 384}, two_templates(), 7);
    auto written = write_fingerprint_template(h_.address(), 2, 7, source);
    if (c.error.empty()) {
      ASSERT_TRUE(written) << written.error().message;
      EXPECT_EQ(*written, source.lengths);
    } else {
      ASSERT_FALSE(written);
      EXPECT_EQ(written.error().message, c.error);
    }
    EXPECT_EQ(trace(h_.sim()), c.trace);
  }
}

TEST_F(Fingerprints, OneTemplateGoesOutAsOneBlock) {
  TemplateSet one({300}, fmr(300, 0x11), 7);
  ASSERT_TRUE(write_fingerprint_template(h_.address(), 2, 7, one));
  for (const auto& f : h_.sim().requests()) {
    if (!f.long_form || f.data[0] != 0x24) continue;
    EXPECT_EQ(hex_dump(ByteView(f.data).first(11)), "24 00 00 00 07 01 80 00 00 01 80");
  }
}

}  // namespace
}  // namespace vorn::controller
