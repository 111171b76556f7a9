// The fingerprint and face test subcommands against a simulated reader. The fingerprint commands run as the built
// program; the face commands run in this process with the process clock pinned, so their 600 ms pauses take no
// time and can be seen in order with the requests they precede.
#include <fstream>
#include <mutex>
#include <set>

#include "app/test_command_table.h"
#include "controller/template_set.h"
#include "platform/clock.h"
#include "support/temp_dir.h"
#include "missing_file_text.h"

namespace vorn::app {
namespace {

using golden::fault;
using golden::GoldenCase;
using golden::request_names;
using sim::FaultKind;
using Names = std::vector<std::string>;

sim::Bytes fmr(std::uint32_t length, std::uint8_t fill) {
  sim::Bytes b(controller::kTemplateBlock, fill);
  b[0] = 0x46, b[1] = 0x4D, b[2] = 0x52, b[3] = 0x00;
  b[8] = 0, b[9] = 0;
  b[10] = static_cast<std::uint8_t>(length >> 8), b[11] = static_cast<std::uint8_t>(length);
  return b;
}

sim::Bytes two_templates() {
  sim::Bytes t = fmr(300, 0xA1);
  sim::Bytes u = fmr(384, 0xB2);
  t.insert(t.end(), u.begin(), u.end());
  return t;
}

void fingerprint_reader(sim::Simulator& s) {
  s.with_station(1, [](sim::Station& st) {
    st.set_reader_mode(3, 0);
    st.fingerprints[7] = two_templates();
    st.fingerprints[8] = fmr(200, 0xC3);
  });
}

sim::Bytes fingerprints_at(sim::Simulator& s, std::uint32_t position) {
  return s.with_station(1, [&](sim::Station& st) {
    auto it = st.fingerprints.find(position);
    return it == st.fingerprints.end() ? sim::Bytes() : it->second;
  });
}

void expect_no_long_write(test::SimHarness& h) {
  for (const auto& name : request_names(h.sim())) {
    EXPECT_NE(name, "8F22");
    EXPECT_NE(name, "8F24");
  }
}

TEST(FingerprintTestCommands, GoldenOutputs) {
  std::vector<GoldenCase> cases = {
      {"get-fingerprint-count without a position counts the whole controller",
       {"get-fingerprint-count", "@", "1"}, "全部位置：該位置模板 3 枚；全機模板 3 枚\n", "", 0, fingerprint_reader},
      {"get-fingerprint-count with all", {"get-fingerprint-count", "@", "1", "all"},
       "全部位置：該位置模板 3 枚；全機模板 3 枚\n", "", 0, fingerprint_reader},
      {"get-fingerprint-count of one position", {"get-fingerprint-count", "@", "1", "7"},
       "位置 7：該位置模板 2 枚；全機模板 3 枚\n", "", 0, fingerprint_reader},
      {"get-fingerprint-count takes ALL as a position and fails before anything is sent",
       {"get-fingerprint-count", "@", "1", "ALL"}, "", "錯誤: invalid digit found in string\n", 1, fingerprint_reader,
       [](test::SimHarness& h) { EXPECT_EQ(h.sim().connections(), 0); }},
      {"get-fingerprint-count of a reader in another mode sends no long frame",
       {"get-fingerprint-count", "@", "1"}, "", "錯誤: 控制器未設定為 Fingerprint 9000；未送出 8F 指令\n", 1, {},
       [](test::SimHarness& h) { EXPECT_EQ(request_names(h.sim()), (Names{"12"})); }},

      {"read-fingerprint-memory prints the number and lengths of the templates",
       {"read-fingerprint-memory", "@", "1", "7"},
       "位置 7：讀取 2 枚 FMR；記錄長度 [300, 384] bytes；區塊總長 768 bytes。資料只在記憶體中並於離開時清除。\n", "", 0,
       fingerprint_reader,
       [](test::SimHarness& h) {
         EXPECT_FALSE(h.sim().with_station(1, [](sim::Station& st) { return st.sensor_paused; }));
       }},

      {"copy-fingerprint-memory moves the set to the empty target position and proves it",
       {"copy-fingerprint-memory", "@", "1", "7", "9"},
       "位置 7 → 9：複製並讀回核對相符；FMR 長度 [300, 384] bytes。\n", "", 0, fingerprint_reader,
       [](test::SimHarness& h) {
         EXPECT_EQ(fingerprints_at(h.sim(), 9), two_templates());
         EXPECT_EQ(fingerprints_at(h.sim(), 7), two_templates());
         int blocks = 0;
         for (const auto& name : request_names(h.sim())) blocks += name == "8F24";
         EXPECT_EQ(blocks, 2);
       }},
      {"copy-fingerprint-memory never overwrites an occupied target",
       {"copy-fingerprint-memory", "@", "1", "7", "8"}, "", "錯誤: 目標位置已有指紋範本；預設拒絕覆寫\n", 1,
       fingerprint_reader,
       [](test::SimHarness& h) {
         expect_no_long_write(h);
         EXPECT_EQ(fingerprints_at(h.sim(), 8), fmr(200, 0xC3));
       }},
      {"copy-fingerprint-memory onto its own source is an occupied target",
       {"copy-fingerprint-memory", "@", "1", "7", "7"}, "", "錯誤: 目標位置已有指紋範本；預設拒絕覆寫\n", 1,
       fingerprint_reader, expect_no_long_write},
      {"copy-fingerprint-memory from an empty position", {"copy-fingerprint-memory", "@", "1", "9", "10"}, "",
       "錯誤: 來源位置沒有指紋範本\n", 1, fingerprint_reader, expect_no_long_write},

      {"compare-fingerprint-memory of two equal positions",
       {"compare-fingerprint-memory", "@", "1", "7", "11"},
       "位置 7 與 11：範本逐位元組相符，FMR 長度 [300, 384] bytes。\n", "", 0,
       [](sim::Simulator& s) {
         fingerprint_reader(s);
         s.with_station(1, [](sim::Station& st) { st.fingerprints[11] = two_templates(); });
       }},
      {"compare-fingerprint-memory of two different positions", {"compare-fingerprint-memory", "@", "1", "7", "8"}, "",
       "錯誤: 兩位置範本讀回不相符\n", 1, fingerprint_reader},
  };
  golden::run_table(cases);
}

// The face template of the tests: byte i is i mod 251, so each 200-byte segment holds one zero byte.
sim::Bytes face_template() {
  sim::Bytes f(784);
  for (std::size_t i = 0; i < f.size(); ++i) f[i] = static_cast<std::uint8_t>(i % 251);
  return f;
}

void face_at(sim::Simulator& s, std::uint32_t position) {
  s.with_station(1, [&](sim::Station& st) { st.faces[position] = face_template(); });
}

bool has_face(sim::Simulator& s, std::uint32_t position) {
  return s.with_station(1, [&](sim::Station& st) { return st.faces.contains(position); });
}

constexpr const char* kNackDump = "FF 00 5A A5 00 05 00 05 01 FB 01";

// A pinned clock that notes every pause, in one trace with the requests the simulator receives.
class TracingClock : public platform::ManualClock {
 public:
  void sleep_ms(std::int64_t ms) override {
    note(fmt::format("sleep {}", ms));
    ManualClock::sleep_ms(ms);
  }
  void note(std::string what) {
    std::lock_guard guard(mutex_);
    trace_.push_back(std::move(what));
  }
  Names trace() {
    std::lock_guard guard(mutex_);
    return trace_;
  }

 private:
  std::mutex mutex_;
  Names trace_;
};

class FaceTestCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::set_clock(&clock_);
    h_.sim().set_request_hook([this](const sim::SimFrame& f) {
      clock_.note(f.long_form && !f.data.empty() ? fmt::format("8F{:02X}", f.data[0]) : fmt::format("{:02X}", f.func));
    });
  }
  void TearDown() override {
    h_.sim().set_request_hook(nullptr);
    platform::set_clock(nullptr);
  }
  test::ProgramRun run(std::vector<std::string> args) {
    return golden::run_in_process(golden::with_address(std::move(args), h_.address()));
  }
  // Each named request of the trace, preceded by a 600 ms pause.
  static Names paced(std::initializer_list<const char*> names) {
    Names out;
    for (const char* n : names) {
      out.push_back("sleep 600");
      out.push_back(n);
    }
    return out;
  }
  static Names join(std::initializer_list<Names> parts) {
    Names out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
  }

  TracingClock clock_;
  test::SimHarness h_;
  test::TempDir dir_;
};

constexpr const char* kFaceCheckHead =
    "8F31 回應 11 bytes：FF 00 5A A5 00 05 00 05 01 FB 01\n"
    "8F31 解析失敗：EA 8F31 回應來源、種類或長度不符\n";

TEST_F(FaceTestCommands, FaceCheckReadsTheTemplateEvenWhenTheInformationRequestIsRefused) {
  face_at(h_.sim(), 3);
  auto r = run({"face-check", "@", "1", "3"});
  EXPECT_EQ(r.out, std::string(kFaceCheckHead) + "8F33 讀出 784 bytes，非零 780\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(clock_.trace(), join({{"8F31"}, paced({"8F33", "8F33", "8F33", "8F33"})}));
  auto reqs = h_.sim().requests();
  ASSERT_EQ(reqs.size(), 5u);
  EXPECT_EQ(reqs[0].data, (sim::Bytes{0x31, 0, 0, 0, 3}));
  EXPECT_EQ(reqs[4].data, (sim::Bytes{0x33, 0, 0, 0, 3, 0x02, 0x58, 0x00, 0xB8}));  // offset 600, 184 bytes
}

TEST_F(FaceTestCommands, FaceCheckDecodesTheInformationReply) {
  face_at(h_.sim(), 3);
  auto info = fault(FaultKind::RawReply, 0x8F, {0x31});
  const sim::Bytes data{1, 0x00, 0x01, 0x01, 0x02};
  info.bytes = sim::long_frame(0, 0x03, data);
  h_.sim().inject(info);
  auto r = run({"face-check", "@", "1", "3"});
  EXPECT_EQ(r.out, "8F31 回應 15 bytes：" + sim::hex(info.bytes) +
                       "\n8F31 解析：欄位1=1 欄位2=258\n8F33 讀出 784 bytes，非零 780\n");
  EXPECT_EQ(r.exit_code, 0);
}

TEST_F(FaceTestCommands, FaceCheckComparesWithAFile) {
  face_at(h_.sim(), 3);
  sim::Bytes holding(1000, 0x00);
  sim::Bytes face = face_template();
  holding.insert(holding.end(), face.begin(), face.end());
  const std::string whole = (dir_.path() / "whole.fxl").string();
  std::ofstream(whole, std::ios::binary).write(reinterpret_cast<const char*>(holding.data()), holding.size());
  const std::string small = (dir_.path() / "small.fxl").string();
  std::ofstream(small, std::ios::binary) << std::string(100, '\x01');

  struct Row {
    std::string file;
    std::string tail;
  };
  const Row rows[] = {
      {whole,
       "FxL 1784 bytes；整段出現在檔案位移：Some(1000)；與檔案尾端 784 bytes 相同位元組數 784\n"
       "  第 1 段：讀回非零 199，檔案非零 199，相同 200\n"
       "  第 2 段：讀回非零 199，檔案非零 199，相同 200\n"
       "  第 3 段：讀回非零 199，檔案非零 199，相同 200\n"
       "  第 4 段：讀回非零 183，檔案非零 183，相同 184\n"},
      {small,
       "FxL 100 bytes；整段出現在檔案位移：None；與檔案尾端 784 bytes 相同位元組數 1\n"
       "  第 1 段：讀回非零 199，檔案非零 100，相同 1\n"},
  };
  for (const Row& row : rows) {
    auto r = run({"face-check", "@", "1", "3", row.file});
    EXPECT_EQ(r.out, std::string(kFaceCheckHead) + "8F33 讀出 784 bytes，非零 780\n" + row.tail);
    EXPECT_EQ(r.exit_code, 0);
  }
  auto missing = run({"face-check", "@", "1", "3", (dir_.path() / "none.fxl").string()});
  EXPECT_EQ(missing.out, std::string(kFaceCheckHead) + "8F33 讀出 784 bytes，非零 780\n");
  EXPECT_EQ(missing.err, "錯誤: " + missing_file_text() + "\n");
  EXPECT_EQ(missing.exit_code, 1);
}

TEST_F(FaceTestCommands, FaceCheckOfAPositionWithoutAFaceReportsTheRefusedBlockAndFails) {
  auto r = run({"face-check", "@", "1", "4"});
  EXPECT_EQ(r.out, std::string(kFaceCheckHead) +
                       "8F33 offset 0 失敗：EA 8F33 回應來源、種類或長度不符（回應 11 bytes，前 12：" + kNackDump + "）\n");
  EXPECT_EQ(r.err, "錯誤: 無法讀出位置 4 的臉部資料\n");
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(clock_.trace(), join({{"8F31"}, paced({"8F33"})}));
}

TEST_F(FaceTestCommands, FaceCopyWritesBlockByBlockAndReadsBack) {
  face_at(h_.sim(), 3);
  auto r = run({"face-copy", "@", "1", "3", "4"});
  EXPECT_EQ(r.out,
            "讀出 #3：784 bytes\n"
            "#4 目前沒有臉部資料\n"
            "8F32 刪除 #4 回應 func 0x04（11 bytes）\n"
            "  回覆 0 ms\n8F34 offset 0 長度 200：ACK\n"
            "  回覆 0 ms\n8F34 offset 200 長度 200：ACK\n"
            "  回覆 0 ms\n8F34 offset 400 長度 200：ACK\n"
            "  回覆 0 ms\n8F34 offset 600 長度 184：ACK\n"
            "讀回 #4：784 bytes 與來源相同 ✔\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(clock_.trace(), paced({"8F33", "8F33", "8F33", "8F33", "8F33", "8F32", "8F34", "8F34", "8F34", "8F34",
                                   "8F33", "8F33", "8F33", "8F33"}));
  EXPECT_EQ(h_.sim().with_station(1, [](sim::Station& st) { return st.faces.at(4); }), face_template());
  // Each block went over a connection of its own.
  std::set<int> block_connections;
  for (const auto& logged : h_.sim().received()) {
    if (logged.frame && logged.frame->long_form && logged.frame->data.at(0) == 0x34) {
      block_connections.insert(logged.connection);
    }
  }
  EXPECT_EQ(block_connections.size(), 4u);
}

TEST_F(FaceTestCommands, FaceCopyNeverOverwritesAFace) {
  face_at(h_.sim(), 3);
  face_at(h_.sim(), 4);
  auto r = run({"face-copy", "@", "1", "3", "4"});
  EXPECT_EQ(r.out, "讀出 #3：784 bytes\n");
  EXPECT_EQ(r.err, "錯誤: #4 已有臉部資料，不覆寫\n");
  EXPECT_EQ(r.exit_code, 1);
  for (const auto& name : request_names(h_.sim())) EXPECT_TRUE(name == "8F33") << name;
}

TEST_F(FaceTestCommands, FaceCopyFromAPositionWithoutAFace) {
  auto r = run({"face-copy", "@", "1", "3", "4"});
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "錯誤: 來源位置沒有臉部資料\n");
  EXPECT_EQ(request_names(h_.sim()), (Names{"8F33"}));
}

TEST_F(FaceTestCommands, AnUnconfirmedBlockEndsTheCopyAndIsNotSentAgain) {
  face_at(h_.sim(), 3);
  // The reader's refusal, a long frame of FUNC 0x05, for the second block.
  auto refused = fault(FaultKind::RawReply, 0x8F, {0x34}, 1, 1);
  const sim::Bytes station{1};
  refused.bytes = sim::long_frame(0, 0x05, station);
  h_.sim().inject(refused);
  auto r = run({"face-copy", "@", "1", "3", "4"});
  EXPECT_EQ(r.out,
            "讀出 #3：784 bytes\n#4 目前沒有臉部資料\n8F32 刪除 #4 回應 func 0x04（11 bytes）\n"
            "  回覆 0 ms\n8F34 offset 0 長度 200：ACK\n  回覆 0 ms\n");
  EXPECT_EQ(r.err, std::string("錯誤: 8F34 offset 200 未確認（不重送）：EA 8F34 回應不是指定卡機的 ACK；回應 ") +
                       kNackDump + "\n");
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(clock_.trace(), paced({"8F33", "8F33", "8F33", "8F33", "8F33", "8F32", "8F34", "8F34"}));
}

TEST_F(FaceTestCommands, ABlockWhosePeerClosesUnansweredIsNotSentAgain) {
  face_at(h_.sim(), 3);
  h_.sim().inject(fault(FaultKind::Close, 0x8F, {0x34}));
  auto r = run({"face-copy", "@", "1", "3", "4"});
  EXPECT_EQ(r.err, "錯誤: 8F34 offset 0 未確認（不重送）：封包過短：0 bytes；回應 \n");
  int blocks = 0;
  for (const auto& name : request_names(h_.sim())) blocks += name == "8F34";
  EXPECT_EQ(blocks, 1);
}

TEST_F(FaceTestCommands, AnAcknowledgementFromAnotherStationIsNoAcknowledgement) {
  face_at(h_.sim(), 3);
  auto other = fault(FaultKind::RawReply, 0x8F, {0x34});
  const sim::Bytes data{2};
  other.bytes = sim::long_frame(0, 0x04, data);
  h_.sim().inject(other);
  auto r = run({"face-copy", "@", "1", "3", "4"});
  EXPECT_EQ(r.err, "錯誤: 8F34 offset 0 未確認（不重送）：EA 8F34 回應不是指定卡機的 ACK；回應 " + sim::hex(other.bytes) +
                       "\n");
}

TEST_F(FaceTestCommands, FaceCopyToAHostNameFailsAtTheFirstBlockAfterTheDelete) {
  face_at(h_.sim(), 3);
  std::string named = "localhost:" + std::to_string(h_.sim().port());
  auto r = golden::run_in_process({"face-copy", named, "1", "3", "4"});
  EXPECT_EQ(r.out, "讀出 #3：784 bytes\n#4 目前沒有臉部資料\n8F32 刪除 #4 回應 func 0x04（11 bytes）\n");
  EXPECT_EQ(r.err, "錯誤: invalid socket address syntax\n");
  EXPECT_EQ(r.exit_code, 1);
  for (const auto& name : request_names(h_.sim())) EXPECT_NE(name, "8F34");
}

TEST_F(FaceTestCommands, FaceDeleteReadsThePositionBack) {
  face_at(h_.sim(), 3);
  auto r = run({"face-delete", "@", "1", "3"});
  EXPECT_EQ(r.out, "8F32 刪除 #3 回應 func 0x04\n讀回 #3：已沒有臉部資料 ✔\n");
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_FALSE(has_face(h_.sim(), 3));
  EXPECT_EQ(clock_.trace(), join({{"8F32"}, paced({"8F33"})}));
  EXPECT_EQ(h_.sim().requests()[0].data, (sim::Bytes{0x32, 0, 0, 0, 3, 0, 0, 0, 3}));
}

TEST_F(FaceTestCommands, FaceDeleteThatDidNotTakeStillEndsNormally) {
  face_at(h_.sim(), 3);
  h_.sim().inject(fault(FaultKind::AckNotApplied, 0x8F, {0x32}));
  auto r = run({"face-delete", "@", "1", "3"});
  EXPECT_EQ(r.out, "8F32 刪除 #3 回應 func 0x04\n讀回 #3：仍有臉部資料\n");
  EXPECT_EQ(r.exit_code, 0);
}

TEST_F(FaceTestCommands, FaceDeleteNeverSendsTheDeleteEverythingAddress) {
  face_at(h_.sim(), 3);
  auto r = run({"face-delete", "@", "1", "4294967295"});
  EXPECT_EQ(r.err, "錯誤: 臉部刪除範圍不可使用全機刪除位址\n");
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(h_.sim().connections(), 0);
  EXPECT_TRUE(has_face(h_.sim(), 3));
}

TEST(FaceTestCommandsProgram, FaceCheckOfAnEmptyPositionAsTheBuiltProgramRunsIt) {
  // One real 600 ms pause: the refused first block ends the check.
  test::SimHarness h;
  auto r = test::run_program("vorn_access", {"face-check", h.address(), "1", "4"});
  EXPECT_EQ(r.out, std::string(kFaceCheckHead) +
                       "8F33 offset 0 失敗：EA 8F33 回應來源、種類或長度不符（回應 11 bytes，前 12：" + kNackDump + "）\n");
  EXPECT_EQ(r.err, "錯誤: 無法讀出位置 4 的臉部資料\n");
  EXPECT_EQ(r.exit_code, 1);
}

}  // namespace
}  // namespace vorn::app
