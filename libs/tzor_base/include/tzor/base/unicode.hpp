#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tzor::base {

// True for the 25 code points of the Unicode White_Space property (not the C locale's isspace).
bool is_unicode_white_space(char32_t cp) noexcept;

// Trimming works on UTF-8 text; bytes that are not valid UTF-8 are never trimmed.
std::string_view trim(std::string_view utf8) noexcept;
std::string_view trim_start(std::string_view utf8) noexcept;
std::string_view trim_end(std::string_view utf8) noexcept;

// Splits on runs of White_Space; no empty pieces.
std::vector<std::string_view> split_white_space(std::string_view utf8);

// Decodes bytes as UTF-8, replacing each maximal invalid subpart with one U+FFFD.
std::string lossy_utf8(std::string_view bytes);

bool is_valid_utf8(std::string_view bytes) noexcept;

// Number of Unicode scalar values; each invalid subpart counts as one (as lossy_utf8 would show
// it).
std::size_t char_count(std::string_view utf8) noexcept;

}  // namespace tzor::base
