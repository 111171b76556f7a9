// The head office's link endpoint against a branch host written with an independent websocket implementation
// (Debian's python3-websockets): it pairs, links, pings, answers exchanges and is cut off.
#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "branch/links.h"
#include "branch/registry.h"
#include "branch/wire.h"
#include "controller/link_error.h"
#include "core/base64.h"
#include "endpoint_fixture.h"

// Checks the link from both ends: the lines a child Python process prints on its output pipe, and
// what the live-link table and the database hold meanwhile. A test creates a branch, starts the
// endpoint, then starts the peer with the branch's code and reads its lines in the order they were
// printed. The table changes on other threads, so its state is polled with eventually() and not
// read once.
extern char** environ;

namespace vorn::branch {
namespace {

using controller::LinkKind;
using controller::ReplyMode;
using namespace testkit;

// The python branch host, its standard input and output on pipes.
class Peer {
 public:
  // The arguments are positional: port, host, code, Base64 answer, mode. A failed spawn leaves
  // pid_ at -1, and line() then reads the end of the pipe and gives an empty line.
  Peer(std::uint16_t port, const std::string& code, const std::string& answer_b64, const std::string& mode) {
    int in[2], out[2];
    if (::pipe(in) != 0 || ::pipe(out) != 0) return;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    // The child already has its copies as 0 and 1, so the four originals go. Had it kept in[1],
    // closing in_ here would not show it the end of its input.
    for (int fd : {in[0], in[1], out[0], out[1]}) posix_spawn_file_actions_addclose(&fa, fd);
    std::vector<std::string> words{"/usr/bin/python3", VORN_BRANCH_PEER, std::to_string(port), kHost, code,
                                   answer_b64, mode};
    // These are pointers into words, which therefore must not change or go away before the spawn.
    std::vector<char*> argv;
    for (auto& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, argv[0], &fa, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&fa);
    ::close(in[0]);
    ::close(out[1]);
    // With out[1] closed on this side, a read from out_ ends once the child is gone.
    in_ = in[1];
    out_ = out[0];
  }
  // The test on pid_ matters: kill() with -1 would signal all processes this user may signal.
  // waitpid() then collects the child so that no zombie stays behind.
  ~Peer() {
    if (in_ >= 0) ::close(in_);
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0) ::close(out_);
  }
  void say(const std::string& line) { (void)!::write(in_, (line + "\n").data(), line.size() + 1); }
  // The next line the peer printed (empty after 10 s or at its end).
  std::string line() {
    // One deadline for the whole line, so a line arriving in pieces does not get ten seconds for
    // each piece.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
      // One read can bring several lines; the rest stays in buffer_ for the next call.
      if (auto nl = buffer_.find('\n'); nl != std::string::npos) {
        std::string l = buffer_.substr(0, nl);
        buffer_.erase(0, nl + 1);
        return l;
      }
      pollfd p{out_, POLLIN, 0};
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
      if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) return {};
      char buf[1024];
      ssize_t n = ::read(out_, buf, sizeof buf);
      if (n <= 0) return {};
      buffer_.append(buf, static_cast<std::size_t>(n));
    }
  }

 private:
  pid_t pid_ = -1;
  int in_ = -1;
  int out_ = -1;
  std::string buffer_;
};

TEST_F(BranchEndpoint, APythonBranchHostPairsLinksAndAnswersExchanges) {
  auto made = create_branch(db(), "台中店");
  ASSERT_TRUE(made);
  Endpoint e(path_, true);
  const std::string reply = core::base64_encode(std::string("\x7E\x04\x01\x24", 4));
  Peer peer(e.port(), made->code, reply, "answer");
  const std::string paired = peer.line();
  EXPECT_TRUE(paired.starts_with("paired 200 ")) << paired;
  EXPECT_EQ(peer.line(), R"(welcome {"branch_id":1,"heartbeat_secs":15,"name":"台中店","proto":1,"t":"welcome"})");
  // The welcome line proves just that the frame arrived; the table entry is awaited separately.
  ASSERT_TRUE(eventually([] { return online(1); }));
  EXPECT_EQ(lock_live_links()->at(1).app, "peer-1.0");
  EXPECT_TRUE(eventually([&] { return one("SELECT app_version FROM branches WHERE id=1") == "peer-1.0"; }));

  auto r = branch_exchange(1, "127.0.0.1:1621", controller::Bytes{0x7E, 0x04, 0x01, 0x24, 0xDA, 0xFF}, 3000,
                           ReplyMode::standard());
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->bytes, (controller::Bytes{0x7E, 0x04, 0x01, 0x24}));
  EXPECT_EQ(r->end, controller::ExchangeEnd::done);
  EXPECT_EQ(peer.line(), "answered 127.0.0.1:1621 std");
  peer.say("ping");
  EXPECT_EQ(peer.line(), "pong");

  // Unpairing closes the link: the peer sees the head office's close code 1000.
  ASSERT_TRUE(db().exec("UPDATE branches SET token_hash='' WHERE id=1"));
  // This raises the entry's close flag and the link's thread does the closing, hence the waits
  // below.
  close_branch_link(1);
  EXPECT_EQ(peer.line(), "closed 1000");
  EXPECT_TRUE(eventually([] { return !online(1) && live_link_count() == 0; }));
}

TEST_F(BranchEndpoint, ALinkThatDropsAnswersItsWaitingExchangeAtOnce) {
  auto made = create_branch(db(), "高雄店");
  ASSERT_TRUE(made);
  Endpoint e(path_, true);
  Peer peer(e.port(), made->code, "", "drop");
  EXPECT_TRUE(peer.line().starts_with("paired 200 "));
  EXPECT_TRUE(peer.line().starts_with("welcome "));
  ASSERT_TRUE(eventually([] { return online(1); }));
  const auto start = std::chrono::steady_clock::now();
  // The timeout is 30 s but the answer must come within 5 s, so it can come from the drop alone
  // and not from the timeout.
  auto r = branch_exchange(1, "127.0.0.1:1621", controller::Bytes{0x7E}, 30000, ReplyMode::standard());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "和分店主機的連線中斷；結果不明，不可自動重送");
  EXPECT_EQ(controller::link_kind(r.error()), LinkKind::aborted);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  EXPECT_TRUE(eventually([] { return !online(1) && live_link_count() == 0; }));
}

}  // namespace
}  // namespace vorn::branch
