#pragma once
// The installing dealer's branding as the login page and the shell show it: the texts pushed by the cloud
// service (the brand member of the cloud link record) and two pictures kept next to cloud.json as
// brand-logo.img and brand-line_qr.img. A picture counts only while its SHA-256 matches the digest in the
// branding record and its first bytes are PNG, JPEG or WebP. A site that is not registered has no branding.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorn::cloud {

struct BrandImage {
  std::vector<unsigned char> bytes;
  std::string content_type;
};

// {"ok":true,"name":..,"phone":..,"email":..,"line":..,"logo":B,"line_qr":B,"v":".."}: v is the first eight
// characters of each picture digest (a digest shorter than eight adds nothing), so a changed picture changes it.
std::string brand_json(const std::string& db_path);
// The data folder joined with "brand-" + kind + ".img".
std::filesystem::path brand_image_path(const std::string& db_path, std::string_view kind);
// "image/png", "image/jpeg" or "image/webp" from the first bytes; none for anything else.
std::optional<std::string> sniff_image_type(const std::vector<unsigned char>& bytes);
// The picture of kind "logo" or "line_qr" when the site is registered, the record names a digest, the file
// reads, is a picture and matches the digest; none otherwise.
std::optional<BrandImage> load_brand_image(const std::string& db_path, std::string_view kind);

}  // namespace vorn::cloud
