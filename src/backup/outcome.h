#pragma once
// What the backup operations that always answer with a message give back: whether they failed, the message for
// the user either way, and whether the live data was replaced.
#include <string>

namespace vorn::backup {

struct Outcome {
  bool failed = false;
  std::string message;
  // The live database now holds other data than the request found (a restore or a clear-all went through, or
  // its roll-back failed): nothing of the request's session belongs in it any more.
  bool data_replaced = false;
};

}  // namespace vorn::backup
