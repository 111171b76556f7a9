#include "cloud/cloud_state.h"

#include <nlohmann/json.hpp>

#include "platform/files.h"
#include "platform/read_file.h"

namespace vorn::cloud {

std::filesystem::path cloud_state_path(const std::string& db_path) {
  return platform::file_beside(db_path, "cloud.json");
}

std::optional<CloudState> load_cloud_state(const std::string& db_path) {
  auto read = platform::read_file(cloud_state_path(db_path));
  if (!read) return std::nullopt;
  const std::string& text = *read;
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

CloudBackupState load_cloud_backup_state(const std::string&) { return {}; }

}  // namespace vorn::cloud
