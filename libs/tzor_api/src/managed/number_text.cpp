/*
 * Turns doubles into fixed two-decimal text, with words standing in for non-finite or absent
 * values.
 */
#include "tzor/api/managed/number_text.hpp"

#include <charconv>
#include <cmath>

namespace tzor::api::managed {

std::string two_decimals(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
  // The longest finite double takes 313 characters here: sign, 309 digits, point and two decimals.
  char buf[400];
  const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, 2);
  return std::string(buf, r.ptr);
}

std::string results_text(const std::optional<double>& v) {
  if (!v || !std::isfinite(*v)) return "N/A";
  return two_decimals(*v);
}

}  // namespace tzor::api::managed
