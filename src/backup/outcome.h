#pragma once
// What the backup operations that always answer with a message give back: whether they failed, and the message
// for the user either way.
#include <string>

namespace vorn::backup {

struct Outcome {
  bool failed = false;
  std::string message;
};

}  // namespace vorn::backup
