#include "branch/host_routes.h"

#include <cmath>
#include <filesystem>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "branch/host_state.h"
#include "cloud/cloud_state.h"
#include "core/audit.h"
#include "core/http_client.h"
#include "core/json_writer.h"
#include "core/settings.h"
#include "core/text.h"

namespace vorn::branch {

namespace {

constexpr const char* kExample = "請貼上總公司畫面上的整串配對碼，例如 hq.example.com/ABCD-EFGH";
constexpr std::size_t kPairReplyLimit = 16384;

web::HttpReply json_reply(std::string status, bool ok, std::string_view msg) {
  return {std::move(status), "application/json", web::json_ok_msg(ok, msg)};
}

std::string without_https(std::string_view hq) {
  return std::string(hq.starts_with("https://") ? hq.substr(8) : hq);
}

std::string status_json(const std::string& db_path) {
  const auto state = load_host_state(db_path);
  const BranchHostStatus status = branch_host_status();
  core::JsonObjectText j;
  j.boolean("ok", true).boolean("paired", state.has_value());
  j.text("hq", state ? without_https(state->hq) : "").text("branch_name", state ? state->branch_name : "");
  j.signed_number("paired_at", state ? state->paired_at : 0);
  j.text("phase", state ? status.phase : "off").text("detail", status.detail).number("since", status.since);
  if (status.rtt) {
    j.raw("rtt_ms", fmt::format("{}", std::round(*status.rtt * 10.0) / 10.0));
  } else {
    j.null("rtt_ms");
  }
  j.number("heartbeat_secs", 15);
  return j.done();
}

// The head office's answer to the code, as a record to save or the text of the failure.
Result<HostState> call_head_office(const PairingTarget& target) {
  core::HttpGetOptions o;
  o.total = std::chrono::milliseconds(20000);
  o.max_body = kPairReplyLimit;
  o.max_redirects = 0;  // the code goes to the address the operator pasted, nowhere else
  o.builtin_roots = true;
  o.error_status_fails = false;
  o.headers = {{"Content-Type", "application/json"}};
  const std::string body = nlohmann::json{{"code", target.code}}.dump();
  auto reply = core::http_request("POST", target.hq + "/branch/v1/pair", body, o);
  if (!reply) {
    if (reply.error().stage == core::HttpStage::body) return fail("總公司的回應讀取失敗");
    return fail("連不上總公司（" + without_https(target.hq) + "）。請確認網址正確、這台可以上網、總公司已開啟分店連線");
  }
  const std::string text(reply->body.begin(), reply->body.end());
  const nlohmann::json j = nlohmann::json::parse(text, nullptr, false);
  if (j.is_discarded()) return fail("總公司沒有回應分店配對（可能沒開啟分店連線，或網址不是總公司）");
  auto member = [&](const char* name) { return j.is_object() && j.contains(name) ? j.at(name) : nlohmann::json(); };
  if (member("ok") != true) {
    const nlohmann::json e = member("error");
    return fail(e.is_string() ? e.get<std::string>() : std::string("配對失敗"));
  }
  const nlohmann::json proto = member("proto");
  if (!proto.is_number_integer() || proto.get<long long>() != 1)
    return fail("總公司的版本和這台不相容，請先把兩台更新到同一版");
  HostState s;
  s.hq = target.hq;
  if (const nlohmann::json t = member("token"); t.is_string()) s.token = t.get<std::string>();
  if (const nlohmann::json id = member("branch_id");
      id.is_number_integer() && (!id.is_number_unsigned() || id.get<std::uint64_t>() <= INT64_MAX))
    s.branch_id = id.get<std::int64_t>();
  if (const nlohmann::json n = member("name"); n.is_string()) s.branch_name = n.get<std::string>();
  s.paired_at = core::unix_now();
  if (s.token.size() != 64) return fail("總公司回傳的權杖格式不對");
  return s;
}

Result<std::string> pair(const std::string& db_path, core::Db& db, std::string_view text) {
  if (load_host_state(db_path)) return fail("這台已經是分店主機；要換總公司請先解除配對");
  if (auto cloud = cloud::load_cloud_state(db_path); cloud && cloud->branch_enabled)
    return fail("這台開著「分店連線」（是總公司），不能同時當分店主機");
  long long controllers = 0;
  if (auto stmt = db.prepare("SELECT COUNT(*) FROM configured_devices WHERE retired_at IS NULL")) {
    if (auto row = stmt->step(); row && *row) controllers = stmt->int64(0);
  }
  if (controllers > 0)
    return fail("這台已經設定了卡機，不能當分店主機。分店主機只負責轉送，請用一台沒有設定卡機的電腦");
  const PairingTarget target = TRY(parse_pairing_text(text));
  const HostState state = TRY(call_head_office(target));
  TRY(save_host_state(db_path, state));
  branch_link_restart.exchange(false);
  branch_link_wake.exchange(true);
  return "已和總公司配對為「" + state.branch_name + "」，正在連線";
}

Result<std::string> unpair(const std::string& db_path) {
  std::error_code ec;
  const bool removed = std::filesystem::remove(host_state_path(db_path), ec);
  if (ec) return fail("無法刪除分店設定：" + ec.message());
  if (!removed) return fail("這台沒有配對");
  branch_link_restart.exchange(true);
  branch_link_wake.exchange(true);
  set_link_phase("off");
  return std::string("已解除配對，這台不再連到總公司");
}

}  // namespace

Result<PairingTarget> parse_pairing_text(std::string_view text) {
  std::string_view t = core::trim_ascii(text);
  while (t.ends_with('/')) t.remove_suffix(1);
  std::string scheme = "https";
  if (t.starts_with("https://")) {
    t.remove_prefix(8);
  } else if (t.starts_with("http://")) {
    t.remove_prefix(7);
    scheme = "http";
  }
  const std::size_t slash = t.rfind('/');
  if (slash == std::string_view::npos) return fail(kExample);
  const std::string host = core::to_lower_ascii(core::trim_ascii(t.substr(0, slash)));
  if (host.empty() || host.find_first_of("/@ \t\r\n\v\f") != std::string::npos) return fail(kExample);
  if (scheme == "http") {
    const std::size_t colon = host.rfind(':');
    const std::string name = colon == std::string::npos ? host : host.substr(0, colon);
    if (name != "127.0.0.1" && name != "localhost") return fail("總公司網址必須是 https");
  }
  std::string code;
  for (char c : t.substr(slash + 1)) {
    if ((c >= 'a' && c <= 'z')) code += static_cast<char>(c - 'a' + 'A');
    else if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) code += c;
  }
  if (code.size() != 8) return fail(kExample);
  return PairingTarget{scheme + "://" + host, code.substr(0, 4) + "-" + code.substr(4)};
}

web::HttpReply branch_host_api(const std::string& db_path, core::Db& db, std::string_view method,
                               std::string_view path, const web::FormFields& fields,
                               std::optional<std::int64_t> actor) {
  if (method == "GET" && path == "/api/branch-host") return {"200 OK", "application/json", status_json(db_path)};
  const bool pairing = method == "POST" && path == "/api/branch-host/pair";
  const bool unpairing = method == "POST" && path == "/api/branch-host/unpair";
  if (!pairing && !unpairing) return json_reply("404 Not Found", false, "Not found");
  const auto before = load_host_state(db_path);
  Result<std::string> outcome = pairing ? pair(db_path, db, web::form_text(fields, "text")) : unpair(db_path);
  const auto after = load_host_state(db_path);
  const std::string target = after ? after->hq : before ? before->hq : "";
  (void)core::write_audit(db, actor, pairing ? "branch_host_pair" : "branch_host_unpair", target,
                          outcome ? "ok" : "failed");
  if (!outcome) return json_reply("400 Bad Request", false, outcome.error().message);
  return json_reply("200 OK", true, *outcome);
}

Result<std::optional<web::HttpReply>> handle_branch_host_route(web::RouteCall& call) {
  const web::HttpRequest& req = call.request;
  const web::FormFields f = web::parse_form_fields(req.method == "GET" ? req.query : req.body_text);
  return branch_host_api(call.db_path, call.db, req.method, req.path, f, web::call_actor(call));
}

}  // namespace vorn::branch
