#pragma once
// The batch changes of the people list: the access settings or the employment data of many people in one
// immediate transaction, all or nothing, written to the database only (the controllers are written later by the
// apply step); and a person's employment history.
#include <cstdint>
#include <string>
#include <string_view>

#include "core/db.h"
#include "web/form.h"
#include "web/router.h"

namespace vorn::people {

// Each gives the success message, or the refusal as the error.
Result<std::string> batch_set_access(core::Db& db, const web::FormFields& f, std::optional<std::int64_t> actor_id);
Result<std::string> batch_set_employment(core::Db& db, const web::FormFields& f, std::string_view changed_by,
                                         std::optional<std::int64_t> actor_id);

Result<std::optional<web::HttpReply>> handle_users_batch_access(web::RouteCall& call);
Result<std::optional<web::HttpReply>> handle_users_batch_hr(web::RouteCall& call);
Result<std::optional<web::HttpReply>> handle_employment_history(web::RouteCall& call);

}  // namespace vorn::people
