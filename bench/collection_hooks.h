#pragma once
// The collection hooks of the benchmarks that run the collection loop: every controller is E series, nothing is
// probed, and the clock check at the idle pass is a fixed reading without an exchange (it is not what is measured).
#include <optional>
#include <string>
#include <string_view>

#include "events/collection.h"

namespace vorn::bench {

inline vorn::events::CollectionHooks hooks() {
  vorn::events::CollectionHooks h;
  h.device_model = [](vorn::core::Db&, std::string_view) -> vorn::Result<std::string> { return std::string("E"); };
  h.detect_device_model = [](std::string_view, std::uint8_t, std::int64_t) { return std::optional<std::string>(); };
  h.record_probe_health = [](vorn::core::Db&, std::string_view, bool, std::string_view) -> vorn::Result<void> {
    return {};
  };
  h.read_device_clock = [](std::string_view, std::uint8_t) -> vorn::Result<vorn::controller::ClockRecord> {
    return vorn::controller::ClockRecord{25, 1, 1, 8, 0, 0, 4};
  };
  h.record_device_clock = [](vorn::core::Db&, std::string_view, std::optional<std::int64_t>,
                             std::string_view) -> vorn::Result<void> { return {}; };
  return h;
}

}  // namespace vorn::bench
