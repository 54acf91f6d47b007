/*
 * Trims, splits, checks, counts and repairs UTF-8 by stepping through it with one decoder, which
 * reports a scalar or an invalid run together with its length. That length is at least one byte,
 * so the loops always advance. Invalid bytes are treated as text, not as white space. Trimming and
 * splitting return views into the caller's buffer, which must outlive them.
 */
#include "tzor/base/unicode.hpp"

#include "utf8_decode.hpp"

namespace tzor::base {

bool is_unicode_white_space(char32_t cp) noexcept {
  switch (cp) {
    case 0x09:
    case 0x0A:
    case 0x0B:
    case 0x0C:
    case 0x0D:
    case 0x20:
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return cp >= 0x2000 && cp <= 0x200A;
  }
}

std::string_view trim_start(std::string_view s) noexcept {
  while (!s.empty()) {
    auto d = detail::decode_utf8(s);
    if (!d.valid || !is_unicode_white_space(d.cp)) break;
    s.remove_prefix(d.length);
  }
  return s;
}

std::string_view trim_end(std::string_view s) noexcept {
  while (!s.empty()) {
    // A white-space scalar is at most three bytes; its lead byte is never a continuation byte,
    // so a valid decode from n bytes before the end that ends exactly there is that scalar.
    bool stripped = false;
    for (std::size_t n = 1; n <= 3 && n <= s.size(); ++n) {
      auto tail = s.substr(s.size() - n);
      auto d = detail::decode_utf8(tail);
      // For U+3000, bytes E3 80 80, the tails of one and two bytes start with a continuation byte
      // and fail; the tail of three decodes whole.
      if (d.valid && d.length == n) {
        if (is_unicode_white_space(d.cp)) {
          s.remove_suffix(n);
          stripped = true;
        }
        break;
      }
    }
    if (!stripped) break;
  }
  return s;
}

std::string_view trim(std::string_view s) noexcept {
  return trim_end(trim_start(s));
}

std::vector<std::string_view> split_white_space(std::string_view s) {
  std::vector<std::string_view> out;
  std::size_t i = 0, start = std::string_view::npos;
  while (i < s.size()) {
    auto d = detail::decode_utf8(s.substr(i));
    const bool ws = d.valid && is_unicode_white_space(d.cp);
    // In "a", two spaces, "b", the first space closes the word and the second finds no open one,
    // so no empty piece is stored.
    if (ws && start != std::string_view::npos) {
      out.push_back(s.substr(start, i - start));
      start = std::string_view::npos;
    } else if (!ws && start == std::string_view::npos) {
      start = i;
    }
    i += d.length;
  }
  // A word that runs to the end of the text has no white space after it to close it.
  if (start != std::string_view::npos) out.push_back(s.substr(start));
  return out;
}

std::string lossy_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    auto d = detail::decode_utf8(bytes.substr(i));
    // One replacement per invalid run: E2 82 41 gives a single U+FFFD and then A.
    if (d.valid)
      out.append(bytes.substr(i, d.length));
    else
      out.append("\xEF\xBF\xBD");
    i += d.length;
  }
  return out;
}

bool is_valid_utf8(std::string_view bytes) noexcept {
  std::size_t i = 0;
  while (i < bytes.size()) {
    auto d = detail::decode_utf8(bytes.substr(i));
    if (!d.valid) return false;
    i += d.length;
  }
  return true;
}

std::size_t char_count(std::string_view utf8) noexcept {
  std::size_t n = 0, i = 0;
  while (i < utf8.size()) {
    // An invalid run counts as one, so the result equals the number of scalars lossy_utf8 would
    // return.
    i += detail::decode_utf8(utf8.substr(i)).length;
    ++n;
  }
  return n;
}

}  // namespace tzor::base
