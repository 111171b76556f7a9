// A collecting process for the crash tests: it starts as the service does (the queue repair and the re-parse of
// start-up recovery), then runs collection passes on one address until a pass has nothing pending, and exits 0.
// The tests start it with VORN_CRASH_POINT set, so that it kills itself at one step between storing an event and
// advancing the controller's queue, and start it again on the same file.
//   collection_child <db> <address>
#include <cstdio>
#include <string>

#include "core/database.h"
#include "events/collection.h"
#include "events/queue_recovery.h"

using namespace vorn;

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "用法: collection_child <db> <address>\n");
    return 2;
  }
  const std::string path = argv[1];
  {
    auto db = core::open_database(path);
    if (!db) {
      std::fprintf(stderr, "%s\n", db.error().message.c_str());
      return 1;
    }
    if (auto r = events::repair_event_queue(*db); !r) std::fprintf(stderr, "%s\n", r.error().message.c_str());
    if (auto r = events::reparse_received_receipts(*db); !r) std::fprintf(stderr, "%s\n", r.error().message.c_str());
  }
  events::CollectionHooks hooks;
  hooks.device_model = [](core::Db& db, std::string_view key) -> Result<std::string> {
    auto m = TRY(db.query_text("SELECT model FROM configured_devices WHERE device_key=?1", key));
    return m.value_or("E");
  };
  hooks.detect_device_model = [](std::string_view, std::uint8_t, std::int64_t) { return std::optional<std::string>(); };
  hooks.record_probe_health = [](core::Db&, std::string_view, bool, std::string_view) -> Result<void> { return {}; };
  hooks.read_device_clock = [](std::string_view, std::uint8_t) -> Result<controller::ClockRecord> {
    return fail("時鐘讀取略過");
  };
  hooks.record_device_clock = [](core::Db&, std::string_view, std::optional<std::int64_t>,
                                 std::string_view) -> Result<void> { return {}; };
  events::AddressCollector collector(path, argv[2], hooks);
  for (int i = 0; i < 100; ++i) {
    if (!collector.run_pass().more_pending) return 0;
  }
  return 3;
}
