/*
 * Builds and reads the JSON greetings of a branch link and the payload of its close frame.
 */
#include "branch/messages.h"

#include <nlohmann/json.hpp>

#include "core/text.h"

namespace vorn::branch {

namespace {
// Invalid UTF-8 is written as replacement characters; the default handler would throw.
std::string compact(const nlohmann::json& j) { return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace); }
}  // namespace

std::optional<BranchHello> read_branch_hello(std::string_view payload) {
  // With exceptions off, broken JSON gives a discarded value, which is no object.
  const nlohmann::json j = nlohmann::json::parse(payload, nullptr, false);
  if (!j.is_object()) return std::nullopt;
  const auto t = j.find("t");
  if (t == j.end() || *t != "hello") return std::nullopt;
  BranchHello hello;
  const auto proto = j.find("proto");
  // A wrong, missing, negative or fractional proto still yields a hello, with proto_ok false, so
  // the caller can tell it from a message that is no hello.
  hello.proto_ok = proto != j.end() && proto->is_number_unsigned() && proto->get<std::uint64_t>() == kBranchProto;
  if (auto app = j.find("app"); app != j.end() && app->is_string()) {
    hello.app = core::first_chars(app->get_ref<const std::string&>(), kAppTextChars);
  }
  return hello;
}

std::string branch_hello_json(std::string_view app) {
  return compact({{"t", "hello"}, {"proto", kBranchProto}, {"app", std::string(app)}});
}

std::string branch_welcome_json(std::int64_t branch_id, std::string_view name) {
  return compact({{"t", "welcome"},
                  {"proto", kBranchProto},
                  {"branch_id", branch_id},
                  {"name", std::string(name)},
                  {"heartbeat_secs", kHeartbeatSecs}});
}

std::string branch_reject_json() { return compact({{"t", "reject"}, {"reason", kRejectReason}, {"proto", kBranchProto}}); }

std::string ws_close_payload(std::uint16_t code) {
  // 1008 is 0x03F0 and becomes the bytes 03 F0.
  return std::string{static_cast<char>(code >> 8), static_cast<char>(code & 0xFF)};
}

}  // namespace vorn::branch
