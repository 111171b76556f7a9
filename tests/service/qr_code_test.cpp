// QR codes: the size and the exact SVG form, the texts that cannot be encoded, and SVGs that decode back to
// their addresses when a real renderer draws them and a real scanner reads them.
#include <gtest/gtest.h>

#include <fstream>

#include "platform/process.h"
#include "service/qr_code.h"
#include "support/temp_dir.h"

namespace vorn::service {
namespace {

TEST(QrCode, OneCharacterIsVersionOneWithItsQuietZone) {
  std::string svg = qr_code_svg("a");
  EXPECT_TRUE(svg.starts_with("<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 29 29\" "
                              "shape-rendering=\"crispEdges\" role=\"img\" aria-label=\"QR code\">"
                              "<rect width=\"29\" height=\"29\" fill=\"#fff\"/><path d=\"M4,4h1v1h-1zM5,4h1v1h-1z"))
      << svg.substr(0, 300);
  EXPECT_TRUE(svg.ends_with("\" fill=\"#000\"/></svg>"));
  EXPECT_EQ(svg.find(' ', svg.find("d=\"M")), svg.find(" fill=\"#000\""));  // no blanks in the path data
  EXPECT_EQ(qr_code_svg(std::string(8000, '7')), "");
  EXPECT_EQ(qr_code_svg(""), "");
}

TEST(QrCode, RenderedCodesDecodeToTheirTexts) {
  vorn::test::TempDir dir;
  const std::string texts[] = {"https://10.0.0.7:8443", "https://office-pc:8443/", "https://192.168.1.20:18443/",
                               "https://vorn-site-" + std::string(120, 'x') + ".example/"};
  for (const std::string& text : texts) {
    std::string svg = qr_code_svg(text);
    ASSERT_FALSE(svg.empty());
    {
      std::ofstream(dir.file("code.svg")) << svg;
    }
    auto drawn = platform::run_process("rsvg-convert", {"-w", "400", "-o", dir.file("code.png"), dir.file("code.svg")}, 20000);
    ASSERT_TRUE(drawn && drawn->exit_code == 0) << (drawn ? drawn->err : drawn.error().message);
    auto read = platform::run_process("zbarimg", {"--raw", "-q", dir.file("code.png")}, 20000);
    ASSERT_TRUE(read) << read.error().message;
    EXPECT_EQ(read->out, text + "\n") << read->err;
  }
}

}  // namespace
}  // namespace vorn::service
