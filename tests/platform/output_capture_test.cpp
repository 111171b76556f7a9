// This process's standard output and standard error taken into files and given back, on both systems.
#include <gtest/gtest.h>

#include <cstdio>
#include <iostream>

#include "platform/console.h"
#include "platform/output_capture.h"

namespace vorn::platform {
namespace {

TEST(OutputCapture, TakesBothStreamsApartUntilFinished) {
  for (int round = 0; round < 2; ++round) {
    OutputCapture capture;
    write_stdout("王小明\n");
    write_stderr("錯誤: x\n");
    std::printf("printf %d\n", round);
    std::cerr << "cerr" << std::flush;
    const CapturedOutput taken = capture.finish();
    EXPECT_EQ(taken.out, "王小明\nprintf " + std::to_string(round) + "\n");
    EXPECT_EQ(taken.err, "錯誤: x\ncerr");
  }
}

TEST(OutputCapture, ACaptureDroppedUnfinishedGivesTheStreamsBack) {
  { OutputCapture dropped; write_stdout("lost\n"); }
  OutputCapture capture;
  write_stdout("kept\n");
  EXPECT_EQ(capture.finish().out, "kept\n");
}

}  // namespace
}  // namespace vorn::platform
