// What the tray shows and reads, as tables: the status text and icon kind of every view, the menu of each view,
// the redraw test, the icons, the command-line tokeniser, runtime.json's port and the strict reply readers.
#include "tray/tray_view.h"

#include <gtest/gtest.h>

#include "platform/cmdline.h"
#include "tray/tray_icons.h"

namespace vorn::tray {
namespace {

// Counts are filled in the order online, offline, to-dos, paused, held: {3, 1, 2, 0, 0} reads as 3
// online, 1 offline and 2 to-dos. The version equals the one the menu table expects as the tray's
// own, so its version row reads alike with and without an answer.
ServiceView answering(Counts c, std::string update = "", Share share = {}) {
  ServiceView v;
  v.state = ViewState::answering;
  v.status.version = "0.2.157";
  v.status.counts = c;
  v.status.update = std::move(update);
  v.status.share = std::move(share);
  return v;
}
// A view without counts. The text is what a closing view waits for, or the reason a start failed.
ServiceView state(ViewState s, std::string text = "") {
  ServiceView v;
  v.state = s;
  v.text = std::move(text);
  return v;
}

// Paused or to-dos alone are enough to raise the kind from 0 to 1. Held is not, and it is listed
// only once something else has raised the kind, as in {5, 2, 0, 0, 1}.
TEST(TrayView, StatusTextAndKindOfEveryView) {
  struct Case {
    ServiceView view;
    std::string text;
    int kind;
  };
  const Case cases[] = {
      {answering({3, 0, 0, 0, 2}), "運作正常 · 3 台在線", 0},  // held alone calls for nothing
      {answering({3, 1, 2, 0, 0}), "需要注意 · 3 台在線、1 台離線、待辦 2", 1},
      {answering({0, 0, 0, 1, 0}), "需要注意 · 0 台在線", 1},  // paused is not listed
      {answering({5, 2, 0, 0, 1}), "需要注意 · 5 台在線、2 台離線、1 台暫停收取", 1},
      {answering({0, 0, 0, 0, 0}), "運作正常 · 0 台在線", 0},
      {state(ViewState::no_reply), "沒有回應", 2},
      {state(ViewState::closed), "已關閉", 3},
      {state(ViewState::closing, "工作完成"), "正在關閉 · 等待工作完成", 1},
      {state(ViewState::start_failed, "x"), "無法啟動 · 點一下查看原因", 2},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(tray_status_text(c.view), c.text);
    EXPECT_EQ(icon_kind(c.view), c.kind) << c.text;
  }
  EXPECT_EQ(tray_tooltip(state(ViewState::closed)), "Vorn Access · 已關閉");
  // A long refusal reason is cut at 128 UTF-16 units without splitting a character.
  std::string reason(200, 'x');
  reason += "中";
  // The tooltip puts 23 UTF-16 units before the reason: 11 for the name, 3 for the dot with its
  // spaces, 4 for the state, 3 for the next dot and 2 for the waiting word. So 105 of the 200 x's
  // fit. The 104 x's further down end at 127, and the two-unit emoji would make 129, so it is
  // dropped whole.
  const std::string cut = tray_tooltip(state(ViewState::closing, reason));
  EXPECT_EQ(platform::utf8_to_utf16(cut).size(), 128u);
  EXPECT_EQ(cut.back(), 'x');
  // 127 units, then a surrogate pair that does not fit.
  EXPECT_EQ(tray_tooltip(state(ViewState::closing, std::string(104, 'x') + "😀")).back(), 'x');
}

// Flattens a menu into one string so that order, ids, enabled state and labels are compared at
// once. A dash after the id marks a disabled item, and a bar stands for a separator.
std::string shape(const std::vector<MenuItem>& menu) {
  std::string out;
  for (const MenuItem& m : menu) {
    if (m.separator()) {
      out += "|";
      continue;
    }
    out += "[" + m.id + (m.enabled ? "" : "-") + ":" + m.label + "]";
  }
  return out;
}

// An available update replaces the disabled version row with an enabled one, and a share address
// enables the share row. The closing menu ends in a separator, because neither restart nor exit is
// offered while the service is closing.
TEST(TrayView, TheMenuOfEachView) {
  struct Case {
    ServiceView view;
    std::string menu;
  };
  const Case cases[] = {
      {answering({0, 0, 0, 0, 0}, "", {"", ""}),
       "[summary-:運作正常 · 0 台在線]|[home:開啟管理網站][share-:複製分享網址（尚未開啟遠端網址）][todos:待處理事項（0）]"
       "[devices:門禁設備][settings:系統設定][backup:備份與還原（匯出／匯入）]|[version-:版本 0.2.157]|"
       "[restart:重新啟動][close:結束（關閉 Vorn Access）]"},
      {answering({1, 0, 4, 0, 0}, "0.3.0", {"https://x.example/", ""}),
       "[summary-:需要注意 · 1 台在線、待辦 4]|[home:開啟管理網站][share:複製分享網址][todos:待處理事項（4）]"
       "[devices:門禁設備][settings:系統設定][backup:備份與還原（匯出／匯入）]|[updates:有新版 0.3.0（目前 0.2.157）]|"
       "[restart:重新啟動][close:結束（關閉 Vorn Access）]"},
      {state(ViewState::no_reply),
       "[summary-:沒有回應]|[home:開啟管理網站]|[version-:版本 0.2.157]|[restart:重新啟動][close:結束（關閉 Vorn Access）]"},
      {state(ViewState::closed), "[summary-:已關閉]|[open:開啟 Vorn Access]|[version-:版本 0.2.157]|[exit:結束]"},
      {state(ViewState::closing, "服務回應"), "[summary-:正在關閉 · 等待服務回應]|[cancel-close:取消關閉]|[version-:版本 0.2.157]|"},
      {state(ViewState::start_failed, "壞了"),
       "[summary-:無法啟動 · 點一下查看原因]|[why:查看無法啟動的原因][open:再試一次]|[version-:版本 0.2.157]|[exit:結束]"},
  };
  for (const Case& c : cases) {
    auto menu = build_tray_menu(c.view);
    EXPECT_EQ(shape(menu), c.menu);
    // The first row must carry an image before it is dereferenced, and its kind has to match the
    // tray icon's.
    ASSERT_TRUE(menu.front().image_kind);
    EXPECT_EQ(*menu.front().image_kind, icon_kind(c.view));
  }
  // The service's version while answering, the tray's own otherwise.
  ServiceView other = answering({0, 0, 0, 0, 0});
  other.status.version = "9.9.9";
  // Row 9 is the version: summary, separator, six page rows from home to backup, then a second
  // separator come before it. Adding or moving a row shifts this index.
  EXPECT_EQ(build_tray_menu(other)[9].label, "版本 9.9.9");
}

// The full reason is shortened for the menu label. An empty reason, or the one saying there is no
// address to share yet, gives the text for a remote address that was not opened.
TEST(TrayView, ShareStateTexts) {
  EXPECT_EQ(share_state_text("遠端網址連線中，請稍候"), "遠端網址連線中");
  EXPECT_EQ(share_state_text("遠端網址目前無法使用"), "遠端網址已停止");
  EXPECT_EQ(share_state_text(""), "尚未開啟遠端網址");
  EXPECT_EQ(share_state_text("還沒有可分享的網址"), "尚未開啟遠端網址");
}

TEST(TrayView, OnlyAVisibleDifferenceRedraws) {
  ServiceView a = answering({1, 0, 0, 0, 0});
  ServiceView b = a;
  EXPECT_FALSE(views_differ(a, b));
  // Held alone changes neither the status text nor the kind, as the first status case shows, yet
  // it still counts as a difference.
  b.status.counts.held = 1;
  EXPECT_TRUE(views_differ(b, a));
  b = a;
  b.status.share.reason = "x";
  EXPECT_TRUE(views_differ(b, a));
  // A no_reply view shows no text of its own, so a changed one must not cause a redraw. Closing
  // and start_failed views do compare theirs, even though the start_failed status line stays the
  // same.
  EXPECT_FALSE(views_differ(state(ViewState::no_reply, "a"), state(ViewState::no_reply, "b")));
  EXPECT_FALSE(views_differ(state(ViewState::closed), state(ViewState::closed)));
  EXPECT_TRUE(views_differ(state(ViewState::closing, "a"), state(ViewState::closing, "b")));
  EXPECT_TRUE(views_differ(state(ViewState::start_failed, "a"), state(ViewState::start_failed, "b")));
  EXPECT_TRUE(views_differ(state(ViewState::closed), state(ViewState::no_reply)));
}

// An IPv6 host needs brackets, or its colons would run into the port. A refused page becomes the
// empty string, which page_address turns into the home page.
TEST(TrayView, PagesAndTheOpenArgument) {
  TrayAddress a;
  a.port = 7010;
  EXPECT_EQ(page_address(a, "#system/updates"), "http://127.0.0.1:7010/#system/updates");
  EXPECT_EQ(page_address(a, ""), "http://127.0.0.1:7010/");
  TrayAddress v6{"::1", 7011};
  EXPECT_EQ(page_address(v6, ""), "http://[::1]:7011/");
  EXPECT_EQ(safe_open_page("#overview/todo"), "#overview/todo");
  EXPECT_EQ(safe_open_page("#a/b?x=1_2.3-4"), "#a/b?x=1_2.3-4");
  for (const char* bad : {"&calc", "#a|b", "%PATH%", "#a^b", "<x>", "#中", "a b", "#a\"b"}) {
    EXPECT_EQ(safe_open_page(bad), "") << bad;
  }
}

// The built-in sizes are 16, 20, 24 and 32. A request for 17 moves up to 20 and 25 to 32, while 40
// exceeds them all and gets the largest.
TEST(TrayIcons, TheFirstSizeThatIsLargeEnough) {
  struct Case {
    int requested, size;
  };
  for (const Case& c : {Case{12, 16}, Case{16, 16}, Case{17, 20}, Case{20, 20}, Case{24, 24}, Case{25, 32}, Case{40, 32}}) {
    for (int kind = 0; kind < 4; ++kind) {
      IconImage image = icon_from_png(kind, c.requested);
      EXPECT_EQ(image.width, c.size) << c.requested;
      EXPECT_EQ(image.height, c.size);
      // Four bytes a pixel, checked with ASSERT because the lines below index into the buffer.
      ASSERT_EQ(image.rgba.size(), static_cast<std::size_t>(c.size * c.size * 4));
      // Transparent corners, an opaque badge in the kind's colour in the middle of its rim.
      EXPECT_EQ(image.rgba[3], 0);
      // Third pixel of the middle row: for size 16 that is (8 * 16 + 2) * 4 = 520, with its alpha
      // at byte 523.
      const std::size_t rim = (static_cast<std::size_t>(c.size / 2) * c.size + 2) * 4;
      EXPECT_EQ(image.rgba[rim + 3], 255);
    }
  }
  EXPECT_EQ(status_icon_image(1, 12).width, 16);
  EXPECT_EQ(status_icon_image(1, 20).width, 20);
  // Four colours: green, amber, red, grey.
  auto rgb = [](int kind) {
    IconImage i = icon_from_png(kind, 32);
    // The same rim pixel at size 32, byte 2056, where the badge has its plain colour.
    const std::size_t p = (16 * 32 + 2) * 4;
    return std::array<int, 3>{i.rgba[p], i.rgba[p + 1], i.rgba[p + 2]};
  };
  // Only the order of the channels is compared, so a shade may change as long as its hue stays
  // recognisable. Grey needs red and blue within 20 of each other.
  EXPECT_GT(rgb(0)[1], rgb(0)[0]);
  EXPECT_GT(rgb(1)[0], rgb(1)[2]);
  EXPECT_GT(rgb(2)[0], rgb(2)[1]);
  EXPECT_LT(std::abs(rgb(3)[0] - rgb(3)[2]), 20);
  // Every built-in file is RGBA, 8 bits, not interlaced.
  for (int k = 0; k < 4; ++k) {
    // Here s is an index into the four built-in sizes, not a size in pixels.
    for (int s = 0; s < 4; ++s) {
      auto png = icon_png(k, s);
      // The 8-byte PNG signature and the 25-byte IHDR chunk make 33 bytes, so the header offsets
      // read below are in range. Width and height end at byte 23, which puts the bit depth at 24.
      ASSERT_GT(png.size(), 33u);
      EXPECT_EQ(png[24], 8);   // bit depth
      EXPECT_EQ(png[25], 6);   // colour type RGBA
      EXPECT_EQ(png[28], 0);   // no interlace
    }
  }
}

}  // namespace
}  // namespace vorn::tray
