/*
 * Maps letter case, decodes percent escapes and quotes text for debug output, working on single
 * bytes. Nothing here checks for UTF-8, so decoded escapes can form invalid sequences, and quoting
 * copies bytes from 0x80 up unchanged.
 */
#include "tzor/base/text.hpp"

#include "tzor/base/hash.hpp"
#include "tzor/json/text.hpp"

namespace tzor::base {

std::string lower_ascii(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = lower_ascii(c);
  return out;
}

std::string upper_ascii(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = upper_ascii(c);
  return out;
}

bool iequals_ascii(std::string_view a, std::string_view b) noexcept {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (lower_ascii(a[i]) != lower_ascii(b[i])) return false;
  return true;
}

std::optional<std::string> percent_decode(std::string_view s, MalformedEscape malformed) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    // Both digits must lie inside the text: for a lone "%41", i + 2 is 2 and the size is 3.
    if (s[i] == '%' && i + 2 < s.size()) {
      const int hi = json::hex_digit_value(s[i + 1]);
      const int lo = json::hex_digit_value(s[i + 2]);
      if (hi >= 0 && lo >= 0) {
        // "%41" gives 4 * 16 + 1 = 65, the letter A; the loop's own step then passes the third
        // character.
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
      if (malformed == MalformedEscape::refuse) return std::nullopt;
    }
    out.push_back(s[i]);
  }
  return out;
}

void append_debug_quoted(std::string& out, std::string_view text) {
  out.push_back('"');
  // Unsigned, so that bytes from 0x80 up do not turn negative and fall under the control-character
  // test below.
  for (unsigned char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\0':
        out += "\\0";
        break;
      default:
        if (c < 0x20 || c == 0x7F) {
          out += "\\u{";
          out += hex_lower(c, 1);
          out.push_back('}');
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
  }
  out.push_back('"');
}

std::string debug_quoted(std::string_view text) {
  std::string out;
  append_debug_quoted(out, text);
  return out;
}

}  // namespace tzor::base
