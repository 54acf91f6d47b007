/*
 * Works out who sent a request and which ids it carries, and builds the JSON bodies that
 * acknowledge commands. Caller text goes through truncate_chars, which resolve_client_identity
 * uses to derive both a short source label and an optional client object. That object then travels
 * into payloads through attach_client_identity or into an acknowledgement through
 * control_ack_body. The functions keep no state between calls.
 */
#include <limits>

#include "api_server/http.hpp"
#include "tzor/base/hash.hpp"
#include "tzor/base/log.hpp"
#include "tzor/base/unicode.hpp"
#include "tzor/ops_runtime/api_server_ack.hpp"

namespace tzor::ops_runtime::api {

// The id is now_ms * 1000 plus a remainder from 0 to 999 taken from the hash of time and texts. At
// now_ms 1700000000000 and remainder 42 it is 1700000000000042, so ids follow the millisecond and
// the texts only pick one of 1000 slots within it.
std::int64_t derive_event_id(std::int64_t now_ms, std::initializer_list<std::string_view> texts) {
  char le[8];
  auto u = static_cast<std::uint64_t>(now_ms);
  // Shifting the bytes out one by one gives the same hash input on any host byte order.
  for (int i = 0; i < 8; ++i) le[i] = static_cast<char>((u >> (8 * i)) & 0xFF);
  std::uint64_t h = base::siphash13_texts(std::string_view(le, 8), texts);
  std::int64_t base_id;
  // A time too large to scale is pinned to the nearest 64-bit limit instead of wrapping.
  if (__builtin_mul_overflow(now_ms, std::int64_t{1000}, &base_id))
    base_id = now_ms < 0 ? std::numeric_limits<std::int64_t>::min()
                         : std::numeric_limits<std::int64_t>::max();
  std::int64_t id;
  if (__builtin_add_overflow(base_id, static_cast<std::int64_t>(h % 1000), &id))
    id = std::numeric_limits<std::int64_t>::max();
  return id;
}

std::string truncate_chars(std::string_view text, std::string_view fallback,
                           std::size_t max_chars) {
  // Kept characters are printable ASCII, one byte each; bytes of other characters all lie
  // outside that range, so a byte walk drops exactly those characters.
  std::string kept;
  for (unsigned char c : text) {
    if (kept.size() >= max_chars) break;
    if (c >= 0x20 && c <= 0x7E) kept += static_cast<char>(c);
  }
  // The limit counts characters kept before trimming: "  abc" with a limit of 3 keeps "  a" and
  // returns "a". The fallback is returned as given, neither filtered nor cut.
  std::string_view t = base::trim(kept);
  if (t.empty()) return std::string(fallback);
  return std::string(t);
}

ClientIdentity resolve_client_identity(const std::optional<ClientIdentityFields>& client,
                                       const std::optional<std::string>& source,
                                       std::string_view default_label) {
  // Text with nothing left after filtering counts as absent, so a blank field cannot win the
  // choice of label below.
  auto clean = [](const std::optional<std::string>& v,
                  std::size_t n) -> std::optional<std::string> {
    if (!v) return std::nullopt;
    auto s = truncate_chars(*v, "", n);
    if (s.empty()) return std::nullopt;
    return s;
  };
  std::optional<std::string> id, name, role, platform;
  if (client) {
    id = clean(client->client_id, 64);
    name = clean(client->client_name, 96);
    role = clean(client->client_role, 64);
    platform = clean(client->client_platform, 64);
  }
  // Judged on the fields as sent: a client_id of only spaces is still a client object given.
  if (source && (!client || (!client->client_id && !client->client_name)))
    base::log::warn(kTarget,
                    "deprecation: body 'source' provided without a 'client' object; this fallback "
                    "will be removed in v1.1. Send a body `client` object instead.");
  ClientIdentity out;
  // The label is chosen in the order source, client id, client name, default. With the id,
  // "client:" uses 7 of the 40 characters, so at most 33 of the id show; the client object keeps
  // up to 64.
  std::optional<std::string> legacy = clean(source, 40);
  if (legacy)
    out.source = *legacy;
  else if (id)
    out.source = truncate_chars("client:" + *id, default_label, 40);
  else if (name)
    out.source = truncate_chars(*name, default_label, 40);
  else
    out.source = std::string(default_label);
  // A role or platform alone is enough for a client object, although the label then comes from
  // source or the default.
  if (id || name || role || platform) {
    out.client = json::Value::object({{"client_id", text_or_null(id)},
                                      {"client_name", text_or_null(name)},
                                      {"client_platform", text_or_null(platform)},
                                      {"client_role", text_or_null(role)}});
  }
  return out;
}

json::Value attach_client_identity(json::Value payload, const std::optional<json::Value>& client) {
  if (!client) return payload;
  if (payload.is_object()) {
    // Replaces any "client" the payload already had.
    payload["client"] = *client;
    return payload;
  }
  // A payload that is not an object cannot take a key, so it is wrapped: 5 becomes an object with
  // client and value 5.
  return json::Value::object({{"client", *client}, {"value", std::move(payload)}});
}

json::Value text_or_null(const std::optional<std::string>& text) {
  return text ? json::Value(*text) : json::Value();
}

std::optional<std::string> request_id_from_values(const std::vector<std::string_view>& values) {
  // Only the first value counts; if it is unreadable or blank, later ones are not tried.
  if (values.empty()) return std::nullopt;
  if (!readable_header_value(values.front())) return std::nullopt;
  auto t = base::trim(values.front());
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

namespace {
json::Value list(std::vector<json::Value> v) {
  return json::Value(json::Array(std::move(v)));
}
}  // namespace

json::Value control_ack_body(std::string_view command, std::uint16_t device_id,
                             std::string_view source, const std::optional<json::Value>& client,
                             std::vector<json::Value> debug, std::vector<json::Value> warnings,
                             std::vector<json::Value> errors, json::Value state,
                             const std::optional<std::string>& request_id) {
  json::Value b = json::Value::object();
  b["client"] = client ? *client : json::Value();
  b["command"] = command;
  b["debug"] = list(std::move(debug));
  b["device_id"] = static_cast<unsigned>(device_id);
  b["errors"] = list(std::move(errors));
  // Fixed at true: entries in errors do not change it.
  b["ok"] = true;
  b["request_id"] = text_or_null(request_id);
  b["source"] = source;
  b["state"] = std::move(state);
  b["warnings"] = list(std::move(warnings));
  return b;
}

json::Value control_ack_body_simple(std::string_view command, std::string_view source,
                                    const std::optional<json::Value>& client,
                                    std::vector<json::Value> debug, json::Value state,
                                    const std::optional<std::string>& request_id) {
  json::Value b = control_ack_body(command, 0, source, client, std::move(debug), {}, {},
                                   std::move(state), request_id);
  // Replaces the 0 passed above, so a command without a device reports null rather than device 0.
  b["device_id"] = nullptr;
  return b;
}

std::string note_text_or_default(std::optional<std::string> text,
                                 const std::optional<json::Value>& value) {
  // Present but empty text is returned as it is; only absent text falls through to value and then
  // to "note".
  if (text) return std::move(*text);
  if (value)
    if (const json::Value* t = value->find("text"); t && t->is_string()) return t->as_string();
  return "note";
}

// Takes over the fields that have the expected type and leaves the others in status as they were.
// A request_id of 4294967296 does not fit 32 bits and is ignored.
void parse_recording_outcome(GatewayCommandStatus& status, const json::Value& doc) {
  if (!doc.is_object()) return;
  if (const auto* v = doc.find("request_id");
      v && v->kind() == json::Kind::Unsigned && v->as_unsigned() <= 4'294'967'295u)
    status.request_id = static_cast<std::uint32_t>(v->as_unsigned());
  if (const auto* v = doc.find("phase"); v && v->is_string()) status.phase = v->as_string();
  if (const auto* v = doc.find("status"); v && v->is_string()) status.status = v->as_string();
  // A "result" key of any type blocks the fallback to "message"; if it is not a string,
  // status.result stays unchanged.
  if (const auto* v = doc.find("result")) {
    if (v->is_string()) status.result = v->as_string();
  } else if (const auto* m = doc.find("message"); m && m->is_string()) {
    status.result = m->as_string();
  }
}

}  // namespace tzor::ops_runtime::api
