// The verified download against the fake cloud on loopback, and the check of a file on disk.
#include <gtest/gtest.h>
#include <openssl/sha.h>

#include "cloud/manifest.h"
#include "fake_cloud/fake_cloud.h"
#include "support/file_bytes.h"
#include "support/temp_dir.h"

namespace vorn::cloud {
namespace {

// Runs download_verified against files served by the fake cloud, and verify_download on files
// written straight to disk. The expected hash is computed here with OpenSSL and put into a
// manifest together with the size, so a test can serve bytes that differ from what the manifest
// promises. The fixture gives each test a new cloud and folder, but update_progress is global and
// has to be reset before it is checked.
std::string sha_hex(const std::string& bytes) {
  unsigned char d[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), d);
  return hex_encode(d);
}

struct DownloadFixture : ::testing::Test {
  fake_cloud::FakeCloud cloud;
  test::TempDir dir;
  std::string program = std::string(200000, 'p') + "end";
  std::filesystem::path dest = dir.path() / "staged.exe";
  // The working file shares the folder and stem of the destination; the tests look for it to see
  // that nothing is left behind.
  std::filesystem::path part = dir.path() / "staged.part";

  // Hash and size come from the bytes passed in, not from what the cloud holds for that path.
  UpdateManifest manifest_for(const std::string& path, const std::string& bytes) {
    UpdateManifest m;
    m.version = "0.2.158";
    m.url = cloud.base() + path;
    m.sha256 = sha_hex(bytes);
    m.size = bytes.size();
    return m;
  }
  void serve(const std::string& path, std::string bytes) {
    cloud.set_file(path, std::make_shared<const std::string>(std::move(bytes)));
  }
};

TEST_F(DownloadFixture, AGoodFileArrivesWithTheHeaderAndIsReusedWithoutAsking) {
  serve("/files/vorn.exe", program);
  const UpdateManifest m = manifest_for("/files/vorn.exe", program);
  update_progress.store(0);
  ASSERT_TRUE(download_verified(m, dest, "Bearer site1.secret"));
  EXPECT_EQ(test::read_bytes(dest), program);
  EXPECT_FALSE(std::filesystem::exists(part));
  // The download alone stops at 80, not 100.
  EXPECT_EQ(update_progress.load(), 80);
  if (auto mode = test::posix_mode(dest)) {
    EXPECT_EQ(*mode & 0777, 0755u);
  }
  auto asked = cloud.requests_to("/files/vorn.exe");
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].header("Authorization"), "Bearer site1.secret");

  // A destination that already verifies is kept and the cloud is not asked again; without authorization no
  // header is sent.
  ASSERT_TRUE(download_verified(m, dest, std::nullopt));
  EXPECT_EQ(cloud.requests_to("/files/vorn.exe").size(), 1u);
  // Removing the file forces a second request, which is needed to see that no header is sent
  // without authorization.
  std::filesystem::remove(dest);
  ASSERT_TRUE(download_verified(m, dest, std::nullopt));
  asked = cloud.requests_to("/files/vorn.exe");
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_EQ(asked[1].header("Authorization"), "");
}

TEST_F(DownloadFixture, AWrongFileNeverTakesTheDestinationName) {
  const UpdateManifest m = manifest_for("/files/vorn.exe", program);
  struct Wrong {
    const char* name;
    std::string served;
  };
  // The first two rows differ in size, and the third only in its hash. The extra byte still fits
  // under the cut at size + 1, so that body arrives whole and fails the check instead of the
  // transfer.
  const std::vector<Wrong> cases = {
      {"one byte more", program + "x"},
      {"one byte less", program.substr(1)},
      {"same size, other bytes", "q" + program.substr(1)},
  };
  for (const Wrong& w : cases) {
    serve("/files/vorn.exe", w.served);
    test::write_bytes(dest, "old program");  // an older, unverified destination stays as it was
    auto r = download_verified(m, dest, std::nullopt);
    ASSERT_FALSE(r) << w.name;
    EXPECT_EQ(r.error().message, "更新檔與簽章內容不符，已拒絕") << w.name;
    EXPECT_EQ(test::read_bytes(dest), "old program") << w.name;
    EXPECT_FALSE(std::filesystem::exists(part)) << w.name;
  }
  // Far too long a body is cut at size + 1 bytes.
  serve("/files/vorn.exe", program + std::string(100000, 'x'));
  // The body has 300003 bytes where the manifest says 200003. The error now comes from the
  // download step, so its text differs from the mismatch above.
  auto r = download_verified(m, dest, std::nullopt);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().message.starts_with("下載更新")) << r.error().message;
  EXPECT_EQ(test::read_bytes(dest), "old program");
}

TEST_F(DownloadFixture, ARefusedRequestCreatesNoWorkingFile) {
  UpdateManifest m = manifest_for("/files/missing.exe", program);
  // Nothing was served under this path, so the fake answers 404.
  auto r = download_verified(m, dest, std::nullopt);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "下載更新失敗：伺服器回覆 HTTP 404");
  EXPECT_FALSE(std::filesystem::exists(part));
  EXPECT_FALSE(std::filesystem::exists(dest));

  // A working file the destination folder cannot take.
  serve("/files/vorn.exe", program);
  m = manifest_for("/files/vorn.exe", program);
  // The parent folder does not exist, so the working file cannot be opened even though the request
  // itself would succeed.
  r = download_verified(m, dir.path() / "no such folder" / "staged.exe", std::nullopt);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().message.starts_with("無法寫入更新檔：")) << r.error().message;
}

TEST(VerifyDownload, SizeHashAndUnreadableFile) {
  test::TempDir dir;
  const std::filesystem::path file = dir.path() / "a.exe";
  test::write_bytes(file, "abc");
  UpdateManifest m;
  m.size = 3;
  m.sha256 = sha_hex("abc");
  EXPECT_TRUE(verify_download(file, m));
  // The hash still matches here, so the size alone causes the refusal; below, the size is right
  // and only the hash is wrong.
  m.size = 4;
  EXPECT_EQ(verify_download(file, m).error().message, "更新檔與簽章內容不符，已拒絕");
  m.size = 3;
  m.sha256 = sha_hex("abd");
  EXPECT_EQ(verify_download(file, m).error().message, "更新檔與簽章內容不符，已拒絕");
  auto missing = verify_download(dir.path() / "none.exe", m);
  ASSERT_FALSE(missing);
  // A file that cannot be read gets its own message, apart from one whose content is wrong.
  EXPECT_TRUE(missing.error().message.starts_with("無法讀取更新檔：")) << missing.error().message;
}

}  // namespace
}  // namespace vorn::cloud
