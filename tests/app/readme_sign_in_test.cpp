// The README's sign-in example run as written: its sh block, with curl, against a real server on loopback.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>

#include <nlohmann/json.hpp>

#include "../auth/auth_server.h"
#include "support/temp_dir.h"

namespace vorn::app {
namespace {

using auth::test::AuthServer;

// The sh block of the README that signs in from the command line.
std::string readme_sign_in_commands() {
  std::ifstream in(VORN_README);
  std::stringstream ss;
  ss << in.rdbuf();
  std::string text = ss.str();
  auto from = text.find("```sh\ncurl -X POST");
  if (from == std::string::npos) return "";
  from += 6;
  return text.substr(from, text.find("```", from) - from);
}

TEST(Readme, TheCommandLineSignInWorksAsWritten) {
  std::string commands = readme_sign_in_commands();
  ASSERT_NE(commands, "") << "the README has no sign-in example";
  AuthServer server;
  std::string port = std::to_string(server.port());
  for (auto at = commands.find("PORT"); at != std::string::npos; at = commands.find("PORT", at))
    commands.replace(at, 4, port);
  vorn::test::TempDir dir;
  std::ofstream(dir.file("sign-in.sh")) << commands;
  std::string out;
  {
    // curl's progress meter goes to its own file, out of the way of the replies.
    std::string command = "cd '" + dir.path().string() + "' && sh -e sign-in.sh 2>curl-progress.txt";
    std::unique_ptr<FILE, int (*)(FILE*)> sh(popen(command.c_str(), "r"), pclose);
    ASSERT_TRUE(sh);
    char buf[4096];
    std::size_t n;
    while ((n = fread(buf, 1, sizeof buf, sh.get())) > 0) out.append(buf, n);
  }
  const std::string signed_in = R"({"ok":true,"msg":"登入成功"})";
  ASSERT_TRUE(out.starts_with(signed_in + signed_in)) << out;
  auto me = nlohmann::json::parse(out.substr(2 * signed_in.size()), nullptr, false);
  ASSERT_FALSE(me.is_discarded()) << out;
  EXPECT_EQ(me["username"], "admin");
  EXPECT_EQ(me["role"], "admin");
}

}  // namespace
}  // namespace vorn::app
