#pragma once
// The report's texts: cuts on character boundaries, numbers, the generation time and the stage
// labels.

#include <cstdint>
#include <string>
#include <string_view>

namespace tzor::ops_runtime::phase_report {

// At most `max_bytes` bytes, cut before a UTF-8 character that would not fit whole.
std::string_view cut_utf8_bytes(std::string_view text, std::size_t max_bytes) noexcept;
// The first `max_chars` characters; a byte that starts no valid sequence counts as one.
std::string_view cut_code_points(std::string_view text, std::size_t max_chars) noexcept;

// Fixed-point with `decimals` digits, the exact binary value rounded half to even (as printf
// in the C locale, independent of the process locale); "NaN", "inf", "-inf" when not finite.
std::string format_fixed(double value, int decimals);

// "%Y-%m-%d %H:%M UTC" of the whole seconds (rounded down), or "unknown time" outside the years
// 0001 to 9999.
std::string format_generated_at(std::int64_t ms);

// '_' to ' ', then an ASCII lower-case first letter upper-cased.
std::string stage_label(std::string_view stage);
// The first three characters of the name with ASCII letters upper-cased.
std::string axis_label(std::string_view stage);

}  // namespace tzor::ops_runtime::phase_report
