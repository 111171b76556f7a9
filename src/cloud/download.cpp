// The verified download of a manifest's file and the check of a file on disk against a manifest.
#include <memory>
#include <vector>

#include "cloud/digest.h"
#include "cloud/manifest.h"
#include "core/http_client.h"
#include "platform/files.h"
#include "platform/os_error.h"
#include "platform/read_file.h"

namespace vorn::cloud {

std::atomic<std::uint8_t> update_progress{0};

namespace {

constexpr std::size_t kHashChunk = 1048576;  // 1 MiB
constexpr std::chrono::seconds kDownloadLimit{1800};

}  // namespace

Result<void> verify_download(const std::filesystem::path& path, const UpdateManifest& manifest) {
  const std::string read_text = "無法讀取更新檔：";
  auto file = platform::FileReader::open(path);
  if (!file) return fail(read_text + file.error().message);
  Sha256Hex digest;
  std::vector<char> buffer(kHashChunk);
  std::uint64_t count = 0;
  for (;;) {
    auto n = file->read_some(buffer.data(), buffer.size());
    if (!n) return fail(read_text + n.error().message);
    if (*n == 0) break;
    count += *n;
    digest.add(reinterpret_cast<const unsigned char*>(buffer.data()), *n);
  }
  const std::string hex = digest.finish();
  if (hex == "-") return fail(read_text + "雜湊計算失敗");  // OpenSSL could not make its context
  if (count != manifest.size || hex != manifest.sha256) return fail("更新檔與簽章內容不符，已拒絕");
  return {};
}

Result<void> download_verified(const UpdateManifest& manifest, const std::filesystem::path& destination,
                               std::optional<std::string_view> authorization) {
  if (platform::path_exists(destination) && verify_download(destination, manifest)) return {};
  std::filesystem::path working = destination;
  working.replace_extension("part");

  // The working file is made only once the reply is a success and its body begins, so a refused request leaves
  // none; any older one is replaced.
  // The writer stays inside the Result that made it: moved out, the moved-from Result's end looks to g++ 12 at -O3
  // like freeing the writer's closed handle.
  struct Working {
    Result<platform::FileWriter> file;
    explicit Working(const std::filesystem::path& path)
        : file(platform::FileWriter::create(path, platform::FileAccess::program)) {}
  };
  std::optional<Working> opened;
  platform::FileWriter* fd = nullptr;
  std::string write_error;
  auto open_working = [&]() -> bool {
    opened.emplace(working);
    if (!opened->file) {
      write_error = "無法寫入更新檔：" + opened->file.error().message;
      return false;
    }
    fd = &*opened->file;
    return true;
  };
  std::uint64_t received = 0;
  update_progress.store(0);

  core::HttpGetOptions options;
  options.total = kDownloadLimit;
  options.max_body = static_cast<std::size_t>(manifest.size) + 1;
  options.builtin_roots = true;
  if (authorization) options.headers.emplace_back("Authorization", std::string(*authorization));
  options.body_sink = [&](std::span<const std::uint8_t> chunk) {
    if (!fd && !open_working()) return false;
    if (auto wrote = fd->write_all(std::string_view(reinterpret_cast<const char*>(chunk.data()), chunk.size()));
        !wrote) {
      write_error = "無法寫入更新檔：" + wrote.error().message;
      return false;
    }
    received += chunk.size();
    update_progress.store(static_cast<std::uint8_t>(std::min(received, manifest.size) * 80 / manifest.size));
    return true;
  };
  auto reply = core::http_get(manifest.url, options);
  if (!write_error.empty()) return fail(write_error);
  if (!reply) {
    const bool began = reply.error().stage == core::HttpStage::body;
    return fail((began ? "下載更新中斷：" : "下載更新失敗：") + reply.error().text);
  }
  if (!fd && !open_working()) return fail(write_error);  // an empty body
  if (auto flushed = fd->flush(); !flushed) return fail("無法保存更新檔：" + flushed.error().message);
  (void)fd->close();
  if (auto verified = verify_download(working, manifest); !verified) {
    (void)platform::remove_file(working);
    return verified;
  }
  if (auto moved = platform::rename_replacing(working, destination); !moved)
    return fail("無法保存更新檔：" + moved.error().message);
  return {};
}

}  // namespace vorn::cloud
