/*
 * Keeps one process-wide table of live links behind a mutex; the functions that read or change it
 * hold the guard until they return. Closing only sets a flag shared with the link, and the entry
 * stays until it is removed by serial or replaced.
 */
#include "branch/links.h"

namespace vorn::branch {

LiveLinksGuard lock_live_links() {
  static std::mutex table_mutex;
  static auto* table = new LiveLinkTable();
  return LiveLinksGuard(std::unique_lock(table_mutex), *table);
}

std::uint64_t next_link_serial() {
  static std::atomic<std::uint64_t> serial{0};
  return serial.fetch_add(1) + 1;
}

void close_branch_link(std::int64_t branch_id) {
  auto table = lock_live_links();
  auto it = table->find(branch_id);
  if (it != table->end()) it->second.close_requested->exchange(true);
}

void close_all_branch_links() {
  auto table = lock_live_links();
  for (auto& [id, link] : *table) link.close_requested->exchange(true);
}

void register_branch_link(std::int64_t branch_id, BranchLink link) {
  auto table = lock_live_links();
  auto [it, inserted] = table->try_emplace(branch_id, link);
  if (inserted) return;
  // Must precede the assignment, which drops the table's pointer to the old flag.
  it->second.close_requested->exchange(true);
  it->second = std::move(link);
}

void remove_branch_link(std::int64_t branch_id, std::uint64_t serial) {
  auto table = lock_live_links();
  auto it = table->find(branch_id);
  if (it != table->end() && it->second.serial == serial) table->erase(it);
}

}  // namespace vorn::branch
