#pragma once
// This process's standard output and standard error taken into files for a while and then given back, so a test
// can run the command line's main in its own process and read what it printed.
#include <cstdio>
#include <string>

namespace vorn::platform {

struct CapturedOutput {
  std::string out;
  std::string err;
};

class OutputCapture {
 public:
  // From here on, what this process writes to either stream goes to a temporary file of its own.
  OutputCapture();
  // Gives the streams back when finish was not called.
  ~OutputCapture();
  OutputCapture(const OutputCapture&) = delete;
  OutputCapture& operator=(const OutputCapture&) = delete;
  // Gives the streams back and what was written to each meanwhile.
  CapturedOutput finish();

 private:
  void restore();  // the system's side, in posix/ or windows/

  std::FILE* out_ = nullptr;
  std::FILE* err_ = nullptr;
  int saved_out_ = -1;  // the streams' own descriptors while they point at the files
  int saved_err_ = -1;
};

}  // namespace vorn::platform
