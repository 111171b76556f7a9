#pragma once
// The head office's table of live branch links: branch id -> the link's writer and its table of waiting
// exchanges. A branch has an entry only while its link is up. The link's endpoint adds and removes the entry; an
// exchange takes shared references to the two parts under the table lock and lets the lock go before it writes
// or waits.
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

#include "branch/reply_channel.h"

namespace vorn::branch {

// A lock around the link's websocket connection; whoever writes a frame holds it for that one frame.
struct LinkWriter {
  std::mutex mutex;
  int fd = -1;  // the link's TCP connection (owned by the endpoint)
};

// Exchange id -> the sending end of the one-shot channel the exchange waits on.
struct WaitingExchanges {
  std::mutex mutex;
  std::map<std::uint64_t, ReplySender> entries;
};

struct LiveLink {
  std::shared_ptr<LinkWriter> writer;
  std::shared_ptr<WaitingExchanges> waiting;
};

using BranchLinkTable = std::map<std::int64_t, LiveLink>;

// The table under its process-wide lock, held for as long as the guard lives.
class BranchLinksGuard {
 public:
  BranchLinksGuard(std::unique_lock<std::mutex> lock, BranchLinkTable& table)
      : lock_(std::move(lock)), table_(&table) {}
  BranchLinkTable& operator*() { return *table_; }
  BranchLinkTable* operator->() { return table_; }

 private:
  std::unique_lock<std::mutex> lock_;
  BranchLinkTable* table_;
};

BranchLinksGuard lock_branch_links();

}  // namespace vorn::branch
