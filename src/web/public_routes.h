#pragma once
// Routes answered before or without a signed-in session.
#include "web/router.h"

namespace vorn::web {

// Whether the site is registered with the cloud service, from the database path. The cloud link record belongs
// to the cloud folder, above this one: the program's route table hands its reader in.
using RegistrationCheck = bool (*)(const std::string& db_path);

// GET /api/health: {"ok":true,"requires_setup":B,"remote":B,"reset":B,"mode":"continuous","version":"..."} in
// that order; requires_setup is always false on the remote listener, reset says whether the site is registered
// with the cloud service (so e-mailed reset codes can be sent): false without a check.
Result<std::optional<HttpReply>> handle_health(RouteCall& call, RegistrationCheck registered);

}  // namespace vorn::web
