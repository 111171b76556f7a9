#include "cloud/cloud_state.h"

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

namespace vorn::cloud {

std::filesystem::path cloud_state_path(const std::string& db_path) {
  std::filesystem::path folder = std::filesystem::path(db_path).parent_path();
  return folder.empty() ? std::filesystem::path("cloud.json") : folder / "cloud.json";
}

std::optional<CloudState> load_cloud_state(const std::string& db_path) {
  std::ifstream in(cloud_state_path(db_path), std::ios::binary);
  if (!in) return std::nullopt;
  std::stringstream ss;
  ss << in.rdbuf();
  std::string text = ss.str();
  if (text.starts_with("\xEF\xBB\xBF")) return std::nullopt;  // a byte-order mark makes the file unusable
  nlohmann::json doc = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (!doc.is_object()) return std::nullopt;
  auto site = doc.find("site_id");
  auto secret = doc.find("secret");
  if (site == doc.end() || secret == doc.end() || !site->is_string() || !secret->is_string()) return std::nullopt;
  CloudState state{site->get<std::string>(), secret->get<std::string>(), nullptr};
  if (auto brand = doc.find("brand"); brand != doc.end() && brand->is_object()) state.brand = *brand;
  if (state.site_id.empty() || state.secret.empty()) return std::nullopt;
  return state;
}

}  // namespace vorn::cloud
