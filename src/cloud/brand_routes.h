#pragma once
// The dealer branding's routes, answered with or without a session (the login page shows the branding).
#include "web/router.h"

namespace vorn::cloud {

// GET /api/brand: the dealer branding JSON.
Result<std::optional<web::HttpReply>> handle_brand(web::RouteCall& call);
// GET /api/brand/image: the picture named by the raw "kind=" of the target (not percent-decoded, up to the
// next "&"), with a head of its own; 404 "沒有這張圖" when there is none.
Result<std::optional<web::HttpReply>> handle_brand_image(web::RouteCall& call);

}  // namespace vorn::cloud
