// The fake cloud's dealer pictures, dealer lookup and backup copies: the calls whose replies are not only a JSON
// object (a picture, a gzip copy with its digest headers), so they write their own replies.
#include <openssl/evp.h>
#include <zlib.h>

#include <algorithm>
#include <cctype>

#include "fake_cloud/fake_cloud.h"

namespace vorn::fake_cloud {

namespace {

using nlohmann::json;

// The 32 bytes of the digest become 64 lower-case characters. The upload check compares this text
// exactly, so the case matters.
std::string sha256_hex(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &n, EVP_sha256(), nullptr);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < n; ++i) {
    // High half first: the byte 0xA7 gives "a", then "7".
    out += kHex[digest[i] >> 4];
    out += kHex[digest[i] & 15];
  }
  return out;
}

// One gzip member of the bytes (any header zlib writes; the fake is not what is tested here).
std::string gzip(std::string_view plain) {
  // Zeroed so that zlib uses its default allocators.
  z_stream z{};
  // 31 is 15 + 16: the largest window, plus a gzip wrapper in place of the zlib one.
  deflateInit2(&z, 6, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY);
  // deflateBound() gives the worst-case size, so the single deflate() call with Z_FINISH below can
  // complete without a loop that enlarges the buffer.
  std::string out(deflateBound(&z, static_cast<uLong>(plain.size())) + 64, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(plain.data()));
  z.avail_in = static_cast<uInt>(plain.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  // Cuts the worst-case buffer down to the bytes written; otherwise the trailing zeros would count
  // in the digest and the size.
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

using platform::SocketHandle;

// A peer that went away ends the reply; nothing more is owed to it.
void send_all(SocketHandle fd, std::string_view bytes) { (void)platform::send_all(fd, bytes); }

// Takes over fd and closes it, so a caller must not use it afterwards. Callers release mu_ first,
// so a slow peer doesn't hold up the other requests.
void reply(SocketHandle fd, int status, std::string_view type, std::string_view body,
           const std::vector<std::pair<std::string, std::string>>& headers = {}) {
  const char* reason = status == 200 ? "OK" : status == 401 ? "Unauthorized" : status == 404 ? "Not Found" : "Bad Request";
  std::string head = "HTTP/1.1 " + std::to_string(status) + " " + reason + "\r\nContent-Type: " + std::string(type) +
                     "\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n";
  for (const auto& [n, v] : headers) head += n + ": " + v + "\r\n";
  send_all(fd, head + "\r\n");
  send_all(fd, body);
  platform::shutdown_send(fd);
  platform::close_socket(fd);
}

// The temporary from dump() lives until reply() returns, which keeps the view of it valid.
void reply_json(SocketHandle fd, int status, const json& body) { reply(fd, status, "application/json", body.dump()); }

json refusal(std::string msg) { return json{{"ok", false}, {"msg", std::move(msg)}}; }

// The value after "<name>=" in the target's query, up to "&".
std::string query_value(std::string_view target, std::string_view name) {
  // "/a?kind=logo&n=1" with the name kind gives "logo". The value is returned as sent, with no
  // percent-decoding, and a missing one gives the empty text.
  const std::string key = std::string(name) + "=";
  auto q = target.find('?');
  if (q == std::string_view::npos) return "";
  auto at = target.find(key, q);
  if (at == std::string_view::npos) return "";
  std::string_view v = target.substr(at + key.size());
  return std::string(v.substr(0, v.find('&')));
}

}  // namespace

void FakeCloud::set_brand_image(std::string kind, std::string bytes) {
  std::lock_guard lock(mu_);
  // Replaces an earlier picture of the kind. Empty bytes count as no picture and are answered with
  // 404.
  brand_images_[std::move(kind)] = std::move(bytes);
}

void FakeCloud::set_dealer(std::string code, std::string name) {
  std::lock_guard lock(mu_);
  dealers_[std::move(code)] = std::move(name);
}

std::vector<BackupCopy> FakeCloud::backup_copies() const {
  std::lock_guard lock(mu_);
  std::vector<BackupCopy> out;
  // The map is sorted by its key, so the order is the text order of the days.
  for (const auto& [day, copy] : copies_) out.push_back(copy);
  return out;
}

// Compressing and hashing need no shared state, so mu_ is taken only to store the result. A copy
// already kept for the day is replaced; version and keep stay empty.
void FakeCloud::add_backup_copy(const std::string& day, std::string_view plain) {
  BackupCopy c;
  c.day = day;
  c.gzip = gzip(plain);
  c.sha256 = sha256_hex(c.gzip);
  c.plain_sha256 = sha256_hex(plain);
  c.plain_size = std::to_string(plain.size());
  std::lock_guard lock(mu_);
  copies_[day] = std::move(c);
}

void FakeCloud::set_copy_fault(CopyFault fault) {
  std::lock_guard lock(mu_);
  copy_fault_ = fault;
}

void FakeCloud::set_backup_max_mb(long long max_mb) {
  std::lock_guard lock(mu_);
  backup_max_mb_ = max_mb;
}

Site FakeCloud::add_site_as(std::string site_id, std::string secret, std::string email) {
  Site s;
  s.site_id = std::move(site_id);
  s.secret = std::move(secret);
  // Read from s, because the parameter has already been moved from.
  s.slug = s.site_id;
  s.email = std::move(email);
  s.email_verified = true;
  std::lock_guard lock(mu_);
  sites_.push_back(s);
  return s;
}

// True means the reply is written and fd closed; false leaves fd untouched, and serve() goes on to
// answer().
bool FakeCloud::serve_site_files(SocketHandle fd, const Request& r) {
  const std::string path = r.target.substr(0, r.target.find('?'));
  // Placed before the credentials check because the dealer lookup needs none.
  if (r.method == "GET" && path == "/api/v1/dealer") {
    std::unique_lock lock(mu_);
    auto it = dealers_.find(query_value(r.target, "code"));
    if (it == dealers_.end()) {
      lock.unlock();
      reply_json(fd, 404, refusal("沒有這個經銷商"));
    } else {
      // Copied before unlocking, since set_dealer() may change the stored name while the reply is
      // being sent.
      const std::string name = it->second;
      lock.unlock();
      reply_json(fd, 200, json{{"ok", true}, {"name", name}});
    }
    return true;
  }
  // Method and path have to fit together: a GET of /api/v1/backups isn't taken here and ends as
  // the 404 of answer().
  const bool ours = (r.method == "GET" && (path == "/api/v1/brand/image" || path == "/api/v1/backup/file")) ||
                    (r.method == "PUT" && path == "/api/v1/backup") ||
                    ((r.method == "POST" || r.method == "DELETE") && path == "/api/v1/backups");
  if (!ours) return false;
  // Taken before authorised(), which reads sites_ without locking, and kept until the branch has
  // copied or changed what it needs.
  std::unique_lock lock(mu_);
  if (!authorised(r)) {
    lock.unlock();
    reply_json(fd, 401, refusal("案場認證失敗"));
    return true;
  }
  if (path == "/api/v1/brand/image") {
    auto it = brand_images_.find(query_value(r.target, "kind"));
    if (it == brand_images_.end() || it->second.empty()) {
      lock.unlock();
      reply_json(fd, 404, refusal("沒有這張圖"));
      return true;
    }
    const std::string bytes = it->second;
    lock.unlock();
    reply(fd, 200, "application/octet-stream", bytes);
    return true;
  }
  if (path == "/api/v1/backup") {
    const std::string day = r.header("X-Backup-Day");
    // A gzip header is at least 10 bytes long and begins with two identifying bytes and 8 for
    // deflate. Nothing past that is examined, so the body isn't unpacked.
    const bool gzip_head = r.body.size() >= 10 && r.body.compare(0, 3, "\x1f\x8b\x08") == 0;
    if (r.header("Content-Type") != "application/gzip" || !gzip_head || day.empty()) {
      lock.unlock();
      reply_json(fd, 400, refusal("備份格式不正確"));
      return true;
    }
    // The values follow the order of the fields in BackupCopy, and as nearly all are strings, a
    // swapped pair would still compile. The digest of the plain bytes is stored as sent, without a
    // check.
    BackupCopy c{day, r.body, sha256_hex(r.body), r.header("X-Backup-Plain-Sha256"), r.header("X-Backup-Plain-Size"),
                 r.header("X-Backup-Version"), r.header("X-Backup-Keep")};
    // An exact comparison: a missing header or an upper-case digest is refused too.
    if (c.sha256 != r.header("X-Backup-Sha256")) {
      lock.unlock();
      reply_json(fd, 400, refusal("備份校驗碼不符"));
      return true;
    }
    // Copies are kept by day and not by site, so a second upload for a day replaces the first. The
    // keep value is stored but deletes nothing.
    copies_[day] = std::move(c);
    lock.unlock();
    reply_json(fd, 200, json{{"ok", true}, {"msg", "已收到"}});
    return true;
  }
  if (path == "/api/v1/backups" && r.method == "DELETE") {
    copies_.clear();
    lock.unlock();
    reply_json(fd, 200, json{{"ok", true}, {"msg", "已刪除"}});
    return true;
  }
  // Only POST gets this far, as the filter above admits just POST and DELETE for this path. The
  // sizes listed are those of the compressed bytes.
  if (path == "/api/v1/backups") {
    json list = json::array();
    for (const auto& [day, copy] : copies_) list.push_back(json{{"day", day}, {"size", copy.gzip.size()}});
    json body{{"ok", true},       {"backups", list}, {"downloads", json::array()},
              {"keep_default", 7}, {"keep_max", 30},  {"max_mb", backup_max_mb_}};
    lock.unlock();
    reply_json(fd, 200, body);
    return true;
  }
  // GET /api/v1/backup/file?day=
  auto it = copies_.find(query_value(r.target, "day"));
  if (it == copies_.end()) {
    lock.unlock();
    reply_json(fd, 404, refusal("雲端沒有這一天的備份"));
    return true;
  }
  // The faults below alter this copy, so the stored one stays intact and a later download without
  // a fault is correct again.
  BackupCopy c = it->second;
  const CopyFault fault = copy_fault_;
  lock.unlock();
  // Taken from the stored copy before any bytes change, so under wrong_bytes and oversize the
  // header no longer fits the body.
  std::string digest = c.sha256;
  if (fault == CopyFault::upper_case_digest)
    std::transform(digest.begin(), digest.end(), digest.begin(), [](unsigned char ch) { return std::toupper(ch); });
  // Flips the lowest bit of the middle byte, index 50 of 100. The length stays the same, so
  // Content-Length gives no hint. An empty copy has no byte to change.
  if (fault == CopyFault::wrong_bytes && !c.gzip.empty()) c.gzip[c.gzip.size() / 2] ^= 0x01;
  // 101 * 1,048,576 = 105,906,176, plus one. A shorter copy is padded with zero bytes up to that
  // size.
  if (fault == CopyFault::oversize) c.gzip.resize(105'906'177, '\0');
  reply(fd, 200, "application/gzip", c.gzip, {{"x-backup-sha256", digest}, {"x-backup-plain-sha256", c.plain_sha256}});
  return true;
}

}  // namespace vorn::fake_cloud
