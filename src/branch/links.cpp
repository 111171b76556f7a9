#include "branch/links.h"

namespace vorn::branch {

BranchLinksGuard lock_branch_links() {
  static std::mutex table_mutex;
  static auto* table = new BranchLinkTable();
  return BranchLinksGuard(std::unique_lock(table_mutex), *table);
}

}  // namespace vorn::branch
