#include "platform/output_capture.h"

namespace vorn::platform {

namespace {
std::string read_all(std::FILE* f) {
  std::string text;
  if (!f) return text;
  std::rewind(f);
  char buf[4096];
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) text.append(buf, n);
  std::fclose(f);
  return text;
}
}  // namespace

OutputCapture::~OutputCapture() {
  if (saved_out_ >= 0) restore();
  if (out_) std::fclose(out_);
  if (err_) std::fclose(err_);
}

CapturedOutput OutputCapture::finish() {
  restore();
  CapturedOutput taken{read_all(out_), read_all(err_)};
  out_ = err_ = nullptr;
  return taken;
}

}  // namespace vorn::platform
