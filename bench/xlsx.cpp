// Time and peak memory of the people workbook at its largest: 65,000 people written by write_xlsx (the export),
// and the same file read back as the people import reads it (read_xlsx, shared strings, read_sheet_rows).
//   build/release/bench/bench_xlsx
// Peak memory is the high-water mark of live heap bytes above the start of one run, counted by a replaced
// operator new (zlib's own few hundred KiB of stream state come from malloc and are not in it). The input (the
// sheet rows, or the file bytes) exists before the run and is not counted.
#include "core/xlsx.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>
#include <fmt/format.h>

namespace {

std::atomic<long long> live_bytes{0};
std::atomic<long long> peak_bytes{0};

void count(long long delta) {
  long long now = live_bytes.fetch_add(delta, std::memory_order_relaxed) + delta;
  long long peak = peak_bytes.load(std::memory_order_relaxed);
  while (now > peak && !peak_bytes.compare_exchange_weak(peak, now, std::memory_order_relaxed)) {
  }
}

}  // namespace

// Every allocation carries its size in a 16-byte header so that delete can count it back.
void* operator new(std::size_t size) {
  auto* p = static_cast<std::size_t*>(std::malloc(size + 16));
  if (!p) throw std::bad_alloc();
  *p = size;
  count(static_cast<long long>(size));
  return reinterpret_cast<char*>(p) + 16;
}
void operator delete(void* p) noexcept {
  if (!p) return;
  auto* base = reinterpret_cast<std::size_t*>(static_cast<char*>(p) - 16);
  count(-static_cast<long long>(*base));
  std::free(base);
}
void operator delete(void* p, std::size_t) noexcept { operator delete(p); }
void* operator new[](std::size_t size) { return operator new(size); }
void operator delete[](void* p) noexcept { operator delete(p); }
void operator delete[](void* p, std::size_t) noexcept { operator delete(p); }

namespace {

using namespace vorn::core;

constexpr int kPeople = 65000;

XlsxSheet people_sheet() {
  static const char* const kDepartments[] = {"行政部", "業務部", "研發部", "製造部", "品保部", "倉儲部"};
  static const char* const kSurnames[] = {"王", "李", "張", "劉", "陳", "楊", "黃", "趙", "吳", "周"};
  XlsxSheet sheet{.name = "人員", .widths = {8, 14, 12, 12, 10, 10, 10, 8, 12, 12, 12, 10, 20}};
  sheet.rows.push_back({"編號", "卡號", "工號", "姓名", "別名", "部門一", "部門二", "密碼", "在職狀態", "到職日",
                        "離職日", "門禁群組", "備註"});
  sheet.rows.reserve(kPeople + 1);
  for (int i = 1; i <= kPeople; ++i) {
    std::string no = std::to_string(i);
    sheet.rows.push_back({no, std::to_string(i % 65536) + ":" + std::to_string(10000 + i % 90000),
                          fmt::format("E{:0>6}", no),
                          std::string(kSurnames[i % 10]) + "小明" + no, i % 7 == 0 ? "阿明" : "", kDepartments[i % 6],
                          i % 3 == 0 ? kDepartments[(i + 1) % 6] : "", std::to_string(1000 + i % 9000),
                          i % 50 == 0 ? "離職" : "在職", "2024-01-02", i % 50 == 0 ? "2025-06-30" : "", "all",
                          i % 11 == 0 ? "夜班 & 假日 <輪值>" : ""});
  }
  return sheet;
}

std::size_t read_people(const std::string& file) {
  auto entries = read_xlsx(file, is_sheet_part);
  if (!entries) std::abort();
  std::vector<std::string> shared;
  std::string* sheet = nullptr;
  for (auto& entry : *entries) {
    strip_xml_prefixes_in_place(entry.data);
    if (entry.name == "xl/sharedStrings.xml") shared = *read_shared_strings(entry.data);
    if (entry.name == "xl/worksheets/sheet1.xml") sheet = &entry.data;
  }
  if (!sheet) std::abort();
  auto rows = read_sheet_rows(*sheet, shared, 1048576, 16384, false);
  if (!rows || rows->size() != kPeople + 1) std::abort();
  return rows->size();
}

// The extra heap of one run above what was live when it began.
template <typename F>
double peak_heap_mib(F&& run) {
  long long base = live_bytes.load();
  peak_bytes.store(base);
  run();
  return static_cast<double>(peak_bytes.load() - base) / (1 << 20);
}

void BM_WritePeopleWorkbook(benchmark::State& state) {
  const std::vector<XlsxSheet> sheets = {people_sheet()};
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::string file = write_xlsx(sheets);
    bytes = file.size();
    benchmark::DoNotOptimize(file.data());
  }
  state.counters["file_MiB"] = static_cast<double>(bytes) / (1 << 20);
  state.counters["peak_heap_MiB"] = peak_heap_mib([&] { benchmark::DoNotOptimize(write_xlsx(sheets).size()); });
}
BENCHMARK(BM_WritePeopleWorkbook)->Unit(benchmark::kMillisecond);

void BM_ReadPeopleWorkbook(benchmark::State& state) {
  std::string file = write_xlsx({people_sheet()});
  for (auto _ : state) benchmark::DoNotOptimize(read_people(file));
  auto entries = read_xlsx(file, is_sheet_part);
  state.counters["sheet_xml_MiB"] = static_cast<double>(entries->at(0).data.size()) / (1 << 20);
  state.counters["peak_heap_MiB"] = peak_heap_mib([&] { read_people(file); });
}
BENCHMARK(BM_ReadPeopleWorkbook)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
