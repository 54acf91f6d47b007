#include "api_server/extract.hpp"

#include <cctype>
#include <limits>

#include "tzor/base/unicode.hpp"

namespace tzor::ops_runtime::api {
namespace {

int hexval(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Lenient percent-decoding of a path segment: malformed escapes stay as they are.
std::string percent_decode(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size()) {
      int a = hexval(s[i + 1]), b = hexval(s[i + 2]);
      if (a >= 0 && b >= 0) {
        out += static_cast<char>(a * 16 + b);
        i += 2;
        continue;
      }
    }
    out += s[i];
  }
  return out;
}

const std::string* find_param(const PathParams& params, std::string_view key) {
  for (const auto& [k, v] : params)
    if (k == key) return &v;
  return nullptr;
}

std::string lower(std::string_view s) {
  std::string r(s);
  for (auto& c : r) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return r;
}

}  // namespace

std::expected<std::uint64_t, Response> parse_unsigned_path_param(const PathParams& params,
                                                                 std::string_view key,
                                                                 std::uint64_t max,
                                                                 std::string_view type_name) {
  const std::string* raw = find_param(params, key);
  std::string decoded = percent_decode(raw ? *raw : std::string());
  if (!base::is_valid_utf8(decoded))
    return std::unexpected(
        text_response(400, "Invalid URL: Invalid UTF-8 in `" + std::string(key) + "`"));
  auto refuse = [&] {
    return std::unexpected(text_response(
        400, "Invalid URL: Cannot parse `" + decoded + "` to a `" + std::string(type_name) + "`"));
  };
  std::string_view t = decoded;
  if (!t.empty() && t.front() == '+') t.remove_prefix(1);
  if (t.empty()) return refuse();
  std::uint64_t v = 0;
  for (char c : t) {
    if (c < '0' || c > '9') return refuse();
    std::uint64_t d = static_cast<std::uint64_t>(c - '0');
    if (v > (max - d) / 10) return refuse();
    v = v * 10 + d;
  }
  return v;
}

std::expected<std::int64_t, Response> parse_i64_path_param(const PathParams& params,
                                                           std::string_view key) {
  const std::string* raw = find_param(params, key);
  std::string decoded = percent_decode(raw ? *raw : std::string());
  if (!base::is_valid_utf8(decoded))
    return std::unexpected(
        text_response(400, "Invalid URL: Invalid UTF-8 in `" + std::string(key) + "`"));
  auto refuse = [&] {
    return std::unexpected(
        text_response(400, "Invalid URL: Cannot parse `" + decoded + "` to a `i64`"));
  };
  std::string_view t = decoded;
  bool neg = false;
  if (!t.empty() && (t.front() == '+' || t.front() == '-')) {
    neg = t.front() == '-';
    t.remove_prefix(1);
  }
  if (t.empty()) return refuse();
  std::uint64_t v = 0;
  const std::uint64_t limit =
      neg ? static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + 1
          : static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  for (char c : t) {
    if (c < '0' || c > '9') return refuse();
    std::uint64_t d = static_cast<std::uint64_t>(c - '0');
    if (v > (limit - d) / 10) return refuse();
    v = v * 10 + d;
  }
  if (neg)
    return v == limit ? std::numeric_limits<std::int64_t>::min() : -static_cast<std::int64_t>(v);
  return static_cast<std::int64_t>(v);
}

bool is_json_content_type(const std::string* value) {
  if (!value || !readable_header_value(*value)) return false;
  std::string_view v = *value;
  auto semi = v.find(';');
  std::string_view essence = v.substr(0, semi);
  while (!essence.empty() && (essence.back() == ' ' || essence.back() == '\t'))
    essence.remove_suffix(1);
  while (!essence.empty() && (essence.front() == ' ' || essence.front() == '\t'))
    essence.remove_prefix(1);
  auto slash = essence.find('/');
  if (slash == std::string_view::npos) return false;
  // Media types compare without regard to case.
  std::string type = lower(essence.substr(0, slash));
  std::string sub = lower(essence.substr(slash + 1));
  auto token = [](std::string_view s) {
    if (s.empty()) return false;
    for (unsigned char c : s)
      if (!(std::isalnum(c) ||
            std::string_view("!#$&-^_.+").find(static_cast<char>(c)) != std::string_view::npos))
        return false;
    return true;
  };
  if (!token(type) || !token(sub)) return false;
  if (type != "application") return false;
  return sub == "json" || (sub.size() > 5 && sub.ends_with("+json"));
}

std::expected<std::vector<FieldValue>, Response> extract_json_body(const Request& req,
                                                                   const DocumentSpec& spec) {
  if (!is_json_content_type(req.header("content-type")))
    return std::unexpected(
        text_response(415, "Expected request with `Content-Type: application/json`"));
  if (req.body_size == BodySize::too_large)
    return std::unexpected(
        text_response(413, "Failed to buffer the request body: length limit exceeded"));
  DecodeError err;
  auto doc = read_document(req.body, spec, err);
  if (!doc) {
    if (err.code == DecodeErrc::syntax)
      return std::unexpected(
          text_response(400, "Failed to parse the request body as JSON: " + err.message));
    return std::unexpected(text_response(
        422, "Failed to deserialize the JSON body into the target type: " + err.message));
  }
  return std::move(*doc);
}

std::optional<std::string> take_text(std::vector<FieldValue>& v, std::size_t i) {
  if (auto* s = std::get_if<std::string>(&v[i])) return std::move(*s);
  return std::nullopt;
}
std::optional<std::int64_t> take_i64(const std::vector<FieldValue>& v, std::size_t i) {
  if (auto* s = std::get_if<std::int64_t>(&v[i])) return *s;
  return std::nullopt;
}
std::optional<std::uint64_t> take_u64(const std::vector<FieldValue>& v, std::size_t i) {
  if (auto* s = std::get_if<std::uint64_t>(&v[i])) return *s;
  return std::nullopt;
}
std::optional<double> take_f64(const std::vector<FieldValue>& v, std::size_t i) {
  if (auto* s = std::get_if<double>(&v[i])) return *s;
  return std::nullopt;
}
std::optional<bool> take_bool(const std::vector<FieldValue>& v, std::size_t i) {
  if (auto* s = std::get_if<bool>(&v[i])) return *s;
  return std::nullopt;
}
std::optional<json::Value> take_json(std::vector<FieldValue>& v, std::size_t i) {
  if (auto* s = std::get_if<json::Value>(&v[i])) return std::move(*s);
  return std::nullopt;
}
std::optional<ClientIdentityInput> take_client(std::vector<FieldValue>& v, std::size_t i) {
  if (auto* s = std::get_if<ClientIdentityInput>(&v[i])) return std::move(*s);
  return std::nullopt;
}

}  // namespace tzor::ops_runtime::api
