#pragma once
// Small byte-level text helpers: ASCII case, percent escapes, quoted texts and optional values in
// log lines and answers.

#include <optional>
#include <string>
#include <string_view>

namespace tzor::base {

// Only A-Z change; every other byte, non-ASCII included, stays as it is.
constexpr char lower_ascii(char c) noexcept {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}
std::string lower_ascii(std::string_view s);
// Only a-z change.
constexpr char upper_ascii(char c) noexcept {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}
std::string upper_ascii(std::string_view s);
bool iequals_ascii(std::string_view a, std::string_view b) noexcept;

// What a complete escape with a non-hex digit ("%zz") does.
enum class MalformedEscape {
  keep,    // stays in the text as it is (path parameters, the shell's asset paths)
  refuse,  // the whole text is refused (web UI file paths)
};

// Decodes "%XX" escapes of either case into their bytes; '+' stays '+'. An escape cut short by
// the end of the text ("%", "%4") always stays as it is. The result is bytes: callers check
// UTF-8 and NUL themselves. No text only when a malformed escape is refused.
std::optional<std::string> percent_decode(std::string_view s, MalformedEscape malformed);

// The text as a quoted literal, the form of texts in log lines and in the roster's refusals:
// \" \\ \t \r \n \0, any other control byte and 0x7F as \u{x} (lower-case hex, no padding),
// every other byte (UTF-8 included) as it is.
void append_debug_quoted(std::string& out, std::string_view text);
std::string debug_quoted(std::string_view text);

// "Some(v)" or "None", the form of optional numbers in diagnostic lines. The value prints
// through unsigned long long, as those lines always have.
template <class T>
std::string optional_text(const std::optional<T>& v) {
  if (!v) return "None";
  return "Some(" + std::to_string(static_cast<unsigned long long>(*v)) + ")";
}

}  // namespace tzor::base
