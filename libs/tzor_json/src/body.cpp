/*
 * Checks whether a Content-Type value names JSON and builds the status and message for requests
 * whose body is refused. The check cuts the value at semicolons and hands the pieces to file-local
 * helpers, which work on views of the caller's text without copying it. The rejection builders do
 * not depend on the check; the read and decode ones append a cause to a fixed prefix.
 */
#include "tzor/json/body.hpp"

namespace tzor::json {

namespace {

bool is_tchar(char c) {
  if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
  switch (c) {
    case '!':
    case '#':
    case '$':
    case '%':
    case '&':
    case '\'':
    case '*':
    case '+':
    case '-':
    case '.':
    case '^':
    case '_':
    case '`':
    case '|':
    case '~':
      return true;
    default:
      return false;
  }
}

// An empty view is not a token, which is why "/json" and "application/" are turned down below.
bool is_token(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (!is_tchar(c)) return false;
  return true;
}

std::string_view trim_ows(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Folds only ASCII A-Z, so the result does not depend on the locale.
bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

bool is_quoted_string(std::string_view s) {
  if (s.size() < 2 || s.front() != '"' || s.back() != '"') return false;
  for (std::size_t i = 1; i + 1 < s.size(); ++i) {
    if (s[i] == '\\') {
      // Here the backslash would escape the closing quote and leave the string open: in "a\" it
      // sits at index 2 of 4, and 2 + 2 >= 4.
      if (i + 2 >= s.size()) return false;
      ++i;
    } else if (s[i] == '"') {
      return false;
    }
  }
  return true;
}

}  // namespace

bool is_json_content_type(std::string_view value) {
  for (char c : value) {
    const auto u = static_cast<unsigned char>(c);
    if (!((u >= 0x21 && u <= 0x7e) || u == ' ' || u == '\t')) return false;
  }
  const std::size_t semi = value.find(';');
  const std::string_view essence = trim_ows(value.substr(0, semi));
  const std::size_t slash = essence.find('/');
  if (slash == std::string_view::npos) return false;
  const std::string_view type = essence.substr(0, slash);
  const std::string_view subtype = essence.substr(slash + 1);
  if (!is_token(type) || !is_token(subtype)) return false;
  if (!iequals(type, "application")) return false;
  // The length test demands something before the suffix: "problem+json" passes, a bare "+json"
  // does not.
  const bool json = iequals(subtype, "json") ||
                    (subtype.size() > 5 && iequals(subtype.substr(subtype.size() - 5), "+json"));
  if (!json) return false;
  // Parameters must be well formed: name=token or name="quoted".
  std::string_view rest = semi == std::string_view::npos ? std::string_view{} : value.substr(semi);
  while (!rest.empty()) {
    rest.remove_prefix(1);  // ';'
    const std::size_t next = rest.find(';');
    const std::string_view param = trim_ows(rest.substr(0, next));
    // The semicolon stays at the front for the next pass to strip.
    rest = next == std::string_view::npos ? std::string_view{} : rest.substr(next);
    // Empty parameters are allowed, so "application/json;" is accepted.
    if (param.empty()) continue;
    const std::size_t eq = param.find('=');
    if (eq == std::string_view::npos || !is_token(param.substr(0, eq))) return false;
    // Nothing is trimmed around the equals sign: "charset = utf-8" fails because a space is not a
    // token character.
    const std::string_view v = param.substr(eq + 1);
    if (!is_token(v) && !is_quoted_string(v)) return false;
  }
  return true;
}

BodyRejection unsupported_content_type() {
  return {415, "Expected request with `Content-Type: application/json`"};
}

BodyRejection body_too_large() {
  return {413, "Failed to buffer the request body: length limit exceeded"};
}

BodyRejection body_read_failure(std::string_view cause) {
  return {400, "Failed to buffer the request body: " + std::string(cause)};
}

BodyRejection body_decode_failure(const ReadError& error) {
  // A syntax error gives 400; any other read error gives 422.
  if (error.is_syntax()) return {400, "Failed to parse the request body as JSON: " + error.text()};
  return {422, "Failed to deserialize the JSON body into the target type: " + error.text()};
}

}  // namespace tzor::json
