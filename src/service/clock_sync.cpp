#include "service/clock_sync.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <optional>
#include <memory>
#include <mutex>

#include "controller/address.h"
#include "controller/clock_write.h"
#include "controller/device_lock.h"
#include "controller/health.h"
#include "controller/user_read.h"
#include "core/database.h"
#include "core/settings.h"
#include "core/text.h"
#include "platform/clock.h"
#include "platform/thread.h"
#include "web/reply.h"

namespace vorn::service {

namespace {

constexpr int kMaxClockTimes = 4;
constexpr std::int64_t kCheckToleranceSeconds = 60;

std::string hhmm_of(const std::tm& t) {
  char out[6];
  std::snprintf(out, sizeof out, "%02d:%02d", t.tm_hour, t.tm_min);
  return out;
}

Result<void> set_flag(core::Db& db, std::string_view key, bool on) {
  TRY(core::set_setting(db, key, on ? "1" : "0"));
  return {};
}

}  // namespace

ClockSchedule default_clock_schedule() { return ClockSchedule{}; }

bool is_clock_slot_time(std::string_view t) {
  auto digit = [](char c) { return c >= '0' && c <= '9'; };
  if (t.size() != 5 || !digit(t[0]) || !digit(t[1]) || t[2] != ':' || !digit(t[3]) || !digit(t[4])) return false;
  return (t[0] - '0') * 10 + (t[1] - '0') <= 23 && (t[3] - '0') * 10 + (t[4] - '0') <= 59;
}

Result<ClockSchedule> read_clock_schedule(core::Db& db) {
  ClockSchedule s;
  if (auto v = TRY(core::get_setting(db, "clock_sync_enabled"))) s.enabled = *v == "1";
  if (auto v = TRY(core::get_setting(db, "clock_sync_startup"))) s.at_startup = *v == "1";
  if (auto v = TRY(core::get_setting(db, "clock_sync_times"))) {
    s.times.clear();
    for (std::string_view piece : core::split(*v, ','))
      if (!piece.empty()) s.times.emplace_back(piece);
  }
  return s;
}

Result<void> save_clock_schedule(core::Db& db, const ClockSchedule& schedule) {
  if (schedule.times.size() > kMaxClockTimes) return fail("最多 4 組校時時間");
  for (const std::string& t : schedule.times)
    if (!is_clock_slot_time(t)) return fail("時間「" + t + "」格式須為 HH:MM");
  std::vector<std::string> times = schedule.times;
  std::sort(times.begin(), times.end());
  times.erase(std::unique(times.begin(), times.end()), times.end());
  std::string joined;
  for (const std::string& t : times) joined += (joined.empty() ? "" : ",") + t;
  auto tx = TRY(core::Transaction::begin(db, core::Transaction::Kind::immediate));
  TRY(set_flag(db, "clock_sync_enabled", schedule.enabled));
  TRY(set_flag(db, "clock_sync_startup", schedule.at_startup));
  TRY(core::set_setting(db, "clock_sync_times", joined));
  return tx.commit();
}

std::vector<std::string> due_clock_slots(const std::vector<std::string>& times, const std::tm& now) {
  const std::string now_hhmm = hhmm_of(now);
  const int now_seconds = now.tm_hour * 3600 + now.tm_min * 60 + now.tm_sec;
  std::vector<std::string> due;
  for (const std::string& t : times) {
    if (!is_clock_slot_time(t) || t > now_hhmm) continue;
    const int slot_seconds = ((t[0] - '0') * 10 + (t[1] - '0')) * 3600 + ((t[3] - '0') * 10 + (t[4] - '0')) * 60;
    const int late = now_seconds - slot_seconds;
    if (late >= -59 && late <= 599) due.push_back(t);
  }
  return due;
}

Result<std::string> handle_clock_schedule(core::Db& db) {
  ClockSchedule s = TRY(read_clock_schedule(db));
  std::string out = std::string("{\"ok\":true,\"enabled\":") + (s.enabled ? "true" : "false") +
                    ",\"at_startup\":" + (s.at_startup ? "true" : "false") + ",\"times\":[";
  for (std::size_t i = 0; i < s.times.size(); ++i)
    out += (i ? ",\"" : "\"") + web::json_escape(s.times[i]) + "\"";
  out += "],\"runs\":[";
  auto stmt = TRY(db.prepare(
      "SELECT slot,run_date,started_at,ok,failed,detail FROM clock_sync_runs ORDER BY id DESC LIMIT 5"));
  bool first = true;
  while (TRY(stmt.step())) {
    out += first ? "" : ",";
    first = false;
    out += "{\"slot\":\"" + web::json_escape(stmt.text(0)) + "\",\"date\":\"" + web::json_escape(stmt.text(1)) +
           "\",\"started_at\":\"" + web::json_escape(stmt.text(2)) + "\",\"ok\":" + std::to_string(stmt.int64(3)) +
           ",\"failed\":" + std::to_string(stmt.int64(4)) + ",\"detail\":\"" + web::json_escape(stmt.text(5)) +
           "\"}";
  }
  return out + "]}";
}

std::vector<AddressNodes> group_by_address(const std::vector<controller::DeviceAddressNode>& controllers) {
  std::map<std::string, std::vector<std::uint8_t>> groups;
  for (const controller::DeviceAddressNode& c : controllers) groups[c.address].push_back(c.node);
  return {groups.begin(), groups.end()};
}

std::vector<ClockSyncResult> sync_address_clocks(const std::string& db_path, const std::string& address,
                                                 const std::vector<std::uint8_t>& nodes, bool check_first) {
  // Readings are only recorded; without a connection the clocks are still set.
  auto db = core::open_database(db_path);
  auto record = [&](const std::string& key, const controller::ClockRecord& clock, std::int64_t host_ms) {
    if (db) (void)controller::record_device_clock(*db, key, controller::clock_drift(clock, host_ms),
                                                  controller::format_device_clock(clock));
  };
  std::vector<ClockSyncResult> results;
  for (std::uint8_t node : nodes) {
    const std::string key = controller::format_device_key(address, node);
    if (check_first) {
      auto reading = controller::read_device_clock(address, node);
      if (!reading) {
        results.push_back({false, key + "：讀取時鐘失敗，未校時（" + reading.error().message + "）"});
        continue;
      }
      const std::int64_t now = platform::unix_ms();
      auto host = controller::host_clock_record(now);
      auto drift = controller::clock_drift(*reading, now);
      if (host && drift && controller::decode_device_clock(*reading) && host->weekday == reading->weekday &&
          *drift >= -kCheckToleranceSeconds && *drift <= kCheckToleranceSeconds) {
        record(key, *reading, now);
        results.push_back({true, key + "：時間正確，未寫入"});
        continue;
      }
    }
    controller::ClockWriteOutcome outcome;
    {
      auto lock = controller::device_lock(address);
      std::lock_guard guard(*lock);
      auto written = controller::host_clock_record(platform::unix_ms());
      if (!written) {
        results.push_back({false, key + "：主機時間超出卡機可表示範圍（2000～2099）"});
        continue;
      }
      outcome = controller::write_clock_checked(address, node, *written);
    }
    if (outcome.back) record(key, *outcome.back, platform::unix_ms());
    results.push_back({outcome.check == controller::WriteCheck::Matches,
                       key + "：" + std::string(controller::write_check_text(outcome.check))});
  }
  return results;
}

void run_clock_sync(const std::string& db_path, const std::string& slot, const std::string& run_date,
                    bool check_first) {
  std::int64_t run_id = 0;
  {
    auto db = core::open_database(db_path);
    if (!db) return;
    auto inserted = db->run("INSERT OR IGNORE INTO clock_sync_runs(slot,run_date) VALUES(?1,?2)", slot, run_date);
    if (!inserted || *inserted == 0) return;
    run_id = db->last_insert_rowid();
  }

  std::int64_t ok = 0, failed = 0;
  std::vector<std::string> lines;
  auto db = core::open_database(db_path);
  if (!db) {
    lines.push_back("資料庫無法開啟");
  } else {
    auto controllers = controller::list_device_addresses(*db);
    // An unreadable list leaves the run with nothing to set.
    std::vector<AddressNodes> groups = controllers ? group_by_address(*controllers) : std::vector<AddressNodes>();
    struct Running {
      platform::Thread thread;
      std::shared_ptr<std::optional<std::vector<ClockSyncResult>>> results;
    };
    std::vector<Running> running;
    for (const AddressNodes& g : groups) {
      auto results = std::make_shared<std::optional<std::vector<ClockSyncResult>>>();
      auto thread = platform::spawn_thread([=] {
        try {
          *results = sync_address_clocks(db_path, g.first, g.second, check_first);
        } catch (...) {
          results->reset();  // a thread that ends abnormally contributes nothing
        }
      });
      if (thread) running.push_back({std::move(*thread), results});
    }
    for (Running& r : running) {
      r.thread.join();
      if (!*r.results) continue;
      for (const ClockSyncResult& one : **r.results) {
        if (one.ok) {
          ++ok;
        } else {
          ++failed;
          lines.push_back(one.line);
        }
      }
    }
  }
  std::string detail;
  for (const std::string& l : lines) detail += (detail.empty() ? "" : "\n") + l;
  if (!db) db = core::open_database(db_path);
  if (db) (void)db->run("UPDATE clock_sync_runs SET ok=?1,failed=?2,detail=?3 WHERE id=?4", ok, failed, detail, run_id);
}

}  // namespace vorn::service
