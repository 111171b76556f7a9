// vorn_fake_cloud: a stand-in for the vendor's cloud service, for trying sign-up and the cloud link without it.
//   vorn_fake_cloud [--port N] [--no-code]
// It listens on 127.0.0.1 (port 0: any free port) and prints "127.0.0.1:<port>" on the first line and a line
// "code <address> <code>" for each code it would e-mail, and answers until it is stopped or its standard input
// ends. Point the system at it with VORN_ACCESS_CLOUD_URL=http://127.0.0.1:<port>.
#include <cstdio>
#include <iostream>
#include <string>

#include "fake_cloud/fake_cloud.h"

namespace {
constexpr const char* kUsage = "用法: vorn_fake_cloud [--port <埠號>] [--no-code]";
}

int main(int argc, char** argv) {
  unsigned long port = 0;
  bool code = true;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--port" && i + 1 < argc) {
      std::string v = argv[++i];
      if (v.empty() || v.size() > 5 || v.find_first_not_of("0123456789") != std::string::npos ||
          (port = std::stoul(v)) > 65535) {
        std::fprintf(stderr, "錯誤: 埠號必須是 0～65535\n%s\n", kUsage);
        return 2;
      }
    } else if (a == "--no-code") {
      code = false;
    } else {
      std::fprintf(stderr, "錯誤: 不認得的參數 %s\n%s\n", a.c_str(), kUsage);
      return 2;
    }
  }
  try {
    vorn::fake_cloud::FakeCloud cloud(static_cast<std::uint16_t>(port));
    cloud.set_code_required(code);
    // The codes the fake "e-mails" are printed instead: "code <address> <code>".
    cloud.on_code([](const std::string& email, const std::string& c) {
      std::printf("code %s %s\n", email.c_str(), c.c_str());
      std::fflush(stdout);
    });
    std::printf("127.0.0.1:%u\n", cloud.port());
    std::fflush(stdout);
    // Standard input ending (or a line "quit") stops the fake; any other line lists the requests answered so
    // far and the sites signed up.
    std::string line;
    while (std::getline(std::cin, line) && line != "quit") {
      for (const auto& r : cloud.requests()) std::printf("%s %s\n", r.method.c_str(), r.target.c_str());
      for (const auto& s : cloud.sites()) std::printf("site %s %s\n", s.site_id.c_str(), s.email.c_str());
      std::fflush(stdout);
    }
  } catch (const std::exception&) {
    std::fprintf(stderr, "錯誤: 無法在 127.0.0.1:%lu 監聽\n", port);
    return 1;
  }
  return 0;
}
