/*
 * Sends standard output and error, including what child processes inherit, into temporary files
 * until restore() is called.
 */
#include "platform/output_capture.h"

#include <unistd.h>

namespace vorn::platform {

OutputCapture::OutputCapture() {
  // Text buffered earlier must reach the old destination before the descriptors are switched.
  std::fflush(stdout);
  std::fflush(stderr);
  out_ = std::tmpfile();
  err_ = std::tmpfile();
  if (!out_ || !err_) return;
  saved_out_ = ::dup(STDOUT_FILENO);
  saved_err_ = ::dup(STDERR_FILENO);
  ::dup2(::fileno(out_), STDOUT_FILENO);
  ::dup2(::fileno(err_), STDERR_FILENO);
}

void OutputCapture::restore() {
  std::fflush(stdout);
  std::fflush(stderr);
  // Nothing was redirected, or it was restored already.
  if (saved_out_ < 0) return;
  ::dup2(saved_out_, STDOUT_FILENO);
  ::dup2(saved_err_, STDERR_FILENO);
  ::close(saved_out_);
  ::close(saved_err_);
  saved_out_ = saved_err_ = -1;
}

}  // namespace vorn::platform
