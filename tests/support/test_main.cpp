// The main of every test program: tests run in Asia/Taipei (UTC+8, no daylight saving), whatever the machine, and
// a peer that went away is a write error rather than the end of the process, as in the program itself.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <ctime>

int main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);
  setenv("TZ", "Asia/Taipei", 1);
  tzset();
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
