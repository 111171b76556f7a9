/*
 * Runs a small HTTP server on the loopback address and keeps its state in memory, so a test can
 * script the answers and read back what was asked. accept_loop() gives each connection a thread
 * running serve(), which reads one request, records it and picks the answer in a fixed order: a
 * fault on the path, a file set for a GET, serve_site_files(), then answer(). mu_ guards the state
 * these threads share with the setters; authorised(), site_reply(), new_code(), note_code() and
 * tunnel_answer() rely on their caller holding it. stop() ends accepting, and the destructor then
 * joins the workers.
 */
#include "fake_cloud/fake_cloud.h"

#include "loopback_listener.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <stdexcept>

namespace vorn::fake_cloud {

namespace {

using nlohmann::json;

// The sizes are compared first because std::equal reads as many characters of b as a has. The cast
// is needed since std::tolower is undefined for the negative values a plain char can hold.
bool same_name(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

std::string trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return std::string(s);
}

// Without a "?" find() gives npos and the whole target is kept; "/a?b=1" gives "/a". Faults and
// files are looked up by this form, so their paths are set without a query.
std::string path_of(std::string_view target) { return std::string(target.substr(0, target.find('?'))); }

using platform::SocketHandle;

// Upper limit for one growth step of the body buffer, so a large Content-Length alone doesn't
// allocate that much before any bytes come.
constexpr std::size_t kBodyPiece = 1024 * 1024;

// A peer that went away ends the reply; nothing more is owed to it.
void write_all(SocketHandle fd, std::string_view bytes) { (void)platform::send_all(fd, bytes); }

// Bytes from the connection; 0 when it ended, failed or stayed silent past its time-out.
std::size_t receive(SocketHandle fd, char* buf, std::size_t size) {
  auto got = platform::receive_some(fd, buf, size);
  return got ? *got : 0;
}

// One request from the connection: the head up to the empty line, then Content-Length bytes of body.
std::optional<Request> read_request(SocketHandle fd) {
  std::string data;
  char buf[4096];
  std::size_t head_end;
  // The whole buffer is searched again after each receive, because the empty line can be split
  // between two of them.
  while ((head_end = data.find("\r\n\r\n")) == std::string::npos) {
    const std::size_t n = receive(fd, buf, sizeof buf);
    // Tested before the append, so data can pass 65536 by up to one buffer. The limit concerns a
    // head whose empty line hasn't come yet, not the body.
    if (n == 0 || data.size() > 65536) return std::nullopt;
    data.append(buf, n);
  }
  Request r;
  // head, first and line are views into data, which has to stay unchanged until the headers are
  // copied out.
  std::string_view head(data.data(), head_end);
  std::size_t line_end = head.find("\r\n");
  std::string_view first = head.substr(0, line_end);
  // "GET /a HTTP/1.1" has its spaces at 3 and 6, so the target is the 2 characters from 4 on. With
  // a single space both searches give the same position and the request is rejected.
  std::size_t sp1 = first.find(' '), sp2 = first.rfind(' ');
  if (sp1 == std::string_view::npos || sp2 <= sp1) return std::nullopt;
  r.method = first.substr(0, sp1);
  r.target = first.substr(sp1 + 1, sp2 - sp1 - 1);
  std::size_t length = 0;
  // line_end marks the end of the line handled last. The final header has no line break after it
  // within head, so find() gives npos and the loop ends once that line is done; a request without
  // headers never enters it.
  while (line_end != std::string_view::npos && line_end < head.size()) {
    std::size_t start = line_end + 2;
    line_end = head.find("\r\n", start);
    std::string_view line = head.substr(start, line_end == std::string_view::npos ? std::string_view::npos : line_end - start);
    std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    r.headers.emplace_back(std::string(line.substr(0, colon)), trim(line.substr(colon + 1)));
    // If the header is repeated, the last one counts. Without it length stays 0 and the body is
    // just what arrived together with the head.
    if (same_name(r.headers.back().first, "Content-Length")) length = std::stoul(r.headers.back().second);
  }
  r.body = data.substr(head_end + 4);
  // The body is received straight into place, as much at a time as has arrived: every receive is a round trip
  // to Wine's server, so a backup of megabytes taken 4 KiB at a time outlasts its client's time limit there.
  std::size_t filled = r.body.size();
  while (filled < length) {
    // Grows only when the buffer is full. A 2.5 MiB body of which nothing came with the head gets
    // sizes of 1, 2 and 2.5 MiB. This never grows past length, so no receive reads beyond the
    // body.
    if (filled == r.body.size()) r.body.resize(filled + std::min(length - filled, kBodyPiece));
    const std::size_t n = receive(fd, r.body.data() + filled, r.body.size() - filled);
    // A body cut short voids the whole request: serve() closes the connection and nothing is
    // recorded.
    if (n == 0) return std::nullopt;
    filled += n;
  }
  r.body.resize(filled);
  return r;
}

// A member that is missing or not a text gives the empty text, so one empty() test in a handler
// covers both.
std::string text_of(const json& body, const char* member) {
  auto it = body.find(member);
  return it != body.end() && it->is_string() ? it->get<std::string>() : "";
}

json refusal(std::string msg) { return json{{"ok", false}, {"msg", std::move(msg)}}; }

}  // namespace

std::string Request::header(std::string_view name) const {
  for (const auto& [n, v] : headers)
    if (same_name(n, name)) return v;
  return "";
}

// The thread starts last because accept_loop() uses listen_fd_ at once, and a throw before that
// leaves no running thread behind.
FakeCloud::FakeCloud(std::uint16_t port) {
  listen_fd_ = tools::listen_on_loopback(port, 64, port_);
  if (listen_fd_ == platform::kNoSocket) throw std::runtime_error("fake cloud: cannot listen");
  acceptor_ = std::thread([this] { accept_loop(); });
}

FakeCloud::~FakeCloud() {
  stop();
  if (acceptor_.joinable()) acceptor_.join();
  // mu_ isn't held here, as the workers need it to finish. The acceptor has been joined, so
  // nothing adds to workers_ any more. A worker reading from a silent client can delay this until
  // its receive times out.
  for (auto& w : workers_)
    if (w.joinable()) w.join();
}

std::string FakeCloud::base() const { return "http://127.0.0.1:" + std::to_string(port_); }

std::vector<Request> FakeCloud::requests() const {
  std::lock_guard lock(mu_);
  return requests_;
}

std::vector<Request> FakeCloud::requests_to(std::string_view path) const {
  std::vector<Request> out;
  // Works on the copy requests() returns. That call takes mu_ itself, and the mutex isn't
  // recursive, so it must not be locked here too.
  for (auto& r : requests())
    if (path_of(r.target) == path) out.push_back(r);
  return out;
}

void FakeCloud::set_connection_timeout(std::chrono::milliseconds timeout) {
  // An atomic, read once per accepted connection; those already open keep the limit they started
  // with.
  connection_timeout_ms_ = static_cast<int>(timeout.count());
}

void FakeCloud::set_fault(std::string path, Fault fault) {
  std::lock_guard lock(mu_);
  // Replaces the path's earlier fault. Setting Fault::none still leaves an entry, so a request
  // already stalled on the path goes on waiting; only clear_faults() or stop() releases it.
  faults_[std::move(path)] = fault;
}

void FakeCloud::clear_faults() {
  {
    std::lock_guard lock(mu_);
    faults_.clear();
  }
  stalled_.notify_all();
}

void FakeCloud::set_push(json members) {
  std::lock_guard lock(mu_);
  push_ = std::move(members);
}

void FakeCloud::set_code_required(bool required) {
  std::lock_guard lock(mu_);
  code_required_ = required;
}

void FakeCloud::known_machine(std::string hw_hash, std::string old_email) {
  std::lock_guard lock(mu_);
  // Sign-up reads this map but doesn't add to it, so the email_change refusal comes only for
  // machines named here.
  known_machines_[std::move(hw_hash)] = std::move(old_email);
}

std::optional<std::string> FakeCloud::last_code(const std::string& email) const {
  std::lock_guard lock(mu_);
  auto it = codes_.find(email);
  // A code redeemed by sign-up or verify-email has been erased and gives none here as well.
  if (it == codes_.end()) return std::nullopt;
  return it->second;
}

std::vector<Site> FakeCloud::sites() const {
  std::lock_guard lock(mu_);
  return sites_;
}

void FakeCloud::on_code(std::function<void(const std::string&, const std::string&)> notify) {
  std::lock_guard lock(mu_);
  on_code_ = std::move(notify);
}

void FakeCloud::note_code(const std::string& email, const std::string& code) {
  // A newer code replaces the older one for the address, which is then no longer accepted. sent_
  // keeps both until serve() hands them to the callback.
  codes_[email] = code;
  sent_.emplace_back(email, code);
}

void FakeCloud::stop() {
  {
    std::lock_guard lock(mu_);  // a stalled request between its check and its wait still sees the stop
    // exchange() lets only the first call go on, so the destructor can call stop() again after a
    // test has done so.
    if (stopping_.exchange(true)) return;
  }
  stalled_.notify_all();
  // The port is closed when stop returns: a client then gets a refused connection.
  if (acceptor_.joinable()) acceptor_.join();
}

void FakeCloud::accept_loop() {
  while (!stopping_) {
    platform::SocketWait wait{.socket = listen_fd_, .read = true};
    // The wait has a limit instead of lasting until a client comes, so an idle loop gets back to
    // checking stopping_.
    auto ready = platform::wait_for_sockets(std::span(&wait, 1), 20);
    if (!ready || *ready <= 0 || !wait.readable) continue;
    auto accepted = platform::accept_connection(listen_fd_);
    if (!accepted) continue;
    const SocketHandle fd = *accepted;
    // A peer that stops reading or writing, or one whose reset the system never reports to a waiting send
    // (Wine now and then), frees its worker after the time-out instead of holding the fake's end forever.
    const int timeout_ms = connection_timeout_ms_.load();
    (void)platform::set_receive_timeout(fd, timeout_ms);
    (void)platform::set_send_timeout(fd, timeout_ms);
    std::lock_guard lock(mu_);
    // fd belongs to serve() from here, which sees to its closing on each return. The thread object
    // stays in workers_ after the connection has ended, until the destructor joins it.
    workers_.emplace_back([this, fd] { serve(fd); });
  }
  // Closed by the accepting thread itself, so the socket can't vanish while the loop still waits
  // on it.
  platform::close_socket(listen_fd_);
}

void FakeCloud::serve(SocketHandle fd) {
  auto request = read_request(fd);
  if (!request) {
    platform::close_socket(fd);
    return;
  }
  Fault fault = Fault::none;
  {
    std::unique_lock lock(mu_);
    // Recorded before any fault applies, so stalled, dropped and refused requests appear in
    // requests() too.
    requests_.push_back(*request);
    auto it = faults_.find(path_of(request->target));
    if (it != faults_.end()) fault = it->second;
    if (fault == Fault::stall) {
      // Nothing is answered until the faults are cleared or the fake stops; the client's time limit ends it.
      stalled_.wait(lock, [&] { return stopping_.load() || !faults_.contains(path_of(request->target)); });
      // Closed without an answer even when the fault was cleared; the client has to ask again.
      platform::close_socket(fd);
      return;
    }
  }
  // Holding the shared_ptr lets the bytes go out without mu_ and keeps them alive if set_file()
  // replaces the entry meanwhile.
  std::shared_ptr<const std::string> file;
  if (fault == Fault::none && request->method == "GET") {
    std::lock_guard lock(mu_);
    if (auto it = files_.find(path_of(request->target)); it != files_.end()) file = it->second;
  }
  if (file) {
    write_all(fd, "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: " +
                      std::to_string(file->size()) + "\r\nConnection: close\r\n\r\n");
    write_all(fd, *file);
    platform::shutdown_send(fd);
    platform::close_socket(fd);
    return;
  }
  // When this returns true, the reply is written and fd is closed, so neither may be done again
  // here.
  if (fault == Fault::none && serve_site_files(fd, *request)) return;
  int status = 200;
  std::string body;
  // Of the scripted replies only refuse_500 changes the status. The other bodies go out with 200,
  // so a client can tell them apart only by their content.
  switch (fault) {
    case Fault::refuse_500:
      status = 500;
      body = refusal("雲端服務暫時無法處理").dump();
      break;
    case Fault::ok_as_text: body = json{{"ok", "true"}, {"msg", "字串的 ok"}}.dump(); break;
    case Fault::array: body = "[1,2,3]"; break;
    // The text around the filler is 18 characters before and 2 after, hence the 20 taken off to
    // reach 65537 in total.
    case Fault::oversize: body = "{\"ok\":true,\"msg\":\"" + std::string(65537 - 20, 'x') + "\"}"; break;
    case Fault::not_json: body = "<html>bad gateway</html>"; break;
    case Fault::drop: platform::close_socket(fd); return;
    default: body = answer(*request, status); break;
  }
  std::vector<std::pair<std::string, std::string>> sent;
  std::function<void(const std::string&, const std::string&)> notify;
  {
    std::lock_guard lock(mu_);
    // Swapping empties the list under the lock, so a code is handed over once, by whichever worker
    // gets here first. With no callback set the entries are dropped, while codes_ still holds the
    // codes.
    sent.swap(sent_);
    notify = on_code_;
  }
  // Runs without mu_, so the callback may call last_code() or requests() itself, and before this
  // request's reply is written.
  if (notify)
    for (const auto& [email, code] : sent) notify(email, code);
  const char* reason = status == 200 ? "OK" : status == 401 ? "Unauthorized" : status == 404 ? "Not Found" : "Internal Server Error";
  std::string head = "HTTP/1.1 " + std::to_string(status) + " " + reason +
                     "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
                     "\r\nConnection: close\r\n\r\n";
  write_all(fd, head + body);
  platform::shutdown_send(fd);
  platform::close_socket(fd);
}

void FakeCloud::set_notify_replies(std::vector<nlohmann::json> replies) {
  std::lock_guard lock(mu_);
  notify_replies_ = std::move(replies);
}

Site FakeCloud::add_site(std::string email) {
  std::lock_guard lock(mu_);
  Site s;
  // Numbered by the sites held, which are never removed: the first is "site1". Sign-up counts on
  // in the same way.
  s.site_id = "site" + std::to_string(sites_.size() + 1);
  s.secret = "secret-direct-" + std::to_string(sites_.size() + 1);
  s.slug = s.site_id;
  s.email = std::move(email);
  s.email_verified = true;
  sites_.push_back(s);
  return s;
}

void FakeCloud::set_update_offer(std::optional<std::pair<std::string, std::string>> manifest_and_sig) {
  std::lock_guard lock(mu_);
  update_offer_ = std::move(manifest_and_sig);
}

void FakeCloud::set_file(std::string path, std::shared_ptr<const std::string> bytes) {
  std::lock_guard lock(mu_);
  files_[std::move(path)] = std::move(bytes);
}

std::string FakeCloud::new_code(const std::string& email) {
  char code[8];
  // Predictable codes of six digits: counter 1 gives 271829 + 104729 = 376558, counter 4 gives
  // 1192045, cut to 192045. The padding keeps leading zeros, and the buffer has room for them and
  // the terminator.
  std::snprintf(code, sizeof code, "%06u", (++counter_ * 271829u + 104729u) % 1000000u);
  note_code(email, code);
  return code;
}

json FakeCloud::site_reply(const Site& s) const {
  json reply{{"ok", true},        {"slug", s.slug},   {"name", s.name},     {"contact", s.contact},
             {"email", s.email},  {"phone", s.phone}, {"status", s.status}, {"email_verified", s.email_verified},
             {"remote", {{"custom", s.custom}}}};
  reply["params"] = json{{"heartbeat_hours", 6}};
  // An object pushed onto an existing object is merged member by member, one level deep; anything
  // else replaces the member. Pushing {"params":{"x":1}} therefore adds x and keeps
  // heartbeat_hours.
  for (auto& [k, v] : push_.items()) {
    if (v.is_object() && reply.contains(k) && reply[k].is_object())
      reply[k].update(v);
    else
      reply[k] = v;
  }
  return reply;
}

// The pointer leads into sites_, so it holds only while mu_ is held and no site is added. The
// credentials must match as a whole, with "Bearer " (7 characters) in exactly that case.
Site* FakeCloud::authorised(const Request& r) {
  const std::string auth = r.header("Authorization");
  if (!auth.starts_with("Bearer ")) return nullptr;
  const std::string credentials = auth.substr(7);
  for (Site& s : sites_)
    if (credentials == s.site_id + "." + s.secret) return &s;
  return nullptr;
}

std::string FakeCloud::tunnel_answer(const Request& r, const json& body, int& status) {
  if (!authorised(r)) {
    status = 401;
    return refusal("案場認證失敗").dump();
  }
  if (r.method == "DELETE") return json{{"ok", true}}.dump();
  // The object test has to precede body.value(), which throws on any other kind of JSON.
  if (r.method != "POST" || !body.is_object()) {
    status = 404;
    return refusal("不支援的要求").dump();
  }
  // Stays in force for later POSTs until set_tunnel_reply() is given none; it isn't used up as the
  // notify replies are.
  if (tunnel_reply_) return tunnel_reply_->dump();
  const json port = body.value("port", json());
  json reply{{"ok", true}, {"token", tunnel_token_}, {"hostname", "127.0.0.1:" + port.dump()}};
  if (connector_offer_) reply["connector"] = {{"manifest", connector_offer_->first}, {"sig", connector_offer_->second}};
  return reply.dump();
}

void FakeCloud::set_tunnel_token(std::string token) {
  std::lock_guard lock(mu_);
  tunnel_token_ = std::move(token);
}

void FakeCloud::set_tunnel_reply(std::optional<json> reply) {
  std::lock_guard lock(mu_);
  tunnel_reply_ = std::move(reply);
}

void FakeCloud::set_connector_offer(std::optional<std::pair<std::string, std::string>> manifest_and_sig) {
  std::lock_guard lock(mu_);
  connector_offer_ = std::move(manifest_and_sig);
}

std::string FakeCloud::answer(const Request& r, int& status) {
  // Held for the whole call, so two sign-ups at once can't both find the same slug free.
  std::lock_guard lock(mu_);
  const std::string path = path_of(r.target);
  // An empty body counts as {}. With exceptions turned off, malformed JSON yields a discarded
  // value, which fails is_object() below and gets the 404.
  json body = json::parse(r.body.empty() ? std::string("{}") : r.body, nullptr, false);
  // Handled ahead of the POST check because the tunnel path also takes DELETE.
  if (path == "/api/v1/tunnel") return tunnel_answer(r, body, status);
  if (r.method != "POST" || !body.is_object()) {
    status = 404;
    return refusal("不支援的要求").dump();
  }
  if (path == "/api/v1/register") {
    // The first failing check answers, with HTTP status 200 and ok false. The code comes last, so
    // none is sent for a sign-up refused over its terms, address, slug or machine.
    if (text_of(body, "terms_version") != kTermsVersion)
      return json{{"ok", false}, {"msg", "請同意最新的使用條款"}, {"field", "terms"}}.dump();
    const std::string email = text_of(body, "email"), slug = text_of(body, "slug"), hw = text_of(body, "hw_hash");
    if (email.empty()) return json{{"ok", false}, {"msg", "請輸入聯絡信箱"}, {"field", "email"}}.dump();
    // An empty slug is exempt, so several sites may go without one.
    for (const Site& s : sites_)
      if (!slug.empty() && s.slug == slug)
        return json{{"ok", false}, {"msg", "這個案場代號已被使用"}, {"field", "slug"}}.dump();
    auto known = known_machines_.find(hw);
    const bool confirmed = body.value("confirm_email_change", false) == true;
    if (known != known_machines_.end() && known->second != email && !confirmed)
      return json{{"ok", false},
                  {"msg", "這台電腦曾以 " + known->second + " 註冊，要改用新的信箱嗎？"},
                  {"email_change", true},
                  {"old_email", known->second}}
          .dump();
    const std::string code = text_of(body, "code");
    if (code_required_) {
      // Sign-up takes two requests: the first, without a code, has one sent; the second repeats
      // the data with it.
      if (code.empty()) {
        new_code(email);
        return json{{"ok", false}, {"msg", "驗證碼已寄到 " + email}, {"code_required", true}}.dump();
      }
      auto sent = codes_.find(email);
      if (sent == codes_.end() || sent->second != code)
        return json{{"ok", false}, {"msg", "驗證碼不正確"}, {"field", "code"}, {"code_required", true}}.dump();
      // Erased on use, so one code can't sign up a second site.
      codes_.erase(sent);
    }
    Site s;
    // The counter is shared with new_code(): after one code, the first sign-up has it at 2, and 2
    // * 7919 = 15838 goes into the secret.
    ++counter_;
    s.site_id = "site" + std::to_string(sites_.size() + 1);
    s.secret = "secret-" + std::to_string(counter_ * 7919u) + "-" + std::to_string(sites_.size() + 1);
    s.slug = slug;
    s.name = text_of(body, "name");
    s.contact = text_of(body, "contact");
    s.email = email;
    s.phone = text_of(body, "phone");
    s.hw_hash = hw;
    // Having returned the e-mailed code proves the address; without that step the site starts
    // unverified.
    s.email_verified = code_required_;
    sites_.push_back(s);
    json reply = site_reply(s);
    // Set after site_reply(), so pushed members of the same name can't override them.
    reply["site_id"] = s.site_id;
    reply["secret"] = s.secret;
    reply["msg"] = "註冊完成，歡迎使用";
    return reply.dump();
  }
  // The calls below need credentials, so an unknown path gives 401 without them and 404 with them.
  // The pointer stays good because mu_ is held and nothing below adds a site.
  Site* site = authorised(r);
  if (!site) {
    status = 401;
    return refusal("案場認證失敗").dump();
  }
  if (path == "/api/v1/heartbeat") return site_reply(*site).dump();
  if (path == "/api/v1/update") {
    if (!update_offer_) return json{{"ok", true}, {"available", false}}.dump();
    return json{{"ok", true}, {"available", true}, {"manifest", update_offer_->first}, {"sig", update_offer_->second}}
        .dump();
  }
  if (path == "/api/v1/verify-email") {
    auto sent = codes_.find(site->email);
    // A missing code can't match: the stored ones are six digits or came through mail-code, which
    // refuses an empty one.
    if (sent == codes_.end() || sent->second != text_of(body, "code"))
      return json{{"ok", false}, {"msg", "驗證碼不正確"}, {"field", "code"}}.dump();
    codes_.erase(sent);
    site->email_verified = true;
    json reply = site_reply(*site);
    reply["msg"] = "信箱已驗證";
    return reply.dump();
  }
  if (path == "/api/v1/resend-code") {
    if (site->email_verified) return refusal("信箱已經驗證過了").dump();
    new_code(site->email);
    json reply = site_reply(*site);
    reply["msg"] = "驗證碼已重新寄出";
    return reply.dump();
  }
  if (path == "/api/v1/contact") {
    const std::string email = text_of(body, "email");
    if (email.empty() || email.find('@') == std::string::npos)
      return json{{"ok", false}, {"msg", "聯絡信箱格式不正確"}, {"field", "email"}}.dump();
    // Only a changed address loses its verification and gets a new code. Contact and phone are
    // replaced either way, and become empty when left out.
    if (email != site->email) {
      site->email = email;
      site->email_verified = false;
      new_code(email);
    }
    site->contact = text_of(body, "contact");
    site->phone = text_of(body, "phone");
    json reply = site_reply(*site);
    reply["msg"] = "聯絡資料已更新";
    return reply.dump();
  }
  if (path == "/api/v1/custom-host") {
    // With refresh true the record is left alone and just reported. Otherwise a missing or empty
    // hostname removes it.
    if (!body.value("refresh", false)) {
      const std::string host = text_of(body, "hostname");
      site->custom = host.empty() ? json(nullptr)
                                  : json{{"host", host},     {"status", "pending"}, {"ssl_status", "pending"},
                                         {"error", ""},      {"active", false},      {"target", site->slug + ".tunnel.example"}};
    }
    json reply = site_reply(*site);
    reply["msg"] = site->custom.is_null() ? "已移除自訂網址" : "自訂網址已送出";
    return reply.dump();
  }
  if (path == "/api/v1/notify") {
    if (notify_replies_.empty()) return json{{"ok", true}, {"msg", "已寄出"}}.dump();
    json reply = notify_replies_.front();
    notify_replies_.erase(notify_replies_.begin());
    return reply.dump();
  }
  if (path == "/api/v1/support/consume") {
    // A ticket's identity is consumed once per cloud.
    const std::string nonce = text_of(body, "nonce");
    if (nonce.empty()) return refusal("缺少通行證識別碼").dump();
    // insert() reports false for a nonce already in the set, which all sites share.
    if (!consumed_nonces_.insert(nonce).second) return refusal("遠端協助通行證已使用").dump();
    return json{{"ok", true}}.dump();
  }
  if (path == "/api/v1/mail-code") {
    const std::string email = text_of(body, "email"), code = text_of(body, "code");
    if (email.empty() || code.empty()) return refusal("缺少信箱或驗證碼").dump();
    // The code is the caller's own, so it skips new_code() but is stored and passed to the
    // callback like a generated one.
    note_code(email, code);
    return json{{"ok", true}, {"msg", "已寄出"}}.dump();
  }
  status = 404;
  return refusal("不支援的要求").dump();
}

}  // namespace vorn::fake_cloud
