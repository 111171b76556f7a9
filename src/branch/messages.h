#pragma once
// The greeting and the fixed values of a branch link: after the upgrade the branch host sends hello, the head
// office answers welcome (protocol 1) or reject and a close frame with 1008. Every message is one compact JSON
// object in one text frame; members are looked up by name and unknown ones ignored.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vorn::branch {

inline constexpr std::uint64_t kBranchProto = 1;
inline constexpr int kHeartbeatSecs = 15;
inline constexpr std::uint16_t kCloseNormal = 1000;
inline constexpr std::uint16_t kCloseRejected = 1008;
inline constexpr std::size_t kAppTextChars = 32;
inline constexpr const char* kRejectReason = "分店主機版本不相容，請更新分店主機或總公司";

struct BranchHello {
  bool proto_ok = false;  // proto was the JSON unsigned integer 1
  std::string app;        // the first 32 characters of app; empty when missing or not a text
};
// The hello in a text frame's payload; nothing when it is not a JSON object with t "hello".
std::optional<BranchHello> read_branch_hello(std::string_view payload);

std::string branch_hello_json(std::string_view app);
std::string branch_welcome_json(std::int64_t branch_id, std::string_view name);
std::string branch_reject_json();
// The payload of a close frame: the code, 2 bytes big-endian, no reason.
std::string ws_close_payload(std::uint16_t code);

}  // namespace vorn::branch
