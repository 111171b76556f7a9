#include "platform/deadline.h"

namespace vorn::platform {

namespace {
thread_local std::optional<std::int64_t> current;
}  // namespace

std::optional<std::int64_t> thread_deadline_ms() { return current; }

ScopedDeadline::ScopedDeadline(std::int64_t steady_ms) : earlier_(current) { current = steady_ms; }

ScopedDeadline::~ScopedDeadline() { current = earlier_; }

}  // namespace vorn::platform
