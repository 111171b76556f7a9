// The verified download of a manifest's file and the check of a file on disk against a manifest.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <vector>

#include "cloud/digest.h"
#include "cloud/manifest.h"
#include "core/http_client.h"
#include "platform/files.h"
#include "platform/os_error.h"
#include "platform/unique_fd.h"

namespace vorn::cloud {

std::atomic<std::uint8_t> update_progress{0};

namespace {

constexpr std::size_t kHashChunk = 1048576;  // 1 MiB
constexpr std::chrono::seconds kDownloadLimit{1800};

}  // namespace

Result<void> verify_download(const std::filesystem::path& path, const UpdateManifest& manifest) {
  const std::string read_text = "無法讀取更新檔：";
  platform::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return fail(read_text + platform::os_error_text(errno));
  Sha256Hex digest;
  std::vector<unsigned char> buffer(kHashChunk);
  std::uint64_t count = 0;
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer.data(), buffer.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(read_text + platform::os_error_text(errno));
    }
    if (n == 0) break;
    count += static_cast<std::uint64_t>(n);
    digest.add(buffer.data(), static_cast<std::size_t>(n));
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
  struct Working {
    int fd = -1;
    ~Working() { close(); }
    void close() {
      if (fd >= 0) ::close(fd);
      fd = -1;
    }
    int get() const { return fd; }
  } fd;
  std::string write_error;
  auto open_working = [&]() -> bool {
    fd.fd = ::open(working.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0755);
    if (fd.get() < 0 || ::fchmod(fd.get(), 0755) != 0) {
      write_error = "無法寫入更新檔：" + platform::os_error_text(errno);
      return false;
    }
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
    if (fd.get() < 0 && !open_working()) return false;
    std::size_t done = 0;
    while (done < chunk.size()) {
      const ssize_t n = ::write(fd.get(), chunk.data() + done, chunk.size() - done);
      if (n < 0) {
        if (errno == EINTR) continue;
        write_error = "無法寫入更新檔：" + platform::os_error_text(errno);
        return false;
      }
      done += static_cast<std::size_t>(n);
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
  if (fd.get() < 0 && !open_working()) return fail(write_error);  // an empty body
  if (::fsync(fd.get()) != 0) return fail("無法保存更新檔：" + platform::os_error_text(errno));
  fd.close();
  if (auto verified = verify_download(working, manifest); !verified) {
    (void)platform::remove_file(working);
    return verified;
  }
  if (auto moved = platform::rename_replacing(working, destination); !moved)
    return fail("無法保存更新檔：" + moved.error().message);
  return {};
}

}  // namespace vorn::cloud
