#pragma once
// The program's full route table: every (method, path) of the API with the handler of the folder that owns it.
#include <span>

#include "web/router.h"

namespace vorn::app {

std::span<const web::Route> program_routes();
// Installs program_routes() as the table every request is matched against.
void install_program_routes();

}  // namespace vorn::app
