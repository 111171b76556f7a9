#pragma once
// The system's own words for a file that is not there, as the platform's file calls report them: "No such file or
// directory (os error 2)" on Linux, Windows' wording on Windows.
#include <string>

#include "platform/read_file.h"
#include "support/temp_dir.h"

namespace vorn::app {

inline std::string missing_file_text() {
  test::TempDir dir;
  auto read = platform::read_file(dir.path() / "none");
  return read ? std::string() : read.error().message;
}

}  // namespace vorn::app
