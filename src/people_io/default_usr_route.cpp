/*
 * Checks the caller's permission before the disk is touched, then reads the user file and passes
 * its bytes to read_default_usr. A failed read or conversion becomes a 400 whose msg says why.
 */
#include "people_io/default_usr_route.h"

#include <fmt/format.h>

#include "people/caller.h"
#include "people_io/default_usr.h"
#include "platform/read_file.h"
#include "platform/windows_paths.h"
#include "web/reply.h"

namespace vorn::people_io {

Result<std::optional<web::HttpReply>> handle_people_import_default_usr(web::RouteCall& call) {
  if (!people::caller_has(call, "people")) return std::optional(web::json_msg_reply("403 Forbidden", false, "需要管理者權限"));
  const auto refused = [](std::string_view msg) { return std::optional(web::json_msg_reply("400 Bad Request", false, msg)); };
  const auto folder = platform::local_path_of_windows_path(kDefaultUsrFolder);
  auto bytes = platform::read_file(*folder / "Default.usr");
  if (!bytes) return refused(fmt::format("無法讀取 {}：{}", kDefaultUsrFile, bytes.error().message));
  // The local folder is for opening the name lists, the Windows one for naming them in messages.
  auto csv = read_default_usr(*bytes, *folder, kDefaultUsrFolder);
  if (!csv) return refused(csv.error().message);
  return std::optional(web::HttpReply{"200 OK", "text/csv; charset=utf-8", std::move(*csv)});
}

}  // namespace vorn::people_io
