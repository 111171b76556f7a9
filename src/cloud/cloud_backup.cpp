#include "cloud/cloud_backup.h"

#include <zlib.h>

#include <atomic>
#include <limits>
#include <memory>
#include <vector>

#include <fmt/format.h>

#include "backup/external_backup.h"
#include "backup/snapshot.h"
#include "cloud/cloud_client.h"
#include "cloud/cloud_state.h"
#include "cloud/digest.h"
#include "core/cli.h"
#include "core/json_writer.h"
#include "core/settings.h"
#include "core/text.h"
#include "platform/files.h"
#include "platform/os_error.h"
#include "platform/secure_random.h"
#include "platform/read_file.h"
#include "web/form.h"

namespace vorn::cloud {

namespace {

constexpr std::chrono::milliseconds kTransferLimit{1'800'000};
std::atomic<long long> transfer_limit_ms{kTransferLimit.count()};

constexpr std::size_t kChunkBytes = 1024 * 1024;
constexpr std::size_t kReplyMaxBytes = 64 * 1024;
constexpr std::uint64_t kMiB = 1024 * 1024;
constexpr const char* kReadFailed = "無法讀取備份檔：";
constexpr const char* kCompressFailed = "壓縮備份檔失敗：";

std::string zlib_text(int code, const z_stream& z) {
  return z.msg ? std::string(z.msg) : fmt::format("zlib {}", code);
}

std::uint64_t upload_limit(const CloudState& s) {
  if (s.backup_max_mb == 0) return kDefaultBackupLimitBytes;
  if (s.backup_max_mb > std::numeric_limits<std::uint64_t>::max() / kMiB) return std::numeric_limits<std::uint64_t>::max();
  return s.backup_max_mb * kMiB;
}

std::string too_large_text(std::uint64_t limit) {
  return fmt::format("備份檔壓縮後超過 {} MB，無法上傳到雲端；本機與第二份備份不受影響", limit / kMiB);
}

// The gzip body of a file, read in 1 MiB chunks, with the plain file's digest and size.
struct GzipBody {
  std::vector<std::uint8_t> bytes;
  std::string plain_sha256;
  std::uint64_t plain_size = 0;
};

Result<GzipBody> compress_file(const std::filesystem::path& file, std::uint64_t limit) {
  auto fd = platform::FileReader::open(file);
  if (!fd) return fail(kReadFailed + fd.error().message);
  z_stream z{};
  if (int rc = deflateInit2(&z, 6, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY); rc != Z_OK)
    return fail(kCompressFailed + zlib_text(rc, z));
  std::unique_ptr<z_stream, decltype(&deflateEnd)> guard(&z, &deflateEnd);
  gz_header header{};  // no name, comment or extra field; time 0
  header.os = 255;
  if (int rc = deflateSetHeader(&z, &header); rc != Z_OK) return fail(kCompressFailed + zlib_text(rc, z));

  GzipBody body;
  // Room for the whole compressed file is reserved up front (untouched pages cost nothing), so the body is
  // never copied as it grows; the limit caps the reservation.
  if (auto size = fd->size(); size && *size > 0) {
    const std::uint64_t bound = deflateBound(&z, static_cast<uLong>(*size)) + 64;
    body.bytes.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(bound, limit) + 2 * kChunkBytes));
  }
  Sha256Hex plain;
  std::vector<std::uint8_t> in(kChunkBytes), out(kChunkBytes);
  // Compresses what z holds: with Z_NO_FLUSH until the input is taken, with Z_FINISH until the member ends.
  auto pump = [&](int flush) -> Result<void> {
    while (true) {
      z.next_out = out.data();
      z.avail_out = static_cast<uInt>(out.size());
      const int rc = deflate(&z, flush);
      if (rc == Z_STREAM_ERROR) return fail(kCompressFailed + zlib_text(rc, z));
      body.bytes.insert(body.bytes.end(), out.data(), out.data() + (out.size() - z.avail_out));
      if (flush == Z_FINISH ? rc == Z_STREAM_END : z.avail_out != 0) return {};
    }
  };
  while (true) {
    auto got = fd->read_some(reinterpret_cast<char*>(in.data()), in.size());
    if (!got) return fail(kReadFailed + got.error().message);
    const std::size_t n = *got;
    if (n == 0) break;
    plain.add(in.data(), static_cast<std::size_t>(n));
    body.plain_size += static_cast<std::uint64_t>(n);
    z.next_in = in.data();
    z.avail_in = static_cast<uInt>(n);
    TRY(pump(Z_NO_FLUSH));
    if (body.bytes.size() > limit) return fail(too_large_text(limit));
  }
  z.next_in = nullptr;
  z.avail_in = 0;
  TRY(pump(Z_FINISH));
  if (body.plain_size == 0) return fail("備份檔是空的");
  if (body.bytes.size() > limit) return fail(too_large_text(limit));
  body.plain_sha256 = plain.finish();
  return body;
}

core::HttpGetOptions transfer_options(const CloudState& s, std::size_t max_body) {
  core::HttpGetOptions o;
  o.total = std::chrono::milliseconds(transfer_limit_ms.load());
  o.max_body = max_body;
  o.max_redirects = 0;  // the credentials and the copy go to the cloud service only
  o.builtin_roots = true;
  o.error_status_fails = false;
  o.headers.emplace_back("Authorization", authorization_value(credentials_of(s)));
  return o;
}

// The reply's verdict on the PUT: nothing, or the text for the user.
Result<void> send_upload(std::string_view base, const CloudState& s, const GzipBody& body, std::string_view day) {
  core::HttpGetOptions o = transfer_options(s, kReplyMaxBytes);
  o.headers.emplace_back("Content-Type", "application/gzip");
  o.headers.emplace_back("X-Backup-Day", std::string(day));
  o.headers.emplace_back("X-Backup-Sha256", sha256_hex_of(body.bytes));
  o.headers.emplace_back("X-Backup-Plain-Sha256", body.plain_sha256);
  o.headers.emplace_back("X-Backup-Plain-Size", std::to_string(body.plain_size));
  o.headers.emplace_back("X-Backup-Version", core::kProgramVersion);
  if (s.backup_keep != 0) o.headers.emplace_back("X-Backup-Keep", std::to_string(s.backup_keep));
  const std::string_view bytes(reinterpret_cast<const char*>(body.bytes.data()), body.bytes.size());
  auto reply = cloud_reply_of(core::http_request("PUT", std::string(base) + "/api/v1/backup", bytes, o));
  if (!reply) return fail(reply.error());
  if (!cloud_reply_flag(*reply, "ok")) return fail(cloud_reply_msg(*reply, "雲端服務拒絕了這次上傳"));
  return {};
}

// A load, change and save of the record under the lock; none when the site is no longer registered.
template <typename Change>
std::optional<Result<void>> change_state(const std::string& db_path, Change change) {
  std::lock_guard lock(cloud_state_lock());
  auto state = load_cloud_state(db_path);
  if (!state) return std::nullopt;
  change(*state);
  return save_cloud_state(db_path, *state);
}

std::uint64_t now_seconds() { return static_cast<std::uint64_t>(core::unix_now()); }

}  // namespace

Result<std::uint64_t> upload_cloud_backup(const std::string& db_path, std::string_view base,
                                          const std::filesystem::path& file, std::string_view day) {
  auto state = load_cloud_state(db_path);
  if (!state) return fail(kCloudNotRegistered);
  auto sent = [&]() -> Result<std::uint64_t> {
    GzipBody body = TRY(compress_file(file, upload_limit(*state)));
    TRY(send_upload(base, *state, body, day));
    return body.bytes.size();
  }();
  if (!sent) {
    const std::string message = sent.error().message;
    (void)change_state(db_path, [&](CloudState& s) {
      s.backup_try_at = now_seconds();
      s.backup_error = core::first_chars(message, 300);
      if (s.backup_fails < std::numeric_limits<std::uint32_t>::max()) ++s.backup_fails;
    });
    return fail(message);
  }
  auto saved = change_state(db_path, [&](CloudState& s) {
    s.backup_day = day;
    s.backup_ok_at = s.backup_try_at = now_seconds();
    s.backup_size = *sent;
    s.backup_error.clear();
    s.backup_fails = 0;
  });
  if (!saved) return fail(kCloudNotRegistered);
  if (!*saved) return fail(saved->error());
  return *sent;
}

Result<void> delete_cloud_backups(const std::string& db_path, std::string_view base) {
  auto state = load_cloud_state(db_path);
  if (!state) return fail(kCloudNotRegistered);
  auto reply = cloud_request(base, "DELETE", "/api/v1/backups", credentials_of(*state), "");
  if (!reply) return fail(reply.error());
  if (!cloud_reply_flag(*reply, "ok")) return fail(cloud_reply_msg(*reply, "雲端服務拒絕了刪除要求"));
  auto saved = change_state(db_path, [](CloudState& s) { s.backup_purge = false; });
  if (!saved) return fail(kCloudNotRegistered);
  return *saved;
}

namespace {

// The download as it streams in: its digest, the decompressed bytes (into a buffer reserved for the largest
// accepted file plus one byte, touched only as far as it is written), and the start of the body for the message
// of a refusal.
class CopyReceiver {
 public:
  CopyReceiver() {
    if (inflateInit2(&z_, 15 + 16) != Z_OK) broken_ = true;
  }
  ~CopyReceiver() { inflateEnd(&z_); }

  bool take(std::span<const std::uint8_t> chunk) {
    digest_.add(chunk);
    if (head_.size() <= kReplyMaxBytes)
      head_.append(reinterpret_cast<const char*>(chunk.data()), std::min(chunk.size(), kReplyMaxBytes + 1 - head_.size()));
    inflate_chunk(chunk);
    return true;
  }

  std::string digest() { return digest_.finish(); }
  const std::string& head() const { return head_; }
  bool broken() const { return broken_ || !ended_; }
  bool too_large() const { return too_large_; }
  std::string_view plain() const { return std::string_view(plain_.get(), produced_); }

 private:
  void inflate_chunk(std::span<const std::uint8_t> chunk) {
    if (broken_ || too_large_) return;
    if (!plain_) plain_ = std::make_unique_for_overwrite<char[]>(kFetchedPlainMaxBytes + 1);
    z_.next_in = const_cast<Bytef*>(chunk.data());
    z_.avail_in = static_cast<uInt>(chunk.size());
    while (z_.avail_in > 0) {
      if (ended_) {
        // Another member follows: gzip files may be concatenated.
        if (inflateReset(&z_) != Z_OK) {
          broken_ = true;
          return;
        }
        ended_ = false;
      }
      z_.next_out = reinterpret_cast<Bytef*>(plain_.get() + produced_);
      z_.avail_out = static_cast<uInt>(kFetchedPlainMaxBytes + 1 - produced_);
      const int rc = inflate(&z_, Z_NO_FLUSH);
      produced_ = kFetchedPlainMaxBytes + 1 - z_.avail_out;
      if (produced_ > kFetchedPlainMaxBytes) {
        too_large_ = true;
        return;
      }
      if (rc == Z_STREAM_END) {
        ended_ = true;
        continue;
      }
      if (rc != Z_OK) {
        broken_ = true;
        return;
      }
    }
  }

  z_stream z_{};
  Sha256Hex digest_;
  std::string head_;
  std::unique_ptr<char[]> plain_;
  std::size_t produced_ = 0;
  bool ended_ = false;
  bool broken_ = false;
  bool too_large_ = false;
};

}  // namespace

Result<std::int64_t> fetch_cloud_backup(core::Db& db, const std::string& db_path, std::string_view day) {
  if (!web::is_valid_ymd(day)) return fail("備份日期格式不正確");
  auto state = load_cloud_state(db_path);
  if (!state) return fail(kCloudNotRegistered);
  CopyReceiver receiver;
  core::HttpGetOptions o = transfer_options(*state, kFetchedCopyMaxBytes);
  o.body_sink = [&](std::span<const std::uint8_t> chunk) { return receiver.take(chunk); };
  auto reply = core::http_get(cloud_base_url() + "/api/v1/backup/file?day=" + std::string(day), o);
  if (!reply && reply.error().stage == core::HttpStage::request) return fail(kCloudConnectFailed);
  const long status = reply ? reply->status : reply.error().status;
  if (status != 200) {
    constexpr const char* kNotFetched = "無法從雲端取回這一份備份";
    if (!reply || receiver.head().size() > kReplyMaxBytes) return fail(kNotFetched);
    auto doc = core::parse_unique_object(receiver.head());
    return fail(doc ? cloud_reply_msg(*doc, kNotFetched) : std::string(kNotFetched));
  }
  if (!reply) return fail("下載雲端備份中斷，請再試一次");
  if (reply->header("x-backup-sha256") != receiver.digest()) return fail("下載的雲端備份與校驗碼不符，沒有載入");
  if (receiver.too_large()) return fail("雲端備份解壓後超過 128 MB，無法載入");
  if (receiver.broken()) return fail("雲端備份解壓失敗，檔案可能損壞");
  if (reply->header("x-backup-plain-sha256") != sha256_hex_of(receiver.plain()))
    return fail("雲端備份解壓後與校驗碼不符，沒有載入");
  return backup::load_external_backup(db, receiver.plain(), "雲端備份-" + std::string(day) + ".sqlite");
}

std::string cloud_backup_status(const std::string& db_path) {
  auto state = load_cloud_state(db_path);
  if (!state) return R"({"ok":true,"registered":false})";
  const CloudState& s = *state;
  core::JsonObjectText out;
  out.boolean("ok", true).boolean("registered", true).boolean("enabled", s.backup_enabled);
  out.number("consent_at", s.backup_consent_at).text("consent_by", s.backup_consent_by).number("keep", s.backup_keep);
  out.text("last_day", s.backup_day).number("last_ok", s.backup_ok_at).number("last_size", s.backup_size);
  out.text("error", s.backup_error).number("fails", s.backup_fails).boolean("purge_pending", s.backup_purge);
  out.signed_number("now", core::unix_now());
  auto reply = cloud_post(cloud_base_url(), "/api/v1/backups", credentials_of(s), "{}");
  std::string remote_error;
  if (!reply) {
    remote_error = reply.error();
  } else if (!cloud_reply_flag(*reply, "ok")) {
    remote_error = cloud_reply_msg(*reply, kCloudRefused);
  }
  if (reply && remote_error.empty()) {
    for (const char* member : {"backups", "downloads", "keep_default", "keep_max", "max_mb"}) {
      const core::JsonValue* v = reply->find(member);
      out.value(member, v ? *v : core::JsonValue());
    }
    // The cloud service's largest upload, kept for the next upload when it changed.
    if (const core::JsonValue* max_mb = reply->find("max_mb")) {
      auto mb = core::json_unsigned(*max_mb, "max_mb", std::numeric_limits<std::uint64_t>::max(), "");
      if (mb && *mb != s.backup_max_mb) (void)change_state(db_path, [&](CloudState& c) { c.backup_max_mb = *mb; });
    }
  } else {
    out.raw("backups", "[]").raw("downloads", "[]").null("keep_default").null("keep_max").null("max_mb");
  }
  out.text("remote_error", remote_error);
  return out.done();
}

Result<std::string> save_cloud_backup_settings(const std::string& db_path, bool enabled, std::uint64_t keep,
                                               std::string_view login) {
  if (keep > 100) return fail("保留份數請輸入 1～100");
  if (!load_cloud_state(db_path)) return fail("尚未註冊雲端服務；註冊後才能使用雲端備份");
  enum class Switch { none, on, off } turned = Switch::none;
  auto saved = change_state(db_path, [&](CloudState& s) {
    s.backup_keep = static_cast<std::uint32_t>(keep);
    if (enabled && !s.backup_enabled) {
      turned = Switch::on;
      s.backup_enabled = true;
      s.backup_consent_at = now_seconds();
      s.backup_consent_by = core::first_chars(login, 60);
      s.backup_purge = false;
      s.backup_error.clear();
      s.backup_fails = 0;
      s.backup_try_at = 0;
    } else if (!enabled && s.backup_enabled) {
      turned = Switch::off;
      s.backup_enabled = false;
      s.backup_purge = true;
      s.backup_consent_at = 0;
      s.backup_consent_by.clear();
      s.backup_day.clear();
      s.backup_error.clear();
      s.backup_fails = 0;
      s.backup_ok_at = 0;
      s.backup_size = 0;
      s.backup_try_at = now_seconds();
    }
  });
  if (!saved) return fail(kCloudNotRegistered);
  if (!*saved) return fail(saved->error());
  if (turned == Switch::on) return std::string("已開啟雲端備份，幾分鐘內會上傳最近一份每日備份");
  if (turned == Switch::off) {
    if (delete_cloud_backups(db_path, cloud_base_url())) return std::string("已關閉雲端備份，雲端上的備份已全部刪除");
    return std::string("已關閉雲端備份；目前連不上雲端服務，連上後會自動刪除雲端上的備份");
  }
  return std::string("已儲存");
}

Result<std::string> cloud_backup_upload_now(const std::string& db_path) {
  auto state = load_cloud_state(db_path);
  if (!state) return fail(kCloudNotRegistered);
  if (!state->backup_enabled) return fail("請先開啟「同時上傳到雲端」");
  // A random part keeps two uploads of the same second apart: each would otherwise refuse, then delete, the
  // other's snapshot.
  std::uint8_t random[4];
  TRY(platform::secure_random_bytes(random));
  const std::filesystem::path temp =
      platform::file_beside(db_path, fmt::format(".cloud-upload-{}-{:02x}{:02x}{:02x}{:02x}.sqlite", core::unix_now(),
                                                 random[0], random[1], random[2], random[3]));
  auto sent = [&]() -> Result<std::uint64_t> {
    TRY(backup::backup_database_to_file(platform::utf8_path(db_path), temp));
    return upload_cloud_backup(db_path, cloud_base_url(), temp, core::format_local_date(core::unix_now()));
  }();
  (void)platform::remove_file(temp);
  if (!sent) return fail(sent.error());
  return "已上傳到雲端（" + upload_size_text(*sent) + "）";
}

std::string upload_size_text(std::uint64_t bytes) {
  if (bytes >= kMiB) return fmt::format("{:.1f} MB", static_cast<double>(bytes) / static_cast<double>(kMiB));
  return fmt::format("{} KB", std::max<std::uint64_t>(1, bytes / 1024));
}

namespace testing {
void set_backup_transfer_limit(std::chrono::milliseconds total) {
  transfer_limit_ms = total.count() > 0 ? total.count() : kTransferLimit.count();
}
}  // namespace testing

}  // namespace vorn::cloud
