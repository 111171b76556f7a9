#include "cloud/pushed_settings.h"

#include <algorithm>

#include "core/json_writer.h"
#include "core/settings.h"
#include "core/text.h"

namespace vorn::cloud {

namespace {

using core::JsonKind;
using core::JsonValue;

// The value at a path of member names, or none.
const JsonValue* at(const JsonValue& root, std::initializer_list<std::string_view> path) {
  const JsonValue* v = &root;
  for (std::string_view name : path) {
    v = v->find(name);
    if (!v) return nullptr;
  }
  return v;
}

std::string text_member(const JsonValue& value, std::string_view member) { return brand_text(value, member); }

bool is_hex64(std::string_view s) {
  return s.size() == 64 && std::all_of(s.begin(), s.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

bool is_host_char(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.'; }

}  // namespace

std::string brand_text(const JsonValue& value, std::string_view member) {
  if (!value.is_object()) return "";
  const JsonValue* v = value.find(member);
  return v && v->is_string() ? v->text : "";
}

JsonValue normalize_brand(const JsonValue& value) {
  JsonValue out = core::json_object_value();
  auto cut = [&](std::string_view member, std::size_t chars) {
    core::json_add_member(out, member,
                          core::json_text_value(core::first_chars(core::trim_unicode_space(brand_text(value, member)), chars)));
  };
  cut("name", 60);
  cut("phone", 30);
  cut("email", 120);
  cut("line", 200);
  for (std::string_view member : {"logo", "line_qr"}) {
    std::string digest = core::to_lower_ascii(brand_text(value, member));
    core::json_add_member(out, member, core::json_text_value(is_hex64(digest) ? digest : ""));
  }
  return out;
}

JsonValue custom_host_record(const JsonValue& value) {
  const std::string host = core::to_lower_ascii(text_member(value, "host"));
  if (host.empty() || host.size() > 253 || !std::all_of(host.begin(), host.end(), is_host_char)) return JsonValue();
  JsonValue out = core::json_object_value();
  core::json_add_member(out, "host", core::json_text_value(host));
  core::json_add_member(out, "status", core::json_text_value(core::first_chars(text_member(value, "status"), 40)));
  core::json_add_member(out, "ssl_status",
                        core::json_text_value(core::first_chars(text_member(value, "ssl_status"), 40)));
  core::json_add_member(out, "error", core::json_text_value(core::first_chars(text_member(value, "error"), 300)));
  const JsonValue* active = value.is_object() ? value.find("active") : nullptr;
  core::json_add_member(out, "active", core::json_bool_value(active && active->kind == JsonKind::boolean && active->boolean));
  core::json_add_member(out, "target", core::json_text_value(core::first_chars(text_member(value, "target"), 253)));
  return out;
}

void apply_cloud_params(CloudState& s, const JsonValue& reply, long long now) {
  if (reply.is_object()) {
    std::string* texts[] = {&s.slug, &s.name, &s.contact, &s.email, &s.phone, &s.status};
    const char* names[] = {"slug", "name", "contact", "email", "phone", "status"};
    for (std::size_t i = 0; i < std::size(texts); ++i)
      if (const JsonValue* v = reply.find(names[i]); v && v->is_string()) *texts[i] = v->text;
    if (const JsonValue* v = reply.find("email_verified"); v && v->kind == JsonKind::boolean)
      s.email_verified = v->boolean;

    if (const JsonValue* v = at(reply, {"params", "heartbeat_hours"})) {
      if (auto hours = v->as_uint64()) s.heartbeat_hours = std::clamp<std::uint64_t>(*hours, 1, 168);
    }
    if (const JsonValue* v = at(reply, {"params", "remote_login"})) {
      if (auto policy = read_remote_login_policy(*v)) s.remote_login = *policy;
    }
    if (const JsonValue* v = at(reply, {"params", "notify"}); v && v->is_object()) s.notify = *v;
    if (const JsonValue* v = at(reply, {"params", "brand"}); v && v->is_object()) s.brand = normalize_brand(*v);

    if (const JsonValue* v = at(reply, {"remote", "allowed"}); v && v->kind == JsonKind::boolean) {
      s.remote_blocked = !v->boolean;
      if (!v->boolean) s.tunnel_ready = false;
    }
    if (const JsonValue* v = at(reply, {"remote", "host"}); v && v->is_string())
      s.remote_host = core::to_lower_ascii(v->text);
    const JsonValue* custom = at(reply, {"remote", "custom"});
    if (!custom) custom = reply.find("custom");
    if (custom) s.remote_custom = custom_host_record(*custom);
  }
  s.last_ok = s.last_try = static_cast<std::uint64_t>(now);
  s.last_error.clear();
}

void apply_cloud_params(CloudState& state, const JsonValue& reply) { apply_cloud_params(state, reply, core::unix_now()); }

}  // namespace vorn::cloud
