/*
 * Keeps a JPEG photo and a thumbnail for a person and serves them inside JSON as data URLs. The
 * people handlers take the user number from the request, while the self handlers take it from the
 * session, so the self routes reach only the linked person. Both upload routes pass through
 * save_person_photo, which holds the shared checks. The photos switch governs reading and saving,
 * but not deleting.
 */
#include "people/person_photos.h"

#include <fmt/format.h>

#include "core/base64.h"
#include "core/parse.h"
#include "core/text.h"
#include "people/caller.h"
#include "web/form.h"
#include "web/modules.h"
#include "web/reply.h"

namespace vorn::people {

namespace {

using Reply = Result<std::optional<web::HttpReply>>;

Reply answer(bool ok, std::string_view msg) { return web::json_msg_reply("200 OK", ok, msg); }

// Looks at both ends only: FF D8 FF at the start and the end marker FF D9 as the last two bytes,
// so a file with trailing bytes after that marker is refused. The size test comes first because
// the indexes below need those bytes to exist.
bool looks_like_jpeg(const std::vector<std::uint8_t>& b) {
  return b.size() > 4 && b[0] == 0xFF && b[1] == 0xD8 && b[2] == 0xFF && b[b.size() - 2] == 0xFF &&
         b[b.size() - 1] == 0xD9;
}

// No session and a session without a linked person give the same empty result, which the self
// handlers answer with 403.
std::optional<std::uint32_t> linked_person(const web::RouteCall& call) {
  if (!call.session) return std::nullopt;
  return call.session->person_user_no;
}

Reply no_linked_person() { return web::json_msg_reply("403 Forbidden", false, "此帳號沒有對應的人員"); }

}  // namespace

bool photos_on(core::Db& db) { return web::self_service_switches(db, "photos"); }
// Both switches must be on, so turning photos off also closes self upload.
bool self_photo_upload_on(core::Db& db) { return photos_on(db) && web::self_service_switches(db, "photo_upload"); }

std::string jpeg_data_url(std::span<const std::uint8_t> bytes) {
  return "data:image/jpeg;base64," + core::base64_encode(bytes);
}

Result<std::string> handle_person_photo(core::Db& db, std::uint32_t user_no) {
  // enabled false lets the caller tell a switched-off feature from a person without a photo, who
  // gets enabled true and photo null.
  if (!photos_on(db)) return std::string(R"({"ok":true,"enabled":false,"photo":null})");
  auto stmt = TRY(db.prepare("SELECT photo,updated_at FROM person_photos WHERE user_no=?1"));
  TRY(stmt.bind(1, user_no));
  if (!TRY(stmt.step())) return std::string(R"({"ok":true,"enabled":true,"photo":null})");
  // Base64 holds no character that JSON must escape, so the data URL goes between plain quotes.
  return "{\"ok\":true,\"enabled\":true,\"photo\":\"" + jpeg_data_url(stmt.blob(0)) +
         "\",\"updated_at\":" + web::json_quoted(stmt.text(1)) + "}";
}

Result<std::string> handle_people_photos(core::Db& db, std::span<const std::uint32_t> user_nos) {
  if (!photos_on(db)) return std::string(R"({"ok":true,"enabled":false,"thumbs":{}})");
  std::string members;
  // The min is required: asking a span for more elements than it has is undefined. Numbers beyond
  // kMaxThumbsPerRequest are dropped without an error.
  for (std::uint32_t n : user_nos.first(std::min(user_nos.size(), kMaxThumbsPerRequest))) {
    // The same cached statement each time; dropping it resets it for the next number.
    auto stmt = TRY(db.prepare("SELECT thumb FROM person_photos WHERE user_no=?1"));
    TRY(stmt.bind(1, n));
    // A person without a photo gets no key at all, not a null.
    if (!TRY(stmt.step())) continue;
    if (!members.empty()) members += ',';
    members += fmt::format("\"{}\":\"{}\"", n, jpeg_data_url(stmt.blob(0)));
  }
  return "{\"ok\":true,\"enabled\":true,\"thumbs\":{" + members + "}}";
}

Result<void> save_person_photo(core::Db& db, std::uint32_t user_no, std::string_view photo, std::string_view thumb,
                               std::string_view updated_by) {
  if (!photos_on(db)) return fail("人員照片功能未啟用");
  const std::vector<std::uint8_t> photo_bytes = TRY(core::base64_decode(photo));
  const std::vector<std::uint8_t> thumb_bytes = TRY(core::base64_decode(thumb));
  if (!looks_like_jpeg(photo_bytes) || !looks_like_jpeg(thumb_bytes)) return fail("照片格式無效，請重新選擇圖片");
  if (photo_bytes.size() > kMaxPhotoBytes || thumb_bytes.size() > kMaxThumbBytes)
    return fail("照片檔案過大，請重新選擇圖片");
  // Gives an unknown number a readable refusal before anything is written.
  if (!TRY(db.query_int("SELECT EXISTS(SELECT 1 FROM users WHERE user_no=?1)", user_no)).value_or(0))
    return fail("找不到這位人員");
  // A second save replaces the person's row instead of adding one. updated_at is set explicitly on
  // that path because column defaults apply to inserts, not to updates.
  TRY(db.run("INSERT INTO person_photos(user_no,photo,thumb,updated_by) VALUES(?1,?2,?3,?4) ON CONFLICT(user_no) "
             "DO UPDATE SET photo=excluded.photo,thumb=excluded.thumb,updated_by=excluded.updated_by,"
             "updated_at=datetime('now','localtime')",
             user_no, photo_bytes, thumb_bytes, updated_by));
  return {};
}

// Deleting where no row exists also succeeds, so repeating the request does no harm. Stored photos
// can be removed while the feature is off.
Result<void> delete_person_photo(core::Db& db, std::uint32_t user_no) {
  TRY(db.run("DELETE FROM person_photos WHERE user_no=?1", user_no));
  return {};
}

Reply handle_people_photo_get(web::RouteCall& call) {
  auto user_no = u32_field(web::parse_form_fields(call.request.query), "user_no");
  if (!user_no) return answer(false, "人員編號無效");
  return web::json_reply_or_500(handle_person_photo(call.db, *user_no));
}

Reply handle_people_photos_get(web::RouteCall& call) {
  std::vector<std::uint32_t> user_nos;
  const std::string users = web::form_text(web::parse_form_fields(call.request.query), "users");
  // Pieces that are not numbers are skipped instead of failing the request: "3, x,8" asks for 3
  // and 8.
  for (std::string_view piece : core::split(users, ',')) {
    if (auto n = core::parse_int<std::uint32_t>(core::trim(piece))) user_nos.push_back(*n);
  }
  return web::json_reply_or_500(handle_people_photos(call.db, user_nos));
}

Reply handle_people_photo_save(web::RouteCall& call) {
  const web::FormFields f = web::parse_form_fields(call.request.body_text);
  auto user_no = u32_field(f, "user_no");
  if (!user_no) return answer(false, "人員編號無效");
  // Without a session the row is saved with an empty updated_by.
  auto saved = save_person_photo(call.db, *user_no, web::form_text(f, "photo"), web::form_text(f, "thumb"),
                                 call.session ? call.session->username : std::string());
  if (!saved) return answer(false, saved.error().message);
  // Reached only after the save succeeded, so refused uploads leave no audit entry from here.
  web::audit_call(call, "person_photo_save", std::to_string(*user_no), "ok");
  return answer(true, "照片已儲存");
}

Reply handle_people_photo_delete(web::RouteCall& call) {
  auto user_no = u32_field(web::parse_form_fields(call.request.body_text), "user_no");
  if (!user_no) return answer(false, "人員編號無效");
  if (auto deleted = delete_person_photo(call.db, *user_no); !deleted) return answer(false, deleted.error().message);
  web::audit_call(call, "person_photo_delete", std::to_string(*user_no), "ok");
  return answer(true, "已刪除照片");
}

Reply handle_self_photo_get(web::RouteCall& call) {
  auto user_no = linked_person(call);
  if (!user_no) return no_linked_person();
  auto photo = handle_person_photo(call.db, *user_no);
  if (!photo) return answer(false, photo.error().message);
  std::string body = std::move(*photo);
  // Reopens the object to add can_upload, which works because each successful return of
  // handle_person_photo ends in a closing brace: "photo":null} becomes
  // "photo":null,"can_upload":true}.
  body.pop_back();
  body += std::string(",\"can_upload\":") + (self_photo_upload_on(call.db) ? "true" : "false") + "}";
  return web::HttpReply{"200 OK", "application/json", std::move(body)};
}

Reply handle_self_photo_save(web::RouteCall& call) {
  auto user_no = linked_person(call);
  if (!user_no) return no_linked_person();
  // Asked again at save time, since can_upload from the earlier get only informs the page and the
  // switch may have changed.
  if (!self_photo_upload_on(call.db)) return answer(false, "目前未開放員工自行上傳照片");
  const web::FormFields f = web::parse_form_fields(call.request.body_text);
  // The session can be dereferenced here because linked_person gives a number only when there is
  // one. The stored updated_by marks the photo as uploaded by the person.
  auto saved = save_person_photo(call.db, *user_no, web::form_text(f, "photo"), web::form_text(f, "thumb"),
                                 "本人（" + call.session->username + "）");
  if (!saved) return answer(false, saved.error().message);
  web::audit_call(call, "person_photo_self", std::to_string(*user_no), "ok");
  return answer(true, "照片已更新");
}

}  // namespace vorn::people
