#pragma once
// A stand-in for the vendor's cloud service, for tests and for trying the system without the real one: plain
// HTTP/1.1 on 127.0.0.1 answering the /api/v1/ calls as the cloud's side of them. One model of one cloud:
//
// - register: a new site signs up in steps. Without "code" the fake e-mails a six-digit code (kept as the last
//   code of that address) and refuses with code_required; with the right code it creates the site and answers
//   its site_id and secret with the account data and the pushed settings. A hw_hash registered before, under
//   another address, first gets email_change with old_email until the request says confirm_email_change. A
//   slug in use is refused with field "slug"; a terms_version other than the current one with field "terms".
// - heartbeat, verify-email, resend-code, contact, custom-host, mail-code: need "Authorization: Bearer
//   <site_id>.<secret>" of a registered site; every accepted reply carries the site's account data and the
//   pushed settings (set_push adds members to them).
//
// - update: an authorised site asks whether a newer version exists; the fake answers the offer set with
//   set_update_offer ({"available":true,"manifest":...,"sig":...}) or {"available":false}.
// - tunnel: POST /api/v1/tunnel of an authorised site grants a tunnel to the named port: the token set with
//   set_tunnel_token ("ready" by default; the fake connector reads its behaviour from it), the host name
//   "127.0.0.1:<port>" and, once set_connector_offer named one, the signed connector manifest; set_tunnel_reply
//   answers a scripted reply instead. DELETE /api/v1/tunnel releases it ({"ok":true}).
// - files: a GET of a path set with set_file answers its bytes (the update and connector downloads).
//
// Every request is recorded (method, target, headers in order, body). Faults are scripted per path and stay
// until cleared: an HTTP 500 refusal, "ok" as a text, an array, a body of 65,537 bytes, a body that is not JSON,
// a stall (nothing is answered until the client gives up or the fake stops), a dropped connection (closed
// without a reply); stop() closes the port.
//
// support/consume: a registered site redeems a support ticket's identity ("nonce"); the same nonce is refused
// the second time.
//
// notify: a registered site's notification; answered by the scripted replies in turn (set_notify_replies),
// then with {"ok":true,"msg":"已寄出"}.
//
// brand image, dealer, backups (fake_cloud_backup.cpp): GET /api/v1/brand/image?kind= answers the picture set
// for the kind with set_brand_image (whatever its bytes; 404 when none); GET /api/v1/dealer?code= the name of a
// dealer set with set_dealer (404 otherwise, no credentials needed). PUT /api/v1/backup keeps the copy of its
// X-Backup-Day after checking its gzip header and that X-Backup-Sha256 is the body's digest; POST
// /api/v1/backups lists the copies kept; DELETE /api/v1/backups deletes them; GET /api/v1/backup/file?day=
// answers a kept copy with x-backup-sha256 and x-backup-plain-sha256, or 404. set_copy_fault scripts the
// download: an upper-case digest, a changed byte, a body one byte over 101 MiB.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/socket.h"

namespace vorn::fake_cloud {

inline constexpr const char* kTermsVersion = "2026-11-13";

struct Request {
  std::string method;
  std::string target;
  std::vector<std::pair<std::string, std::string>> headers;  // in the order received, names as sent
  std::string body;
  // The first header of that name (any case), or the empty text.
  std::string header(std::string_view name) const;
};

enum class Fault { none, refuse_500, ok_as_text, array, oversize, not_json, stall, drop };

// One copy of a site's backup as the fake keeps it.
struct BackupCopy {
  std::string day;
  std::string gzip;          // the bytes as uploaded
  std::string sha256;        // of gzip, lower-case hexadecimal
  std::string plain_sha256;  // as the upload said (or of the plain bytes, for add_backup_copy)
  std::string plain_size;
  std::string version;
  std::string keep;  // X-Backup-Keep as sent; empty when absent
};

enum class CopyFault { none, upper_case_digest, wrong_bytes, oversize };

struct Site {
  std::string site_id, secret, slug, name, contact, email, phone, hw_hash;
  std::string status = "active";
  bool email_verified = false;
  nlohmann::json custom;  // the custom host record, null when none
};

class FakeCloud {
 public:
  // Listens on 127.0.0.1 at the port (0: one the system picks).
  explicit FakeCloud(std::uint16_t port = 0);
  ~FakeCloud();
  FakeCloud(const FakeCloud&) = delete;

  std::uint16_t port() const { return port_; }
  // "http://127.0.0.1:<port>".
  std::string base() const;
  std::vector<Request> requests() const;
  // The requests to one path (the target up to "?").
  std::vector<Request> requests_to(std::string_view path) const;

  // How long a connection accepted from now on may stay silent on a receive or stuck on a send before the fake
  // drops it (5 s by default).
  void set_connection_timeout(std::chrono::milliseconds timeout);
  void set_fault(std::string path, Fault fault);
  // The signed offer /api/v1/update answers; none: no update available.
  void set_update_offer(std::optional<std::pair<std::string, std::string>> manifest_and_sig);
  // A GET of path (the target up to "?") answers these bytes with status 200; kept shared, never copied.
  void set_file(std::string path, std::shared_ptr<const std::string> bytes);
  void clear_faults();
  // Members merged into every accepted reply of a registered site (for example {"params":{...}}).
  void set_push(nlohmann::json members);
  // Whether sign-up asks for an e-mailed code first (true by default).
  void set_code_required(bool required);
  // The replies of the next /api/v1/notify calls, one each, in order.
  void set_notify_replies(std::vector<nlohmann::json> replies);
  // A registered site made directly (no sign-up), for tests that need only its credentials.
  Site add_site(std::string email);
  // Makes a hw_hash known as registered before under old_email.
  void known_machine(std::string hw_hash, std::string old_email);
  // The last code sent to the address (sign-up, resend, contact change, mail-code), or none.
  std::optional<std::string> last_code(const std::string& email) const;
  std::vector<Site> sites() const;
  // Called (outside the fake's lock) with the address and the code each time the fake "e-mails" a code.
  void on_code(std::function<void(const std::string& email, const std::string& code)> notify);
  // Answers the stalled requests' connections by closing them and closes the port; the fake answers nothing
  // more.
  void stop();

  // The dealer's pictures, the dealer lookup and the backup copies (fake_cloud_backup.cpp).
  void set_brand_image(std::string kind, std::string bytes);
  void set_dealer(std::string code, std::string name);
  // The copies kept, in day order.
  std::vector<BackupCopy> backup_copies() const;
  // A copy kept as if uploaded: the plain bytes are gzipped here and both digests computed.
  void add_backup_copy(const std::string& day, std::string_view plain);
  void set_copy_fault(CopyFault fault);
  // The max_mb the listing answers (95 by default).
  void set_backup_max_mb(long long max_mb);
  // The tunnel calls (see above).
  void set_tunnel_token(std::string token);
  void set_tunnel_reply(std::optional<nlohmann::json> reply);
  void set_connector_offer(std::optional<std::pair<std::string, std::string>> manifest_and_sig);
  // A registered site with the given credentials (the heartbeat tests' "s1" and "k1").
  Site add_site_as(std::string site_id, std::string secret, std::string email);

 private:
  void accept_loop();
  void serve(platform::SocketHandle fd);
  std::string answer(const Request& r, int& status);
  nlohmann::json site_reply(const Site& s) const;
  Site* authorised(const Request& r);
  std::string new_code(const std::string& email);
  void note_code(const std::string& email, const std::string& code);
  // Answers the brand, dealer and backup calls (writing the reply itself); false for any other request.
  bool serve_site_files(platform::SocketHandle fd, const Request& r);
  std::string tunnel_answer(const Request& r, const nlohmann::json& body, int& status);

  mutable std::mutex mu_;
  std::condition_variable stalled_;
  std::vector<Request> requests_;
  std::map<std::string, Fault> faults_;
  std::map<std::string, std::shared_ptr<const std::string>> files_;
  std::optional<std::pair<std::string, std::string>> update_offer_;
  std::optional<std::pair<std::string, std::string>> connector_offer_;
  std::optional<nlohmann::json> tunnel_reply_;
  std::string tunnel_token_ = "ready";
  std::map<std::string, std::string> codes_;
  std::set<std::string> consumed_nonces_;
  std::map<std::string, std::string> known_machines_;
  std::vector<Site> sites_;
  std::vector<nlohmann::json> notify_replies_;
  nlohmann::json push_ = nlohmann::json::object();
  bool code_required_ = true;
  std::map<std::string, std::string> brand_images_;
  std::map<std::string, std::string> dealers_;
  std::map<std::string, BackupCopy> copies_;
  CopyFault copy_fault_ = CopyFault::none;
  long long backup_max_mb_ = 95;
  std::function<void(const std::string&, const std::string&)> on_code_;
  std::vector<std::pair<std::string, std::string>> sent_;  // codes not yet handed to on_code_
  unsigned counter_ = 0;
  std::atomic<int> connection_timeout_ms_{5000};
  std::atomic<bool> stopping_{false};
  platform::SocketHandle listen_fd_ = platform::kNoSocket;
  std::uint16_t port_ = 0;
  std::thread acceptor_;
  std::vector<std::thread> workers_;
};

}  // namespace vorn::fake_cloud
