#pragma once
// Person photos: one JPEG photo (at most 204,800 bytes) and one JPEG thumbnail (at most 32,768 bytes) per person,
// kept only in the database, behind the photos switch; employees may replace their own only while the upload
// switch is on as well. Nothing but a complete JPEG file (FF D8 FF … FF D9) is stored.
//   GET /api/people/photo?user_no=   GET /api/people/photos?users=1,2   POST /api/people/photo, /photo/delete
//   GET and POST /api/self/photo (the caller's linked person)
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/db.h"
#include "web/router.h"

namespace vorn::people {

inline constexpr std::size_t kMaxPhotoBytes = 204800;
inline constexpr std::size_t kMaxThumbBytes = 32768;
inline constexpr std::size_t kMaxThumbsPerRequest = 500;

bool photos_on(core::Db& db);
bool self_photo_upload_on(core::Db& db);

// {"ok":true,"enabled":B,"photo":null|"data:…"[,"updated_at":"…"]}.
Result<std::string> handle_person_photo(core::Db& db, std::uint32_t user_no);
// {"ok":true,"enabled":B,"thumbs":{"N":"data:…",…}} over the first 500 numbers, in the order given.
Result<std::string> handle_people_photos(core::Db& db, std::span<const std::uint32_t> user_nos);
// Checks (switch, Base64, JPEG shape, size, person) in that order and stores both images in one upsert.
Result<void> save_person_photo(core::Db& db, std::uint32_t user_no, std::string_view photo, std::string_view thumb,
                               std::string_view updated_by);
Result<void> delete_person_photo(core::Db& db, std::uint32_t user_no);
std::string jpeg_data_url(std::span<const std::uint8_t> bytes);

Result<std::optional<web::HttpReply>> handle_people_photo_get(web::RouteCall& call);
Result<std::optional<web::HttpReply>> handle_people_photos_get(web::RouteCall& call);
Result<std::optional<web::HttpReply>> handle_people_photo_save(web::RouteCall& call);
Result<std::optional<web::HttpReply>> handle_people_photo_delete(web::RouteCall& call);
Result<std::optional<web::HttpReply>> handle_self_photo_get(web::RouteCall& call);
Result<std::optional<web::HttpReply>> handle_self_photo_save(web::RouteCall& call);

}  // namespace vorn::people
