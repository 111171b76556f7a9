// Round trips of one controller exchange (connect, request, reply, close) against the simulator on loopback:
// one station alone, and eight stations behind one address asked by eight threads at once, where the address's
// lock lets one exchange through at a time.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>

#include "controller/clock.h"
#include "controller/exchange.h"
#include "controller_sim/simulator.h"

namespace {

using vorn::controller::encode_frame;
using vorn::controller::with_device_exchange;

vorn::sim::Simulator& simulator() {
  static std::unique_ptr<vorn::sim::Simulator> sim = [] {
    auto s = std::make_unique<vorn::sim::Simulator>();
    for (std::uint8_t station = 1; station <= 8; ++station) s->add_station(station, vorn::sim::Series::E);
    if (auto started = s->start(); !started) std::fprintf(stderr, "%s\n", started.error().message.c_str());
    return s;
  }();
  return *sim;
}

void BM_ExchangeOneStation(benchmark::State& state) {
  const std::string address = simulator().address();
  const auto request = encode_frame(1, vorn::controller::kFuncReadClock);
  for (auto _ : state) {
    auto reply = with_device_exchange(address, request);
    if (!reply) state.SkipWithError(reply.error().message.c_str());
    benchmark::DoNotOptimize(reply);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ExchangeOneStation)->UseRealTime();

void BM_ExchangeEightStationsOneAddress(benchmark::State& state) {
  const std::string address = simulator().address();
  const auto request = encode_frame(static_cast<std::uint8_t>(state.thread_index() + 1),
                                    vorn::controller::kFuncReadClock);
  for (auto _ : state) {
    auto reply = with_device_exchange(address, request);
    if (!reply) state.SkipWithError(reply.error().message.c_str());
    benchmark::DoNotOptimize(reply);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ExchangeEightStationsOneAddress)->Threads(8)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
