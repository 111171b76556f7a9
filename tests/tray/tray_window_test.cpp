// The GTK backend in a real notification area: Xvfb with trayer in it, the tray program with its status icon
// beside a real service, a click on the icon through xdotool, and a screenshot of the icon and its open menu
// kept in the build folder (tray-artifacts/). Skipped where the backend or the X tools are not installed.
#include <png.h>
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/process.h"
#include "platform/read_file.h"
#include "support/run_program.h"
#include "tray_world.h"

namespace vorn::tray {
namespace {

namespace fs = std::filesystem;
using test::TrayWorld;

// A background program of the test, ended with its process group.
struct Background {
  int pid = -1;
  ~Background() {
    if (pid > 0) ::kill(-::getpgid(pid), SIGKILL);
  }
};

std::string run(const std::string& program, const std::vector<std::string>& args) {
  auto r = platform::run_process(program, args, 10'000);
  return r && r->exit_code == 0 ? r->out : "";
}

template <typename F>
bool eventually(F done, int ms = 20'000) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

// How many pixels of the screenshot are close to the colour.
int pixels_near(const fs::path& file, int r, int g, int b) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, file.c_str())) return -1;
  image.format = PNG_FORMAT_RGB;
  std::vector<unsigned char> px(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, px.data(), 0, nullptr)) return -1;
  int n = 0;
  for (std::size_t i = 0; i + 2 < px.size(); i += 3) {
    n += std::abs(px[i] - r) < 24 && std::abs(px[i + 1] - g) < 24 && std::abs(px[i + 2] - b) < 24;
  }
  return n;
}

// How many pixels below the row are light (a menu), the root window being black.
int light_pixels_below(const fs::path& file, int row) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, file.c_str())) return -1;
  image.format = PNG_FORMAT_GRAY;
  std::vector<unsigned char> px(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, px.data(), 0, nullptr)) return -1;
  int n = 0;
  for (std::size_t i = static_cast<std::size_t>(row) * image.width; i < px.size(); ++i) n += px[i] > 200;
  return n;
}

TEST(TrayWindow, TheIconAndItsMenuInARealNotificationArea) {
#ifndef VORN_TRAY_GTK
  GTEST_SKIP() << "the tray's GTK backend is not built (libgtk-3-dev missing)";
#else
  for (const char* tool : {"Xvfb", "trayer", "xdotool", "import"}) {
    if (!platform::find_program(tool)) GTEST_SKIP() << tool << " is not installed";
  }
  TrayWorld w;
  const fs::path artifacts = VORN_TRAY_ARTIFACTS;
  fs::create_directories(artifacts);

  // The display: Xvfb names its number on the descriptor it is given.
  Background xvfb;
  const fs::path xlog = w.root() / "xvfb.log";
  auto x = platform::start_detached_process("Xvfb", {"-displayfd", "1", "-screen", "0", "480x320x24", "-nolisten", "tcp"},
                                            xlog);
  ASSERT_TRUE(x);
  xvfb.pid = *x;
  std::string number;
  ASSERT_TRUE(eventually([&] {
    auto t = platform::read_file(xlog);
    if (!t) return false;
    std::istringstream in(*t);
    std::string line;
    while (std::getline(in, line)) {
      if (!line.empty() && line.find_first_not_of("0123456789") == std::string::npos) number = line;
    }
    return !number.empty();
  })) << w.get(xlog);
  ::setenv("DISPLAY", (":" + number).c_str(), 1);
  ::setenv("NO_AT_BRIDGE", "1", 1);

  // The notification area, top left.
  Background trayer;
  auto t = platform::start_detached_process("trayer", {"--edge", "top", "--align", "left", "--widthtype", "pixel",
                                                       "--width", "160", "--height", "32", "--transparent", "false",
                                                       "--tint", "0xffffff", "--SetDockType", "true"},
                                            w.root() / "trayer.log");
  ASSERT_TRUE(t);
  trayer.pid = *t;
  // trayer's panel: of its windows, the one as high as the panel.
  auto panel = [&]() -> std::optional<std::pair<int, int>> {
    std::istringstream ids(run("/usr/bin/xdotool", {"search", "--class", "trayer"}));
    for (std::string id; ids >> id;) {
      std::istringstream geometry(run("/usr/bin/xdotool", {"getwindowgeometry", "--shell", id}));
      int x = 0, y = 0, h = 0;
      for (std::string line; std::getline(geometry, line);) {
        if (line.starts_with("X=")) x = std::stoi(line.substr(2));
        if (line.starts_with("Y=")) y = std::stoi(line.substr(2));
        if (line.starts_with("HEIGHT=")) h = std::stoi(line.substr(7));
      }
      if (h == 32) return std::pair{x, y};
    }
    return std::nullopt;
  };
  std::optional<std::pair<int, int>> at;
  ASSERT_TRUE(eventually([&] { return (at = panel()).has_value(); })) << w.get(w.root() / "trayer.log");

  // The tray program with the GTK backend, beside a real service.
  w.install_real_service("demand");
  ::setenv("VORN_TRAY_SHELL", "gtk", 1);
  ::setenv("ASAN_OPTIONS", "detect_leaks=0", 1);  // GTK keeps its caches until the process ends
  std::atomic<bool> done{false};
  platform::ProcessOutput out;
  std::thread tray([&] {
    auto r = platform::run_process(vorn::test::bin_dir() + "/vorn-access-tray.exe", {}, 120'000);
    if (r) out = *r;
    done = true;
  });
  auto added = w.wait_for_line("\"event\":\"add\"");
  ASSERT_TRUE(added) << w.get(w.transcript()) << out.err;
  EXPECT_NE(added->find("運作正常"), std::string::npos);

  // Click the icon: the first slot of the notification area.
  const fs::path icon_shot = artifacts / "tray-icon.png";
  fs::remove(icon_shot);
  ASSERT_TRUE(eventually([&] {
    run("/usr/bin/import", {"-window", "root", icon_shot.string()});
    return pixels_near(icon_shot, 0x2E, 0xA0, 0x43) > 40;  // the green icon is embedded and drawn
  })) << icon_shot;
  run("/usr/bin/xdotool", {"mousemove", std::to_string(at->first + 8), std::to_string(at->second + 16), "click", "1"});
  // A left click with no to-dos opens the home page: the click reached the program.
  EXPECT_TRUE(w.wait_for_line("\"event\":\"open\"", 10'000)) << w.get(w.transcript());
  // The menu is drawn below the panel, over the black root window.
  const fs::path shot = artifacts / "tray-icon-and-menu.png";
  fs::remove(shot);
  EXPECT_TRUE(eventually([&] {
    run("/usr/bin/import", {"-window", "root", shot.string()});
    return light_pixels_below(shot, 40) > 20'000;
  }, 10'000)) << shot;
  EXPECT_GT(pixels_near(shot, 0x2E, 0xA0, 0x43), 40) << "no green icon in " << shot;

  w.send("quit\n");
  tray.join();
  EXPECT_EQ(out.exit_code, 0) << out.err;
  for (const char* e : {"DISPLAY", "NO_AT_BRIDGE", "ASAN_OPTIONS"}) ::unsetenv(e);
#endif
}

}  // namespace
}  // namespace vorn::tray
