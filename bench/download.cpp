// A verified download of a 256 MiB program file from the fake cloud on loopback: throughput, and the peak memory
// the download adds (the fake's copy of the file is made before the peak is reset), which stays flat because the
// body streams to disk in 64 KiB chunks and the hash reads 1 MiB at a time.
#include <benchmark/benchmark.h>
#include <openssl/sha.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "bench_support.h"
#include "cloud/manifest.h"
#include "fake_cloud/fake_cloud.h"

namespace {


void BM_VerifiedDownload256MiB(benchmark::State& state) {
  constexpr std::size_t kSize = vorn::cloud::kMaxDownloadSize;
  auto bytes = std::make_shared<std::string>(kSize, '\0');
  for (std::size_t i = 0; i < kSize; ++i) (*bytes)[i] = static_cast<char>((i * 2654435761u) >> 13);
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(bytes->data()), bytes->size(), digest);

  vorn::fake_cloud::FakeCloud cloud;
  cloud.set_file("/files/vorn.exe", bytes);
  vorn::cloud::UpdateManifest m;
  m.version = "0.2.158";
  m.url = cloud.base() + "/files/vorn.exe";
  m.sha256 = vorn::cloud::hex_encode(digest);
  m.size = kSize;
  const auto dir = std::filesystem::temp_directory_path() / "vorn-bench-download";
  std::filesystem::create_directories(dir);
  const auto dest = dir / "staged.exe";

  for (auto _ : state) {
    state.PauseTiming();
    std::filesystem::remove(dest);
    vorn::bench::restart_peak_resident();  // the peak starts again from the present size
    const long before = vorn::bench::resident_kib();
    state.ResumeTiming();
    auto r = vorn::cloud::download_verified(m, dest, "Bearer site.secret");
    if (!r) state.SkipWithError(r.error().message.c_str());
    state.PauseTiming();
    state.counters["peak_added_MiB"] = static_cast<double>(vorn::bench::peak_resident_kib() - before) / 1024.0;
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kSize));
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_VerifiedDownload256MiB)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3);

}  // namespace

BENCHMARK_MAIN();
