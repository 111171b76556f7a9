#pragma once
// What the backup benchmarks share: a large site's database of a given size, built once per run in the scratch
// folder, and the event writers that collection runs beside a backup.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>
#include <fmt/format.h>

#include "bench_support.h"
#include "core/database.h"

namespace vorn::bench {

inline constexpr std::int64_t kMiB = 1024 * 1024;

// A site database of about size_mib: the people of a large site, then events as collection stores them, in
// transactions of 20,000.
inline const std::string& site_database(std::int64_t size_mib) {
  static std::map<std::int64_t, std::string> made;
  auto& path = made[size_mib];
  if (!path.empty()) return path;
  namespace fs = std::filesystem;
  path = (bench_dir() / ("site-" + std::to_string(size_mib) + ".db")).string();
  auto db = must(core::open_database(path));
  // 16,000 people, each with the profile row that refers to it, so the foreign-key check has rows to follow.
  must(db.exec("BEGIN"));
  for (int u = 1; u <= 16000; ++u) {
    must(db.run("INSERT INTO users(user_no,card_tag,card_display,emp_id,name) VALUES(?1,?2,?3,?4,'王小明')", u,
                1000000 + u, fmt::format("00{}", 1000000 + u), fmt::format("E{}", u)));
    must(db.run("INSERT INTO legacy_user_profiles(user_no,national_id) VALUES(?1,'A123456789')", u));
  }
  must(db.exec("COMMIT"));
  std::int64_t n = 0;
  while (static_cast<std::int64_t>(fs::file_size(path)) +
             static_cast<std::int64_t>(fs::exists(path + "-wal") ? fs::file_size(path + "-wal") : 0) <
         size_mib * kMiB) {
    must(db.exec("BEGIN"));
    for (int i = 0; i < 20000; ++i, ++n) {
      // Borrowed from the statement cache, so preparing once per row costs a lookup.
      auto stmt = must(db.prepare(
          "INSERT INTO access_events(node,event_time,func_code,event_name,user_no,card_tag,card_display,"
          "name_snapshot,device_name_snapshot,device_node_snapshot,port) VALUES(?1,?2,1,'刷卡通過',?3,?4,?5,'王小明',"
          "'大門',?1,1)"));
      const int node = static_cast<int>(n % 50) + 1;
      const std::int64_t second = n / 50;
      char when[32];
      std::snprintf(when, sizeof when, "2025-%02d-%02d %02d:%02d:%02d", static_cast<int>((second / 2592000) % 12 + 1),
                    static_cast<int>((second / 86400) % 28 + 1), static_cast<int>((second / 3600) % 24),
                    static_cast<int>((second / 60) % 60), static_cast<int>(second % 60));
      must(stmt.bind_all(node, std::string(when), static_cast<int>(n % 16000) + 1,
                         static_cast<std::int64_t>(1000000 + n % 16000), "00" + std::to_string(1000000 + n % 16000)));
      must(stmt.run());
    }
    must(db.exec("COMMIT"));
  }
  must(db.exec("PRAGMA wal_checkpoint(TRUNCATE)"));
  return path;
}

// Collection writing beside a backup until stopped: one writer inserting an event every 100 ms and `controllers`
// more each inserting one every 1.5 s, every insert its own committed transaction. longest_wait_ms is the longest
// time one insert took from its BEGIN IMMEDIATE to its commit.
class Writers {
 public:
  Writers(const std::string& path, int controllers) {
    threads_.emplace_back([this, path] { write(path, 100, 0, 1); });
    for (int c = 1; c <= controllers; ++c)
      threads_.emplace_back([this, path, c, controllers] { write(path, 1500, c, controllers + 1); });
  }
  ~Writers() {
    stop_ = true;
    for (auto& t : threads_) t.join();
  }
  long long inserted() const { return inserted_.load(); }
  double longest_wait_ms() const { return static_cast<double>(longest_us_.load()) / 1000.0; }

 private:
  void write(const std::string& path, int period_ms, int node, int spread) {
    auto db = core::open_database(path);
    if (!db) return;
    // Start the controllers spread over their period, as real ones would be.
    std::this_thread::sleep_for(std::chrono::milliseconds(period_ms * node / spread));
    for (std::int64_t i = 0; !stop_.load(); ++i) {
      const auto start = std::chrono::steady_clock::now();
      auto tx = core::Transaction::begin(*db, core::Transaction::Kind::immediate);
      if (tx &&
          db->run("INSERT INTO access_events(node,event_time,func_code,user_no,card_tag) "
                  "VALUES(?1,datetime('now','localtime'),1,?2,?3)",
                  node + 100, i, static_cast<std::int64_t>(node) * 1000000 + i) &&
          tx->commit()) {
        ++inserted_;
        const long long us =
            std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start).count();
        long long seen = longest_us_.load();
        while (us > seen && !longest_us_.compare_exchange_weak(seen, us)) {
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(period_ms));
    }
  }
  std::atomic<bool> stop_{false};
  std::atomic<long long> inserted_{0};
  std::atomic<long long> longest_us_{0};
  std::vector<std::thread> threads_;
};

}  // namespace vorn::bench
