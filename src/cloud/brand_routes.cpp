#include "cloud/brand_routes.h"

#include "cloud/brand.h"
#include "web/form.h"
#include "web/page_routes.h"

namespace vorn::cloud {

Result<std::optional<web::HttpReply>> handle_brand(web::RouteCall& call) {
  TRY(web::write_http_reply(call.writer, "200 OK", "application/json", brand_json(call.db_path),
                            "Cache-Control: no-store\r\n"));
  return std::optional<web::HttpReply>();
}

Result<std::optional<web::HttpReply>> handle_brand_image(web::RouteCall& call) {
  auto image = load_brand_image(call.db_path, web::raw_target_value(call.request.target, "kind"));
  if (!image)
    return std::optional<web::HttpReply>(web::HttpReply{"404 Not Found", "text/plain; charset=utf-8", "沒有這張圖"});
  return web::write_binary(call, image->content_type, "", image->bytes);
}

}  // namespace vorn::cloud
