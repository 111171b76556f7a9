#pragma once
// What the payroll tests share: payloads of the seven official tables that pass their sync checks, and a fake
// national open-data catalogue on loopback that lists one downloadable resource per source and serves it.
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "payroll/payroll_sources.h"
#include "support/http_fixture.h"

namespace vorn::payroll::test {

// A payload of the source with the rows its check asks for at least (the labour tables ten, the disaster and
// pension tables fifty, the CSV tables twenty or fifty data lines).
inline std::string source_payload(std::string_view key) {
  std::string out;
  auto json_rows = [&](int n, auto row) {
    out = "[";
    for (int i = 1; i <= n; ++i) out += (i > 1 ? "," : "") + row(i);
    out += "]";
  };
  auto csv_rows = [&](std::string header, int n, auto row) {
    out = std::move(header) + "\n";
    for (int i = 1; i <= n; ++i) out += row(i) + "\n";
  };
  if (key == "labor_grade") {
    json_rows(10, [](int i) {
      return fmt::format(R"({{"序號":"{}","適用起日":"114/01/01","月投保薪資":"{}"}})", i, 27000 + i * 1000);
    });
  } else if (key == "labor_share") {
    json_rows(10, [](int i) {
      return fmt::format(
          R"({{"序號":"{}","投保薪資":"{}","勞保普通費率":"11.5%","就保費率":"1%","勞工應負擔保費金額":"{}","單位應負擔保費金額":"{}"}})",
          i, 27000 + i * 1000, 700 + i, 2400 + i);
    });
  } else if (key == "labor_disaster_rate") {
    json_rows(50, [](int i) {
      return fmt::format(R"({{"序號":"{}","費率編號":"{:02}","行業類別":"業別{}","災保費率%":"0.21"}})", i, i, i);
    });
  } else if (key == "labor_pension_grade") {
    json_rows(50, [](int i) {
      return fmt::format(
          R"({{"等級":"{}","實際工資/執行業務所得":"{}至{}","月提繳工資金額/月提繳執行業務所得金額":"{}","生效日":"114/01/01"}})",
          i, 1000 * i + 1, 1000 * (i + 1), 1000 * (i + 1));
    });
  } else if (key == "health_grade") {
    csv_rows("組別級距,投保等級,月投保金額,實際薪資月額", 20, [](int i) {
      return fmt::format("第一組,{},\"{}\",\"{}~{}\"", i, 27000 + i * 1000, 26001 + i * 1000, 27000 + i * 1000);
    });
  } else if (key == "health_share") {
    csv_rows(
        "投保金額等級,月投保金額,本人負擔金額,本人+1眷口負擔金額,本人+2眷口負擔金額,本人+3眷口負擔金額,"
        "投保單位負擔金額",
        50, [](int i) {
          return fmt::format("{},\"{}\",{},{},{},{},{}", i, 27000 + i * 1000, 400 + i, 800 + i, 1200 + i, 1600 + i,
                             1300 + i);
        });
  } else if (key == "withholding_table") {
    csv_rows("每月薪資所得,配偶及受扶養親屬計0人,配偶及受扶養親屬計1人", 20,
             [](int i) { return fmt::format("\"{}~{}\",{},0", 80000 + i * 500, 80500 + i * 500, i * 10); });
  }
  return out;
}

inline std::string sha_of(const std::string& text) {
  return payload_sha256(std::vector<std::uint8_t>(text.begin(), text.end()));
}

inline std::string extension_of(const OfficialSourceSpec& spec) { return spec.format == "CSV" ? "csv" : "json"; }

// The fake catalogue: GET /api/v2/rest/dataset/<id> lists the resources set for that source (by default one,
// "114年1月<catalogue title>" in the source's format, at /files/<key>.<ext>), and /files/... serves the payload
// set for the path (by default source_payload). Every part can be replaced while it runs.
class FakeCatalogue {
 public:
  struct Resource {
    std::string description, format, url;
  };

  explicit FakeCatalogue(vorn::test::HttpFixture::Scheme scheme = vorn::test::HttpFixture::Scheme::http)
      : server_([this](const std::string& target) { return answer(target); }, scheme) {
    for (const OfficialSourceSpec& spec : official_sources()) {
      const std::string path = "/files/" + std::string(spec.key) + "." + extension_of(spec);
      set_resources(spec.key, {{"114年1月" + std::string(spec.catalogue_title), std::string(spec.format),
                                server_.base() + path}});
      set_file(path, source_payload(spec.key));
    }
  }

  CatalogueAccess access() const { return {server_.base(), std::chrono::milliseconds(5000), server_.ca_file()}; }
  std::string base() const { return server_.base(); }
  std::vector<std::string> targets() const { return server_.targets(); }

  void set_resources(std::string_view key, std::vector<Resource> resources) { write_distribution(key, resources); }
  // The whole reply of the source's dataset, as given.
  void set_catalogue_reply(std::string_view key, std::string body) {
    std::lock_guard guard(mutex_);
    catalogue_[std::string(key)] = std::move(body);
  }
  void set_file(const std::string& path, std::string body) {
    std::lock_guard guard(mutex_);
    files_[path] = std::move(body);
  }

 private:
  static std::string escape(std::string_view text) {
    std::string out;
    for (char c : text) out += (c == '"' || c == '\\') ? std::string("\\") + c : std::string(1, c);
    return out;
  }
  void write_distribution(std::string_view key, const std::vector<Resource>& resources) {
    std::string list;
    for (const Resource& r : resources) {
      if (!list.empty()) list += ',';
      list += fmt::format(R"({{"resourceDescription":"{}","resourceFormat":"{}","resourceDownloadUrl":"{}"}})",
                          escape(r.description), escape(r.format), escape(r.url));
    }
    set_catalogue_reply(key, R"({"success":true,"result":{"distribution":[)" + list + "]}}");
  }

  vorn::test::FixtureReply answer(const std::string& target) {
    std::lock_guard guard(mutex_);
    const std::string dataset = "/api/v2/rest/dataset/";
    if (target.starts_with(dataset)) {
      for (const OfficialSourceSpec& spec : official_sources())
        if (target == dataset + std::to_string(spec.dataset_id))
          return vorn::test::json_body(catalogue_[std::string(spec.key)]);
      return vorn::test::status_only(404);
    }
    auto it = files_.find(target);
    if (it == files_.end()) return vorn::test::status_only(404);
    vorn::test::FixtureReply r;
    r.headers = {{"Content-Type", "application/octet-stream"}};
    r.body = it->second;
    return r;
  }

  std::mutex mutex_;
  std::map<std::string, std::string> catalogue_;
  std::map<std::string, std::string> files_;
  vorn::test::HttpFixture server_;
};

}  // namespace vorn::payroll::test
