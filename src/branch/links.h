#pragma once
// The head office's table of live branch links, `live_links`: branch id -> the BranchLink of the one link that
// is up for it. The link endpoint registers and removes its entry; an exchange takes shares of the writer and the
// pending table under the table lock and lets the lock go before it writes or waits; the branch list reads the
// entries under the lock. Nobody holds the table lock while taking a link's writer or pending mutex.
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "branch/reply_channel.h"
#include "platform/socket.h"

namespace vorn::branch {

// The link's own handle of its connection (a duplicate with a 5 s write time-out); whoever writes a frame holds
// the mutex for that one whole frame.
struct LinkWriter {
  std::mutex mutex;
  platform::SocketHandle fd = platform::kNoSocket;
};

// Exchange id -> the sending end of the one-shot channel the exchange waits on.
struct WaitingExchanges {
  std::mutex mutex;
  std::map<std::uint64_t, ReplySender> entries;
};

struct BranchLink {
  std::string app;  // the branch host's hello app text
  std::shared_ptr<std::atomic<bool>> close_requested = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<LinkWriter> writer = std::make_shared<LinkWriter>();
  std::shared_ptr<WaitingExchanges> pending = std::make_shared<WaitingExchanges>();
  std::uint64_t serial = 0;
  std::int64_t connected_at = 0;  // Unix seconds of registration
};

using LiveLinkTable = std::map<std::int64_t, BranchLink>;

// The table under its process-wide lock, held for as long as the guard lives.
class LiveLinksGuard {
 public:
  LiveLinksGuard(std::unique_lock<std::mutex> lock, LiveLinkTable& table) : lock_(std::move(lock)), table_(&table) {}
  LiveLinkTable& operator*() { return *table_; }
  LiveLinkTable* operator->() { return table_; }

 private:
  std::unique_lock<std::mutex> lock_;
  LiveLinkTable* table_;
};

LiveLinksGuard lock_live_links();

// The next link serial: 1, 2, 3 … over the process's life.
std::uint64_t next_link_serial();
// Sets the close flag of the branch's live link; nothing when it has none. The link ends within one read tick.
void close_branch_link(std::int64_t branch_id);
// Sets the close flag of every live link (branch links switched off).
void close_all_branch_links();
// Enters the link under its branch; an entry already there is replaced and asked to close.
void register_branch_link(std::int64_t branch_id, BranchLink link);
// Removes the branch's entry when it is still the link of that serial (a replaced link never removes its successor).
void remove_branch_link(std::int64_t branch_id, std::uint64_t serial);

}  // namespace vorn::branch
