#pragma once
// The textbook Pan-Tompkins QRS detector (5-15 Hz band-pass, five-point derivative, squaring,
// 150 ms moving-window integration, adaptive signal and noise levels with the 0.25 rule, a
// 200 ms refractory period, search-back at 166 % of the mean RR with half the threshold),
// written from its published description for this benchmark only.

#include <cstdint>
#include <span>
#include <vector>

namespace bench {

// R-peak sample indices of a lead sampled at fs hertz.
std::vector<std::size_t> pan_tompkins(std::span<const std::int32_t> x, double fs);

}  // namespace bench
