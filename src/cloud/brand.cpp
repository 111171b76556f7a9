#include "cloud/brand.h"

#include <nlohmann/json.hpp>

#include "cloud/cloud_state.h"
#include "cloud/digest.h"
#include "cloud/pushed_settings.h"
#include "platform/files.h"
#include "platform/read_file.h"

namespace vorn::cloud {

namespace {

std::string json_text(const std::string& s) { return nlohmann::json(s).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace); }

// The picture of kind for an already loaded record, checked as load_brand_image checks it.
std::optional<BrandImage> image_of(const CloudState& state, const std::string& db_path, std::string_view kind) {
  if (kind != "logo" && kind != "line_qr") return std::nullopt;
  std::string expected = brand_text(state.brand, kind == "logo" ? "logo" : "line_qr");
  if (expected.empty()) return std::nullopt;
  auto read = platform::read_file(brand_image_path(db_path, kind));
  if (!read) return std::nullopt;
  std::vector<unsigned char> bytes(read->begin(), read->end());
  auto type = sniff_image_type(bytes);
  if (!type || sha256_hex_of(bytes) != expected) return std::nullopt;
  return BrandImage{std::move(bytes), *type};
}

}  // namespace

std::filesystem::path brand_image_path(const std::string& db_path, std::string_view kind) {
  return platform::file_beside(db_path, "brand-" + std::string(kind) + ".img");
}

std::optional<std::string> sniff_image_type(const std::vector<unsigned char>& b) {
  if (b.size() >= 9 && b[0] == 0x89 && b[1] == 0x50 && b[2] == 0x4E && b[3] == 0x47) return "image/png";
  if (b.size() >= 4 && b[0] == 0xFF && b[1] == 0xD8 && b[2] == 0xFF) return "image/jpeg";
  if (b.size() >= 13 && std::string_view(reinterpret_cast<const char*>(b.data()), 4) == "RIFF" &&
      std::string_view(reinterpret_cast<const char*>(b.data()) + 8, 4) == "WEBP")
    return "image/webp";
  return std::nullopt;
}

std::optional<BrandImage> load_brand_image(const std::string& db_path, std::string_view kind) {
  auto state = load_cloud_state(db_path);
  if (!state) return std::nullopt;
  return image_of(*state, db_path, kind);
}

std::string brand_json(const std::string& db_path) {
  auto state = load_cloud_state(db_path);
  const core::JsonValue brand = state ? state->brand : core::JsonValue();
  auto has_image = [&](std::string_view kind) { return state && image_of(*state, db_path, kind).has_value(); };
  auto first8 = [](const std::string& s) { return s.size() < 8 ? std::string() : s.substr(0, 8); };
  std::string v = first8(brand_text(brand, "logo")) + first8(brand_text(brand, "line_qr"));
  auto flag = [](bool b) { return b ? "true" : "false"; };
  return std::string("{\"ok\":true,\"name\":") + json_text(brand_text(brand, "name")) +
         ",\"phone\":" + json_text(brand_text(brand, "phone")) + ",\"email\":" + json_text(brand_text(brand, "email")) +
         ",\"line\":" + json_text(brand_text(brand, "line")) + ",\"logo\":" + flag(has_image("logo")) +
         ",\"line_qr\":" + flag(has_image("line_qr")) + ",\"v\":" + json_text(v) + "}";
}

}  // namespace vorn::cloud
