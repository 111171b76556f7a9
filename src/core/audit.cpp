#include "core/audit.h"

namespace vorn::core {

Result<int> write_audit(core::Db& db, std::optional<std::int64_t> actor_id, std::string_view action,
                        std::string_view target, std::string_view outcome) {
  return db.run("INSERT INTO auth_audit(actor_id,action,target,outcome) VALUES(?1,?2,?3,?4)", actor_id, action,
                target, outcome);
}

}  // namespace vorn::core
