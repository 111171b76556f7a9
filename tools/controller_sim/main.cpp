// vorn_controller_sim: a simulated controller for trying the system without one.
//   vorn_controller_sim [--host 127.0.0.1] [--port N] [--model E|H] [--stations 1,2,...] [--events N]
//                       [--reader 3DO-1500|9000] [--writes answered|unanswered] [--seed <file>]
// It listens on a loopback address (port 0: any free port), prints where, then prints every frame it receives
// (RX) and sends (TX) until it is stopped with Ctrl-C. While it runs, a line "event [user position] [function]
// [card]" on standard input records one event at the simulated clock's time on every station (default a card pass
// of user position 1 with the card 1:<position>), so that someone watching the system can see an event arrive; the
// card, a decimal number or "high:low", lets a test present a card nobody holds yet (position 0). --seed names a
// file of the people's cards and fingerprint templates the stations start with (controller_sim/seed.h gives its
// lines).
#include <cstdio>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "controller_sim/seed.h"
#include "controller_sim/simulator.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/read_file.h"
#include "platform/stop_request.h"
#include "platform/thread.h"

namespace {

constexpr const char* kUsage =
    "用法: vorn_controller_sim [--host 127.0.0.1] [--port <埠號>] [--model E|H] [--stations <站號>[,<站號>...]] "
    "[--events <筆數>] [--reader 3DO-1500|9000] [--writes answered|unanswered] [--seed <種子檔>]";

bool parse_number(const std::string& text, unsigned long max, unsigned long& out) {
  if (text.empty() || text.size() > 6) return false;
  unsigned long v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<unsigned long>(c - '0');
  }
  if (v > max) return false;
  out = v;
  return true;
}

int usage_error(const std::string& why) {
  std::fprintf(stderr, "錯誤: %s\n%s\n", why.c_str(), kUsage);
  return 2;
}

int seed_error(const std::string& why) {
  std::fprintf(stderr, "錯誤: %s\n", why.c_str());
  return 2;
}

// The host's local time as clock bytes, so the simulated clock starts near the real one.
vorn::sim::ClockBytes host_clock() {
  std::tm t = vorn::platform::local_tm(vorn::platform::unix_ms() / 1000);
  int year = t.tm_year + 1900;
  if (year < 2000 || year > 2099) year = 2025;
  return {static_cast<std::uint8_t>(t.tm_sec), static_cast<std::uint8_t>(t.tm_min),
          static_cast<std::uint8_t>(t.tm_hour), static_cast<std::uint8_t>(t.tm_wday + 1),
          static_cast<std::uint8_t>(t.tm_mday), static_cast<std::uint8_t>(t.tm_mon + 1),
          static_cast<std::uint8_t>(year - 2000)};
}

// A card as typed: a decimal number below 4294967295, or the high and low halves as "high:low".
bool parse_card(const std::string& text, std::uint32_t& out) {
  const auto colon = text.find(':');
  unsigned long high = 0, low = 0;
  if (colon == std::string::npos) {
    if (text.empty() || text.size() > 10 || text.find_first_not_of("0123456789") != std::string::npos) return false;
    const unsigned long long v = std::stoull(text);
    if (v >= 0xFFFFFFFFull) return false;
    out = static_cast<std::uint32_t>(v);
    return true;
  }
  if (!parse_number(text.substr(0, colon), 65535, high) || !parse_number(text.substr(colon + 1), 65535, low))
    return false;
  out = static_cast<std::uint32_t>((high << 16) | low);
  return out != 0xFFFFFFFFu;
}

// Reads "event [user position] [function] [card]" lines until standard input ends; other lines are answered
// with the form they must take.
void read_commands(vorn::sim::Simulator& sim, const std::vector<std::uint8_t>& stations) {
  std::string line;
  while (std::getline(std::cin, line)) {
    std::istringstream words(line);
    std::string command, user_text, func_text, card_text;
    words >> command >> user_text >> func_text >> card_text;
    if (command.empty()) continue;
    unsigned long user = 1, func = 11;
    std::uint32_t card = 0;
    if (command != "event" || (!user_text.empty() && !parse_number(user_text, 65535, user)) ||
        (!func_text.empty() && !parse_number(func_text, 255, func)) ||
        (!card_text.empty() && !parse_card(card_text, card))) {
      std::printf("指令格式: event [用戶位置] [功能碼] [卡號]\n");
      std::fflush(stdout);
      continue;
    }
    for (std::uint8_t s : stations) {
      sim.with_station(s, [&](vorn::sim::Station& st) {
        const vorn::sim::ClockBytes now = st.clock_now();
        vorn::sim::SimEvent e;
        e.func = static_cast<std::uint8_t>(func);
        e.user_no = static_cast<std::uint16_t>(user);
        e.card = card_text.empty() ? 0x10000u + static_cast<std::uint32_t>(user) : card;
        e.second = now[0], e.minute = now[1], e.hour = now[2], e.weekday = now[3], e.day = now[4];
        e.month = now[5], e.year = now[6];
        st.record_event(e);
      });
      std::printf("%s\n", fmt::format("已加入事件（站號 {}，用戶位置 {}，功能碼 {}，卡號 {}:{:05}）", s, user, func,
                                       card_text.empty() ? 1 : card >> 16,
                                       card_text.empty() ? user : card & 0xFFFF).c_str());
    }
    std::fflush(stdout);
  }
}

}  // namespace

int main(int argc, char** argv) {
  using vorn::sim::Series;
  vorn::sim::Simulator::Options options;
  Series series = Series::E;
  std::vector<std::uint8_t> stations{1};
  unsigned long events = 0;
  std::uint8_t reader_code = 0;  // the option block's biometric mode code: 0 3DO-1500, 3 Fingerprint 9000
  bool unanswered_writes = false;  // a controller that drops every write's acknowledgement (nothing applied)
  std::string seed_path;
  std::vector<std::string> args(argv + 1, argv + argc);
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "-h" || a == "--help") {
      std::printf("%s\n", kUsage);
      return 0;
    }
    if (i + 1 >= args.size()) return usage_error("參數 " + a + " 缺少值");
    const std::string& v = args[++i];
    unsigned long n = 0;
    if (a == "--host") {
      options.host = v;
    } else if (a == "--port") {
      if (!parse_number(v, 65535, n)) return usage_error("埠號須為 0~65535");
      options.port = static_cast<std::uint16_t>(n);
    } else if (a == "--model") {
      if (v != "E" && v != "H") return usage_error("型號須為 E 或 H");
      series = v == "E" ? Series::E : Series::H;
    } else if (a == "--stations") {
      stations.clear();
      std::size_t from = 0;
      while (from <= v.size()) {
        std::size_t comma = v.find(',', from);
        std::string part = v.substr(from, comma == std::string::npos ? std::string::npos : comma - from);
        if (!parse_number(part, 254, n) || n == 0) return usage_error("站號須為 1~254");
        stations.push_back(static_cast<std::uint8_t>(n));
        if (comma == std::string::npos) break;
        from = comma + 1;
      }
    } else if (a == "--events") {
      if (!parse_number(v, 10000, n)) return usage_error("事件筆數須為 0~10000");
      events = n;
    } else if (a == "--reader") {
      if (v != "3DO-1500" && v != "9000") return usage_error("指紋模組須為 3DO-1500 或 9000");
      reader_code = v == "9000" ? 3 : 0;
    } else if (a == "--writes") {
      if (v != "answered" && v != "unanswered") return usage_error("寫入回應須為 answered 或 unanswered");
      unanswered_writes = v == "unanswered";
    } else if (a == "--seed") {
      seed_path = v;
    } else {
      return usage_error("不明的參數 " + a);
    }
  }

  // Before any thread starts, so that only the wait below takes a stop request.
  vorn::platform::hold_stop_requests();
  vorn::platform::ignore_broken_pipes();

  vorn::sim::Simulator sim(options);
  for (std::uint8_t s : stations) {
    sim.add_station(s, series);
    sim.with_station(s, [&](vorn::sim::Station& st) {
      st.clock = host_clock();
      st.clock_running = true;
      st.clock_set_at_ms = vorn::platform::unix_ms();
      if (series == Series::E) st.set_reader_mode(reader_code);
      for (unsigned long i = 0; i < events; ++i) {
        vorn::sim::SimEvent e;
        e.func = 11;
        e.user_no = static_cast<std::uint16_t>(i % 100 + 1);
        e.card = 0x10000u * (i % 7 + 1) + 1000 + static_cast<std::uint32_t>(i);
        e.year = st.clock[6], e.month = st.clock[5], e.day = st.clock[4], e.weekday = st.clock[3];
        e.hour = 8, e.minute = static_cast<std::uint8_t>(i % 60), e.second = static_cast<std::uint8_t>(i % 60);
        st.record_event(e);
      }
    });
  }
  if (!seed_path.empty()) {
    constexpr std::size_t kSeedLimit = 16 * 1024 * 1024;  // far beyond any hand-written file
    auto text = vorn::platform::read_file(vorn::platform::utf8_path(seed_path), kSeedLimit);
    if (!text) return seed_error("無法讀取種子檔 " + seed_path);
    if (text->size() > kSeedLimit) return seed_error("種子檔過大：" + seed_path);
    if (auto seeded = vorn::sim::apply_seed(sim, *text); !seeded) return seed_error(seeded.error().message);
  }
  if (unanswered_writes) {
    vorn::sim::Fault silent;
    silent.kind = vorn::sim::FaultKind::Silence;
    silent.match = vorn::sim::FaultMatch::writes;
    silent.times = -1;
    sim.inject(silent);
  }
  sim.set_trace([](std::string_view dir, vorn::sim::ByteView bytes) {
    std::printf("%.*s %s\n", static_cast<int>(dir.size()), dir.data(), vorn::sim::hex(bytes).c_str());
    std::fflush(stdout);
  });
  if (auto started = sim.start(); !started) {
    std::fprintf(stderr, "錯誤: %s\n", started.error().message.c_str());
    return 1;
  }
  std::string list;
  for (std::uint8_t s : stations) {
    if (!list.empty()) list += ',';
    list += std::to_string(s);
  }
  std::printf("%s\n", fmt::format("模擬卡機監聽 {}（{} 系列，站號 {}）", sim.address(),
                                  series == Series::E ? "E" : "H", list)
                          .c_str());
  std::fflush(stdout);
  if (auto reader = vorn::platform::spawn_detached([&] { read_commands(sim, stations); }); !reader)
    std::fprintf(stderr, "錯誤: %s\n", reader.error().message.c_str());
  vorn::platform::wait_for_stop_request();
  sim.stop();
  return 0;
}
