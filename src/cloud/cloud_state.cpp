#include "cloud/cloud_state.h"

#include <array>
#include <limits>
#include <string_view>
#include <type_traits>

#include "core/json_text.h"
#include "core/json_writer.h"
#include "platform/files.h"
#include "platform/read_file.h"

namespace vorn::cloud {

namespace {

using core::JsonKind;
using core::JsonValue;

// The forty members in file order.
constexpr std::array<std::string_view, 40> kMembers = {
    "site_id",        "secret",           "slug",           "name",           "contact",
    "email",          "email_verified",   "phone",          "status",         "heartbeat_hours",
    "remote_login",   "last_ok",          "last_try",       "last_error",     "remote_enabled",
    "remote_port",    "remote_bound",     "branch_enabled", "remote_blocked", "remote_host",
    "remote_custom",  "tunnel_ready",     "tunnel_port",    "tunnel_token",   "connector_manifest",
    "connector_sig",  "backup_enabled",   "backup_consent_at", "backup_consent_by", "backup_keep",
    "backup_day",     "backup_ok_at",     "backup_size",    "backup_try_at",  "backup_error",
    "backup_fails",   "backup_purge",     "backup_max_mb",  "notify",         "brand"};

constexpr std::array<std::string_view, 5> kPolicyMembers = {"code_minutes", "code_attempts", "remember_days",
                                                            "login_fail_limit", "login_lock_minutes"};

// Reads one member into its field; a member that is absent keeps the field's default. False for a value of the
// wrong kind or width.
bool read_text(const JsonValue* v, std::string& out) {
  if (!v) return true;
  if (!v->is_string()) return false;
  out = v->text;
  return true;
}

bool read_bool(const JsonValue* v, bool& out) {
  if (!v) return true;
  if (v->kind != JsonKind::boolean) return false;
  out = v->boolean;
  return true;
}

template <typename Int>
bool read_unsigned(const JsonValue* v, Int& out) {
  if (!v) return true;
  auto n = v->as_uint64();
  if (!n || *n > std::numeric_limits<Int>::max()) return false;
  out = static_cast<Int>(*n);
  return true;
}

bool read_any(const JsonValue* v, JsonValue& out) {
  if (v) out = *v;
  return true;
}

bool read_policy(const JsonValue* v, RemoteLoginPolicy& out) {
  if (!v) return true;
  auto policy = read_remote_login_policy(*v);
  if (!policy) return false;
  out = *policy;
  return true;
}

// The members as the record's fields, in file order, for reading and writing alike.
template <typename State, typename Visit>
bool for_each_member(State& s, Visit&& visit) {
  return visit(s.site_id) && visit(s.secret) && visit(s.slug) && visit(s.name) && visit(s.contact) &&
         visit(s.email) && visit(s.email_verified) && visit(s.phone) && visit(s.status) && visit(s.heartbeat_hours) &&
         visit(s.remote_login) && visit(s.last_ok) && visit(s.last_try) && visit(s.last_error) &&
         visit(s.remote_enabled) && visit(s.remote_port) && visit(s.remote_bound) && visit(s.branch_enabled) &&
         visit(s.remote_blocked) && visit(s.remote_host) && visit(s.remote_custom) && visit(s.tunnel_ready) &&
         visit(s.tunnel_port) && visit(s.tunnel_token) && visit(s.connector_manifest) && visit(s.connector_sig) &&
         visit(s.backup_enabled) && visit(s.backup_consent_at) && visit(s.backup_consent_by) &&
         visit(s.backup_keep) && visit(s.backup_day) && visit(s.backup_ok_at) && visit(s.backup_size) &&
         visit(s.backup_try_at) && visit(s.backup_error) && visit(s.backup_fails) && visit(s.backup_purge) &&
         visit(s.backup_max_mb) && visit(s.notify) && visit(s.brand);
}

struct MemberReader {
  const std::vector<const JsonValue*>& found;
  std::size_t i = 0;
  bool operator()(std::string& f) { return read_text(found[i++], f); }
  bool operator()(bool& f) { return read_bool(found[i++], f); }
  bool operator()(std::uint64_t& f) { return read_unsigned(found[i++], f); }
  bool operator()(std::uint32_t& f) { return read_unsigned(found[i++], f); }
  bool operator()(std::uint16_t& f) { return read_unsigned(found[i++], f); }
  bool operator()(RemoteLoginPolicy& f) { return read_policy(found[i++], f); }
  bool operator()(JsonValue& f) { return read_any(found[i++], f); }
};

struct MemberWriter {
  std::string& out;
  std::size_t i = 0;
  void name() {
    out += i ? ",\n  " : "{\n  ";
    core::append_json_string(out, kMembers[i++]);
    out += ": ";
  }
  bool operator()(const std::string& f) {
    name();
    core::append_json_string(out, f);
    return true;
  }
  bool operator()(bool f) {
    name();
    out += f ? "true" : "false";
    return true;
  }
  bool operator()(std::uint64_t f) {
    name();
    core::append_json_uint(out, f);
    return true;
  }
  bool operator()(const RemoteLoginPolicy& p) {
    name();
    const std::uint32_t values[] = {p.code_minutes, p.code_attempts, p.remember_days, p.login_fail_limit,
                                    p.login_lock_minutes};
    out += "{\n";
    for (std::size_t k = 0; k < kPolicyMembers.size(); ++k) {
      out += "    ";
      core::append_json_string(out, kPolicyMembers[k]);
      out += ": ";
      core::append_json_uint(out, values[k]);
      out += k + 1 < kPolicyMembers.size() ? ",\n" : "\n";
    }
    out += "  }";
    return true;
  }
  bool operator()(const JsonValue& v) {
    name();
    core::append_json_value_indented(out, v, 1);
    return true;
  }
};

}  // namespace

std::filesystem::path cloud_state_path(const std::string& db_path) {
  return platform::file_beside(db_path, "cloud.json");
}

std::optional<RemoteLoginPolicy> read_remote_login_policy(const JsonValue& value) {
  RemoteLoginPolicy p;
  std::uint32_t* fields[] = {&p.code_minutes, &p.code_attempts, &p.remember_days, &p.login_fail_limit,
                             &p.login_lock_minutes};
  if (value.is_array()) {
    if (value.items.size() > std::size(fields)) return std::nullopt;
    for (std::size_t i = 0; i < value.items.size(); ++i)
      if (!read_unsigned(&value.items[i], *fields[i])) return std::nullopt;
    return p;
  }
  auto found = core::json_record_members(value, "remote_login", kPolicyMembers);
  if (!found) return std::nullopt;
  for (std::size_t i = 0; i < kPolicyMembers.size(); ++i)
    if (!read_unsigned((*found)[i], *fields[i])) return std::nullopt;
  return p;
}

std::optional<CloudState> read_cloud_state(std::string_view text) {
  if (text.starts_with("\xEF\xBB\xBF")) return std::nullopt;
  auto doc = core::parse_unique_object(text);
  if (!doc) return std::nullopt;
  auto found = core::json_record_members(*doc, "cloud.json", kMembers);
  if (!found || !(*found)[0] || !(*found)[1]) return std::nullopt;  // site_id and secret have no default
  CloudState state;
  if (!for_each_member(state, MemberReader{*found})) return std::nullopt;
  if (state.site_id.empty() || state.secret.empty()) return std::nullopt;
  return state;
}

std::optional<CloudState> load_cloud_state(const std::string& db_path) {
  auto read = platform::read_file(cloud_state_path(db_path));
  if (!read) return std::nullopt;
  return read_cloud_state(*read);
}

std::string cloud_state_json(const CloudState& state) {
  std::string out;
  out.reserve(1024 + state.connector_manifest.size() + state.connector_sig.size());
  MemberWriter writer{out};
  // The narrower integers are written as the 64-bit ones.
  for_each_member(state, [&](const auto& field) {
    using T = std::decay_t<decltype(field)>;
    if constexpr (std::is_same_v<T, std::uint32_t> || std::is_same_v<T, std::uint16_t>)
      return writer(static_cast<std::uint64_t>(field));
    else
      return writer(field);
  });
  out += "\n}";
  return out;
}

Result<void> save_cloud_state(const std::string& db_path, const CloudState& state) {
  const std::filesystem::path path = cloud_state_path(db_path);
  std::filesystem::path temp = path;
  temp.replace_extension("json.tmp");
  auto written = platform::write_file_through(temp, path, cloud_state_json(state), platform::FileAccess::owner_only);
  if (!written) return fail("無法寫入雲端服務設定：" + written.error().message);
  return {};
}

std::mutex& cloud_state_lock() {
  static std::mutex lock;
  return lock;
}

backup::CloudBackupState load_cloud_backup_state(const std::string& db_path) {
  backup::CloudBackupState out;
  if (auto state = load_cloud_state(db_path)) {
    out.backup_error = state->backup_error;
    out.backup_fails = state->backup_fails;
    out.backup_enabled = state->backup_enabled;
    out.backup_day = state->backup_day;
  }
  return out;
}

}  // namespace vorn::cloud
