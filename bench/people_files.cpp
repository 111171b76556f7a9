// The people files of a large site on a real database file.
//
//   BM_UserCardExport/type: export_user_cards of 65,535 people (every position of the range filled, each with an
//     access row and a profile) as 0 csv, 1 xlsx, 2 txt (Big5); file_MiB is the file's size.
//   BM_ConvertWorkbook: the conversion of a workbook of 50,000 people in the default layout, shared strings in
//     stored parts so that the file is about 24 MiB (the largest a 32 MiB Base64 body carries); peak_rss_MiB is
//     the process's peak resident memory during the run.
//   BM_DefaultUsrRoute: GET /api/people/import/default-usr over loopback for a Default.usr of 50,000 records
//     (28,800,000 bytes) at its fixed place, answered as the canonical CSV.
//   build/release/bench/bench_people_files
#include <benchmark/benchmark.h>

#include <fstream>
#include <map>
#include <string>

#include <fmt/format.h>

#include "bench_server.h"
#include "bench_support.h"
#include "platform/environment.h"
#include "core/database.h"
#include "core/xlsx_writer.h"
#include "people_io/import_convert.h"
#include "people_io/user_card_export.h"

namespace {

using vorn::bench::bench_dir;
using vorn::bench::must;

void reset_peak_memory() { vorn::bench::restart_peak_resident(); }
double peak_rss_mib() { return static_cast<double>(vorn::bench::peak_resident_kib()) / 1024.0; }

vorn::core::Db& export_site() {
  static std::optional<vorn::core::Db> db;
  if (db) return *db;
  const std::string path = (bench_dir() / "people_files_export.db").string();
  vorn::bench::remove_database_files(path);
  db = must(vorn::core::open_database(path));
  must(db->exec("BEGIN"));
  for (std::int64_t u = 1; u <= 65535; ++u) {
    must(db->run("INSERT INTO users(user_no,card_tag,card_display,emp_id,name,alias,pin) VALUES(?1,?2,'',?3,?4,'',?5)",
                 u, 1'000'000 + u, fmt::format("E{}", u), fmt::format("員工{}", u), u % 9000));
    must(db->run("INSERT INTO user_access(user_no,mode,zone,group_id) VALUES(?1,1,0,1)", u));
    must(db->run("INSERT INTO legacy_user_profiles(user_no,address,phone,valid_from) VALUES(?1,'台北市中正區重慶南路一段',"
                 "'0912345678','2024-01-02')",
                 u));
  }
  must(db->exec("COMMIT"));
  return *db;
}

void BM_UserCardExport(benchmark::State& state) {
  static constexpr const char* kTypes[] = {"csv", "xlsx", "txt"};
  auto& db = export_site();
  std::size_t size = 0;
  for (auto _ : state) {
    auto file = must(vorn::people_io::export_user_cards(db, kTypes[state.range(0)], 1, 65535));
    size = file.bytes.size();
    benchmark::DoNotOptimize(file.bytes.data());
  }
  state.SetLabel(kTypes[state.range(0)]);
  state.counters["file_MiB"] = static_cast<double>(size) / (1 << 20);
  state.counters["people/s"] = benchmark::Counter(65535.0, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_UserCardExport)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

// A ZIP container of stored entries, as some writers make them: the size on disk is the size of the parts.
std::string stored_zip(const std::vector<std::pair<std::string, std::string>>& parts) {
  const auto put32 = [](std::string& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
  };
  std::string out, central;
  for (const auto& [name, data] : parts) {
    const auto offset = static_cast<std::uint32_t>(out.size());
    const auto size = static_cast<std::uint32_t>(data.size());
    const auto length = static_cast<std::uint16_t>(name.size());
    std::string local = vorn::core::write_zip_header(vorn::core::kZipLocalSignature, false, 0, size, size, length);
    local[8] = 0;  // stored
    out += local + name + data;
    std::string entry = vorn::core::write_zip_header(vorn::core::kZipCentralSignature, true, 0, size, size, length);
    entry[10] = 0;
    entry.append(10, '\0');
    put32(entry, offset);
    central += entry + name;
  }
  std::string end = "PK\x05\x06";
  end.append(4, '\0');
  const auto count = static_cast<std::uint16_t>(parts.size());
  for (int k = 0; k < 2; ++k) end += std::string{static_cast<char>(count & 0xFF), static_cast<char>(count >> 8)};
  put32(end, static_cast<std::uint32_t>(central.size()));
  put32(end, static_cast<std::uint32_t>(out.size()));
  end.append(2, '\0');
  return out + central + end;
}

// A workbook of the default layout with its header row and `people` rows, every text a shared string as a
// spreadsheet program saves it, the address long enough that the file is about 24 MiB.
std::string big_workbook(std::size_t people) {
  std::vector<std::string> strings;
  std::map<std::string, std::size_t> index;
  std::string sheet = "<worksheet><sheetData>";
  // Whole numbers without a leading zero are number cells, every other text a shared string written once.
  const auto row = [&](std::size_t r, const std::vector<std::string>& cells) {
    sheet += fmt::format("<row r=\"{}\">", r);
    for (std::size_t c = 0; c < cells.size(); ++c) {
      const std::string& text = cells[c];
      if (text.empty()) continue;
      const std::string at = vorn::core::column_letters(c) + std::to_string(r);
      if (text.find_first_not_of("0123456789") == std::string::npos && (text[0] != '0' || text == "0")) {
        sheet += "<c r=\"" + at + "\"><v>" + text + "</v></c>";
        continue;
      }
      auto [it, added] = index.try_emplace(text, strings.size());
      if (added) strings.push_back(text);
      sheet += fmt::format("<c r=\"{}\" t=\"s\"><v>{}</v></c>", at, it->second);
    }
    sheet += "</row>";
  };
  row(1, {"Addres", "Card #", "Name", "PIN", "Dep.(1)", "Group", "Zone", "UserID", "Car #", "Level", "Begin", "Expiry",
          "Mode", "VISA_ID", "Address", "TEL#1", "TEL#2"});
  for (std::size_t i = 1; i <= people; ++i) {
    row(i + 1, {std::to_string(i), fmt::format("{:05}:{:05}", i >> 16, i & 0xFFFF), fmt::format("員工{}", i), "0", "",
                "0", "0", fmt::format("E{}", i), "", "0", "20240102", "20791231N", "1xxxx", "",
                fmt::format("中正區{}號", i), "", ""});
  }
  sheet += "</sheetData></worksheet>";
  std::string shared = fmt::format("<sst count=\"{}\">", strings.size());
  for (const std::string& t : strings) shared += "<si><t>" + t + "</t></si>";
  shared += "</sst>";
  return stored_zip({{"xl/sharedStrings.xml", shared}, {"xl/worksheets/sheet1.xml", sheet}});
}

void BM_ConvertWorkbook(benchmark::State& state) {
  const std::string path = (bench_dir() / "people_files_convert.db").string();
  vorn::bench::remove_database_files(path);
  auto db = must(vorn::core::open_database(path));
  const std::string book = big_workbook(50'000);
  reset_peak_memory();
  std::size_t csv = 0;
  for (auto _ : state) {
    auto result = must(vorn::people_io::handle_people_import_convert(db, "people.xlsx", book, true));
    csv = result.csv.size();
  }
  state.counters["file_MiB"] = static_cast<double>(book.size()) / (1 << 20);
  state.counters["csv_MiB"] = static_cast<double>(csv) / (1 << 20);
  state.counters["peak_rss_MiB"] = peak_rss_mib();
}
BENCHMARK(BM_ConvertWorkbook)->Unit(benchmark::kMillisecond)->Iterations(3);

void put_utf16(std::string& record, std::size_t at, const std::u16string& text) {
  for (char16_t c : text) {
    record[at++] = static_cast<char>(c & 0xFF);
    record[at++] = static_cast<char>(c >> 8);
  }
}

void BM_DefaultUsrRoute(benchmark::State& state) {
  const auto root = bench_dir() / "people_files_windows";
  vorn::platform::set_environment_variable("VORN_WINDOWS_ROOT", root.string());
  const auto folder = root / "C" / "Program Files (x86)" / "701Kelvo";
  std::filesystem::create_directories(folder);
  {
    std::string file(50'000 * 576, '\0');
    for (std::size_t n = 1; n < 50'000; ++n) {
      std::string r(576, '\0');
      r[0] = static_cast<char>(n & 0xFF);
      r[2] = static_cast<char>(n & 0xFF);
      r[3] = static_cast<char>((n >> 8) & 0xFF);
      put_utf16(r, 16, u"E" + std::u16string(1, static_cast<char16_t>(u'0' + n % 10)));
      put_utf16(r, 56, u"王小明");
      put_utf16(r, 404, u"台北市中正區重慶南路一段");
      file.replace(n * 576, 576, r);
    }
    std::ofstream(folder / "Default.usr", std::ios::binary).write(file.data(), static_cast<std::streamsize>(file.size()));
  }
  vorn::bench::BenchSession session;
  vorn::bench::remove_database_files((bench_dir() / "people_files_route.db").string());
  const auto server = vorn::bench::start_program_server(
      [&](vorn::core::Db& db) { session = vorn::bench::sign_in_bench(db, {"people"}); },
      (bench_dir() / "people_files_route.db").string());
  const std::string request = "GET /api/people/import/default-usr HTTP/1.1\r\nHost: " +
                              vorn::bench::loopback_host(server.port) + "\r\nCookie: " + session.cookie +
                              "\r\nConnection: close\r\n\r\n";
  std::size_t size = 0;
  for (auto _ : state) {
    std::string reply = vorn::bench::loopback_request(server.port, request);
    if (vorn::bench::reply_status(reply) != 200) {
      state.SkipWithError(reply.substr(0, 300).c_str());
      break;
    }
    size = reply.size();
  }
  state.counters["reply_MiB"] = static_cast<double>(size) / (1 << 20);
}
BENCHMARK(BM_DefaultUsrRoute)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
