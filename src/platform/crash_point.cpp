#include "platform/crash_point.h"

#include <atomic>
#include <cstdlib>
#include <string>

#include "platform/native.h"

namespace vorn::platform {

namespace {

struct Armed {
  std::string name;
  int on_hit = 1;
  std::atomic<int> hits{0};
};

// Read once; a malformed count arms the first hit.
Armed& armed() {
  static Armed* a = [] {
    auto* out = new Armed;
    const char* env = std::getenv("VORN_CRASH_POINT");
    if (env == nullptr) return out;
    std::string text(env);
    auto colon = text.find(':');
    out->name = text.substr(0, colon);
    if (colon != std::string::npos) {
      int n = std::atoi(text.c_str() + colon + 1);
      if (n > 0) out->on_hit = n;
    }
    return out;
  }();
  return *a;
}

}  // namespace

void crash_point(std::string_view name) {
  Armed& a = armed();
  if (a.name.empty() || a.name != name) return;
  if (a.hits.fetch_add(1) + 1 == a.on_hit) native::kill_own_process();
}

}  // namespace vorn::platform
