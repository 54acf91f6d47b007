#pragma once
// Numbers as the Results and their messages show them.

#include <optional>
#include <string>

namespace tzor::api::managed {

// Fixed, two decimals, correctly rounded (exact ties to even), the sign kept on -0.00;
// "NaN", "inf" or "-inf" for a value that is not finite.
std::string two_decimals(double v);

// two_decimals of a present, finite value; "N/A" otherwise.
std::string results_text(const std::optional<double>& v);

}  // namespace tzor::api::managed
