/*
 * Checks that an error number becomes the system's message with the number after it.
 */
#include "platform/os_error.h"

#include <gtest/gtest.h>

namespace vorn::platform {
namespace {

TEST(OsErrorText, SystemMessageThenNumber) {
  EXPECT_EQ(os_error_text(2), "No such file or directory (os error 2)");
}

}  // namespace
}  // namespace vorn::platform
