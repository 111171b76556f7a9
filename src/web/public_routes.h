#pragma once
// Routes answered before or without a signed-in session.
#include "web/router.h"

namespace vorn::web {

// GET /api/health: {"ok":true,"requires_setup":B,"remote":B,"reset":B,"mode":"continuous","version":"..."} in
// that order; requires_setup is always false on the remote listener, reset says whether the site is registered
// with the cloud service (so e-mailed reset codes can be sent).
Result<std::optional<HttpReply>> handle_health(RouteCall& call);

}  // namespace vorn::web
